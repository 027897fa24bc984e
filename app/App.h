#pragma once
// The application object: owns the windows, the web views and one object per subsystem, runs the
// launch sequence and handles the application-level events. Main thread only.

#include <filesystem>
#include <memory>

#include "actions/SystemActions.h"
#include "agenda/Agenda.h"
#include "agenda/Contacts.h"
#include "agenda/Notifications.h"
#include "app/MenuAction.h"
#include "app/WebViewHost.h"
#include "assistant/Assistant.h"
#include "bridge/Dispatcher.h"
#include "bridge/PushChannel.h"
#include "capture/AppIcons.h"
#include "capture/ImageDrops.h"
#include "capture/ImgScheme.h"
#include "capture/LinkCapture.h"
#include "export/ObsidianVault.h"
#include "export/PdfExport.h"
#include "files/FilesLibrary.h"
#include "mail/Mail.h"
#include "menubar/ClipCapture.h"
#include "menubar/MenuBar.h"
#include "notes/NotesImport.h"
#include "places/Places.h"
#include "platform/Platform.h"
#include "shortcuts/ShortcutItems.h"
#include "store/Storage.h"
#include "sync/SyncFolder.h"
#include "updates/UpdateCheck.h"

namespace velumo {

struct AppConfig {
    std::filesystem::path pageFolder;  // the folder holding index.html
    // The update manifest's address (empty: a build that makes no checks) and this build's
    // number and version text.
    std::string updateManifest = {};
    std::string buildNumber = {};
    std::string version = {};
};

class App final : public ApplicationDelegate {
  public:
    App(Platform& platform, AppConfig config);
    ~App() override;

    // ApplicationDelegate
    void willFinishLaunching() override;
    void didFinishLaunching() override;
    void handleReopen() override;
    void willTerminate() override;
    void menuItemChosen(const std::string& action) override;
    void textArrived(std::optional<std::string> text) override;
    std::string noteArrived(std::optional<std::string> title, std::string body) override;
    void captureArrived() override;
    void todayRequested() override;

    void menuActionChosen(MenuAction action);

    void push(const boost::json::object& message, Page target = Page::main) {
        pushChannel_.push(message, target);
    }
    WebView* webView(Page page) const { return page == Page::mini ? mini_.get() : web_.get(); }
    MainWindow* window() const { return window_.get(); }
    bool ready() const { return ready_; }
    const Dispatcher& dispatcher() const { return dispatcher_; }
    WebViewHost& host() { return host_; }
    Storage& storage() { return storage_; }
    FilesLibrary& files() { return files_; }

    void openSettings();
    void checkUpdates();

  private:
    // The shell's own ops (ready, changed), then one line per subsystem.
    void registerOps();
    void opChanged(Page sender);
    void bringMainForward();
    void editingCommand(EditingCommand command);
    void createMiniPage();
    void loadMiniPage();  // once, when it waits
    bool panelVisible() const;

    Platform& platform_;
    const AppConfig config_;
    Dispatcher dispatcher_;
    PushChannel pushChannel_;
    Storage storage_;
    WebViewHost host_;
    SystemActions systemActions_;
    MenuBar menuBar_;
    FilesLibrary files_;
    LinkCapture linkCapture_;
    ImageDrops imageDrops_;
    ImgScheme imgScheme_;
    AppIcons appIcons_;
    ObsidianVault vault_;
    PdfExport pdfExport_;
    Agenda agenda_;
    Notifications notifications_;
    Contacts contacts_;
    Mail mail_;
    NotesImport notesImport_;
    ShortcutItems shortcutItems_;
    ClipCapture clipCapture_;
    UpdateCheck updateCheck_;
    Assistant assistant_;
    Places places_;
    SyncFolder sync_;

    std::unique_ptr<WebView> web_;
    std::unique_ptr<WebView> mini_;
    std::unique_ptr<MainWindow> window_;
    bool ready_ = false;
    bool miniLoadPending_ = false;
    WorkItem afterStart_;  // what waits for the start to be over
};

}  // namespace velumo
