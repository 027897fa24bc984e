#pragma once
// Links for the page: the raw text of an https address, and images saved in the images folder,
// sent by the page or found through a link's preview tags. Ops start on the main thread and every
// reply is one push from it; pages are read and files written on the background queue.

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/PushChannel.h"
#include "platform/Clipboard.h"
#include "platform/Executor.h"
#include "platform/Http.h"

namespace velumo {

class Dispatcher;

class LinkCapture {
  public:
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 15_0) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.0 Safari/605.1.15";
    static constexpr size_t kBodyLength = 3000000;
    // The longest a page's text, and each download of an image or a page to preview, may take.
    static constexpr auto kPageTimeout = std::chrono::seconds(25);
    static constexpr auto kImageTimeout = std::chrono::seconds(20);

    struct Deps {
        Executor& executor;
        HttpClient& http;
        Clipboard& clipboard;
        PushChannel& push;
        // Gives the images folder (resolved on the main thread).
        std::function<std::filesystem::path()> imagesFolder;
    };
    explicit LinkCapture(Deps deps);
    void registerOps(Dispatcher& dispatcher);

    void fetchText(const boost::json::object& message);
    void imgSave(const boost::json::object& message);
    void imgFetch(const boost::json::object& message);
    // The image on the desktop's clipboard, saved like a pasted one (the engine gives the page's
    // paste event no image data).
    void imgPaste(const boost::json::object& message);

    // The content of the first meta tag of `keys` (in order), its character references decoded.
    static std::optional<std::string> metaContent(const std::string& html,
                                                  const std::vector<std::string>& keys);
    // The <title> element's text, trimmed, its character references decoded.
    static std::string titleElement(const std::string& html);

  private:
    // What a page's tags say for its preview (any thread).
    struct Preview {
        std::string title, desc;
        std::optional<std::string> imageURL;
    };
    static Preview readPreview(const std::string& url, const std::string& html);
    void savePreview(const std::string& req, const std::filesystem::path& folder, Preview preview);
    static HttpRequest imageRequest(const std::string& url);
    // `work` on the background queue, then `done` with its result on the main thread.
    template <class Work, class Done>
    void afterWork(Work work, Done done) {
        inFlight_.add(runThenAnswer(executor_.background(Priority::userInitiated), executor_.main(),
                                    std::move(work), std::move(done)));
    }
    void reply(boost::json::object inner) { push_.push({{"imgSaved", std::move(inner)}}); }

    Executor& executor_;
    HttpClient& http_;
    Clipboard& clipboard_;
    PushChannel& push_;
    std::function<std::filesystem::path()> imagesFolder_;
    InFlight inFlight_;
};

// The images folder, created when missing.
std::filesystem::path ensureFolder(const std::filesystem::path& folder);

}  // namespace velumo
