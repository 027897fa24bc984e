#pragma once
// The update check: a small JSON manifest fetched from the maker's address tells whether a newer
// build exists. Silent shortly after the page is ready and every 12 hours; with alerts when the
// person asks. The download is opened in the browser; nothing is downloaded or installed here.
// A build without a manifest address (a distribution's package: the distribution delivers the
// updates) makes no checks. Main thread; the request runs on the HTTP client's threads.

#include <optional>
#include <string>

#include "bridge/PushChannel.h"
#include "platform/Dialogs.h"
#include "platform/Executor.h"
#include "platform/Http.h"
#include "platform/Workspace.h"

namespace velumo {

class Dispatcher;

class UpdateCheck {
  public:
    struct Deps {
        Executor& executor;
        HttpClient& http;
        Dialogs& dialogs;
        Workspace& workspace;
        PushChannel& push;
        std::string manifestURL;  // empty: no checks
        std::string buildText;    // the local build number as text ("41")
        std::string versionText;  // the local version as shown ("0.1.0")
    };
    static constexpr const char* kAlertTitle = "Actualizaciones de Velumo";
    static constexpr auto kFirstDelay = std::chrono::seconds(8);
    static constexpr auto kInterval = std::chrono::seconds(43200);

    explicit UpdateCheck(Deps deps);
    ~UpdateCheck();
    void registerOps(Dispatcher& dispatcher);  // updCheck, updOpen

    bool enabled() const { return !d_.manifestURL.empty(); }
    void checkForUpdates(bool interactive);
    // At every ready of the main page: the page learns whether this build checks (`updSystem`
    // when it does not), and the schedule starts.
    void pageReady();
    // At the page's first ready: one check 8 s later, then one every 12 hours.
    void startSchedule();
    void openDownload();

    struct Manifest {
        long long build = 0;
        std::string version, url, notes;
    };
    // The manifest if the body is one (build an integer, version and url strings, url https).
    static std::optional<Manifest> parseManifest(const std::string& body);
    // An optional sign and digits only; 0 otherwise.
    static long long localBuild(const std::string& text);

  private:
    void answered(bool interactive, std::optional<Manifest> manifest);
    void tick();

    Deps d_;
    std::optional<std::string> updURL_;
    bool scheduled_ = false;
    InFlight inFlight_;
};

}  // namespace velumo
