#pragma once
// Hosts the page in the two web views: loading, the ready watchdog, the navigation policy,
// new-window requests, crash recovery, file inputs, dropped files and script dialogs. Messages go
// on to the dispatcher. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Page.h"
#include "platform/Dialogs.h"
#include "platform/Executor.h"
#include "platform/WebView.h"
#include "platform/Workspace.h"

namespace velumo {

class WebViewHost final : public WebViewDelegate, public WebViewUIDelegate {
  public:
    struct Hooks {
        // The web view of a page, or null while it does not exist.
        std::function<WebView*(Page)> view;
        // A fresh storage shim for a page about to load; nullopt leaves the user scripts alone.
        std::function<std::optional<std::string>()> storageScript;
        // When given, the version of the data that storageScript() holds: a view that has the
        // script of this version already is not handed it again (it is as large as the data).
        std::function<uint64_t()> storageVersion = {};
        std::function<void(ScriptMessage, Page)> message;
        // Files dropped from another program on the main page's Archivos section: all of them.
        std::function<void(std::vector<std::filesystem::path>)> filesDropped = {};
        // On Inspiración: the images among them, each with the req the page gave its tile.
        std::function<bool(const std::filesystem::path&)> isImage = {};
        std::function<void(std::vector<std::filesystem::path>, std::vector<std::string>)>
            imagesDropped = {};
    };

    WebViewHost(Executor& executor, Workspace& workspace, Dialogs& dialogs,
                std::filesystem::path pageFolder, Hooks hooks);

    // Loads index.html of the page folder ("?mini=1" for the mini page); nothing when it is
    // missing.
    void loadPage(Page page);
    bool hasPage() const;
    // The load watchdog: a page that has not said `ready` and whose `ready` is not a boolean is
    // loaded again, at most four times; a document that is still loading is only looked at again.
    void scheduleReadyProbe(Page page, int attempt);
    // Gives the page's view the storage shim of the current data, unless it has it already;
    // `fresh`: a view just made, without scripts.
    void installStorageScript(WebView& view, bool fresh);

    // WebViewDelegate
    void didReceiveMessage(WebView& view, ScriptMessage message) override;
    NavigationPolicy decidePolicy(WebView& view, const NavigationAction& action) override;
    void webProcessTerminated(WebView& view) override;
    void didFinishLoad(WebView& view) override;

    // WebViewUIDelegate (main web view only)
    void newWindowRequested(WebView& view, const std::string& url) override;
    void runAlert(WebView& view, const std::string& message, std::function<void()> done) override;
    void runConfirm(WebView& view, const std::string& message,
                    std::function<void(bool)> done) override;
    void runPrompt(WebView& view, const std::string& message, const std::string& defaultText,
                   std::function<void(std::optional<std::string>)> done) override;
    void runOpenPanel(WebView& view, bool allowsMultiple,
                      std::function<void(std::vector<std::string>)> done) override;
    // Asks the page where the files fell (its dropTarget): Archivos takes them all, Inspiración
    // the images among them; elsewhere nothing.
    void filesDropped(WebView& view, const std::vector<std::filesystem::path>& files, int x,
                      int y) override;

  private:
    std::optional<Page> pageOf(const WebView& view) const;
    // An existing file of the page folder or below it, once resolved.
    bool insidePageFolder(const std::filesystem::path& path) const;

    Executor& executor_;
    Workspace& workspace_;
    Dialogs& dialogs_;
    const std::filesystem::path pageFolder_;
    Hooks hooks_;
    std::optional<uint64_t> scriptVersion_[2];  // what each page's view holds, by Page
    // Since each page's last load: its document finished loading; it posted `ready`.
    struct Started {
        bool loaded = false, ready = false;
    };
    Started started_[2];
    InFlight inFlight_;  // last: delayed probes and their answers end with the host
};

}  // namespace velumo
