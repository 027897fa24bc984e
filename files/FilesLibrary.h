#pragma once
// The library of the user's files: the files folder and its images sibling, the list and the
// text index sent to the page, the busy counter of background jobs, and the operations on single
// files. Main thread only; copies run on the background queue (dropped files on the serial queue
// "velumo.archivos") and come back to it, and those still running when the library goes come
// back to nothing.

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/PushChannel.h"
#include "files/TextIndex.h"
#include "platform/Dialogs.h"
#include "platform/Executor.h"
#include "platform/MediaExport.h"
#include "platform/Settings.h"
#include "platform/TextExtraction.h"
#include "platform/Workspace.h"

namespace velumo {

class Dispatcher;
class TextExtractor;
class VideoCompressor;

class FilesLibrary {
  public:
    struct Deps {
        Executor& executor;
        Settings& settings;
        Dialogs& dialogs;
        Workspace& workspace;
        MediaExport& media;
        TextExtraction& textExtraction;
        PushChannel& push;
    };
    // The background jobs that start for new files.
    struct Jobs {
        std::function<void(const std::filesystem::path&)> compressVideo;
        std::function<void(const std::filesystem::path&)> extractText;
        std::function<void()> scanFolderForText;
    };

    static constexpr size_t kListedTextLength = 20000;
    static constexpr uintmax_t kCompressAbove = 100000000;

    // The jobs are the library's own compressor and text extractor unless `jobs` is given.
    explicit FilesLibrary(Deps deps, std::optional<Jobs> jobs = std::nullopt);
    ~FilesLibrary();
    void registerOps(Dispatcher& dispatcher);

    std::filesystem::path filesFolderURL() const;
    std::filesystem::path imagesFolderURL() const;
    std::optional<std::filesystem::path> fileURLForName(
        const std::optional<std::string>& name) const;
    std::filesystem::path uniqueFileURL(const std::string& name) const;

    void pushFilesList();
    void setIndexedText(const std::string& name, const std::string& text);
    // The text index of the current folder.
    const boost::json::object& textIndex() { return index_.read(filesFolderURL()); }
    void flushTextIndex() { index_.flush(); }
    void processNewFiles(const std::vector<std::filesystem::path>& files);
    // The busy count sent with the list: background jobs running on the library's files; each
    // listed file says which of its own is running ("texto", "video").
    int filesBusy() const { return filesBusy_; }
    void jobStarted(const std::string& name, const char* kind) {
        ++filesBusy_;
        working_[name] = kind;
    }
    void jobEnded(const std::string& name) {
        --filesBusy_;
        working_.erase(name);
    }

    // Ops
    void filesPick();
    void filesReset();
    void filesReveal();
    void filesPrefs(const boost::json::object& message);
    void filesAdd();
    void fileSave(const boost::json::object& message);
    void fileOpen(const boost::json::object& message);
    void fileReveal(const boost::json::object& message);
    void fileTrash(const boost::json::object& message);
    void save(const boost::json::object& message);

    // Files dropped on the page: copied into the files folder in their order on the copies'
    // queue (streamed, never read whole), named as fileSave names them; then the list, and the
    // jobs of new files. Folders and what cannot be copied are left out.
    void addDropped(std::vector<std::filesystem::path> sources);

    // The list that pushFilesList sends.
    boost::json::object filesList();

  private:
    Deps d_;
    std::unique_ptr<VideoCompressor> compressor_;
    std::unique_ptr<TextExtractor> extractor_;
    Jobs jobs_;
    TextIndex index_;
    int filesBusy_ = 0;
    std::map<std::string, std::string, std::less<>> working_;  // file name: its job
    InFlight inFlight_;  // last: copies and delayed items are cancelled first
};

// `name` or "name 2.ext", "name 3.ext", ... : the first that does not exist in `folder`.
std::filesystem::path uniqueFileIn(const std::filesystem::path& folder, const std::string& name);

}  // namespace velumo
