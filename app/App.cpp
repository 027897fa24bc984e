#include "app/App.h"

#include <chrono>

#include "app/MainMenu.h"
#include "bridge/ReadField.h"
#include "core/XdgDirs.h"

namespace velumo {

using namespace std::chrono_literals;

App::App(Platform& platform, AppConfig config)
    : platform_(platform),
      config_(std::move(config)),
      pushChannel_(platform.executor.get().main(), [this](Page p) { return webView(p); }),
      storage_(
          platform.executor, [this](Page p) { return webView(p); }, &platform.notifier.get(),
          [this] { return !panelVisible(); }),
      host_(platform.executor, platform.workspace, platform.dialogs, config_.pageFolder,
            WebViewHost::Hooks{
                .view = [this](Page p) { return webView(p); },
                .storageScript =
                    [this] { return std::optional<std::string>(storage_.storageScript()); },
                .storageVersion = [this] { return storage_.version(); },
                .message = [this](ScriptMessage m,
                                  Page sender) { dispatcher_.handleMessage(std::move(m), sender); },
                .filesDropped =
                    [this](std::vector<std::filesystem::path> dropped) {
                        files_.addDropped(std::move(dropped));
                    },
                .isImage = &ImageDrops::isImage,
                .imagesDropped =
                    [this](std::vector<std::filesystem::path> images,
                           std::vector<std::string> reqs) { imageDrops_.save(images, reqs); },
            }),
      systemActions_(
          {.main = platform.executor.get().main(),
           .settings = platform.settings,
           .workspace = platform.workspace,
           .clipboard = platform.clipboard,
           .loginItem = platform.loginItem,
           .badge = platform.badge,
           .sounds = platform.sounds,
           .push = pushChannel_,
           .installStatusItem = [this] { menuBar_.installStatusItem(); },
           .removeStatusItem = [this] { menuBar_.removeStatusItem(); },
           .statusItemExists = [this] { return menuBar_.statusItemExists(); },
           .setDockIcon =
               [this](bool shown) {
                   if (window_) window_->setSkipTaskbar(!shown);
               },
           .bringMainForward = [this] { bringMainForward(); },
           .setTitleNote =
               [this](const std::string& note) {
                   if (window_) window_->setTitleNote(note);
               },
           .setItemBadge = [this](const std::string& label) { menuBar_.setBadge(label); }}),
      menuBar_({.executor = platform.executor,
                .item = platform.statusItem,
                .panel = platform.panel,
                .createMiniPage = [this] { createMiniPage(); },
                .lastSync = [this] { return agenda_.lastSync() ? &*agenda_.lastSync() : nullptr; },
                .mini =
                    [this] {
                        loadMiniPage();  // the panel is opened before the main page was ready
                        storage_.flushMirror();  // it is about to be shown
                        return mini_.get();
                    },
                .push = [this](const boost::json::object& m, Page p) { push(m, p); },
                .bringMainForward = [this] { bringMainForward(); }}),
      files_({.executor = platform.executor,
              .settings = platform.settings,
              .dialogs = platform.dialogs,
              .workspace = platform.workspace,
              .media = platform.media,
              .textExtraction = platform.textExtraction,
              .push = pushChannel_}),
      linkCapture_({.executor = platform.executor,
                    .http = platform.http,
                    .clipboard = platform.clipboard,
                    .push = pushChannel_,
                    .imagesFolder = [this] { return files_.imagesFolderURL(); }}),
      imageDrops_({.executor = platform.executor,
                   .push = pushChannel_,
                   .imagesFolder = [this] { return files_.imagesFolderURL(); }}),
      imgScheme_([this] { return ensureFolder(files_.imagesFolderURL()); },
                 [this](WebView* v) { return v && v == web_.get(); }),
      appIcons_({.icons = platform.icons, .settings = platform.settings, .push = pushChannel_}),
      vault_({.executor = platform.executor,
              .settings = platform.settings,
              .dialogs = platform.dialogs,
              .push = pushChannel_}),
      pdfExport_({.main = platform.executor.get().main(),
                  .dialogs = platform.dialogs,
                  .renderer = platform.pdf,
                  .push = pushChannel_}),
      agenda_({.executor = platform.executor,
               .settings = platform.settings,
               .store = platform.calendar,
               .push = pushChannel_,
               .miniExists = [this] { return mini_ != nullptr; },
               .askPageToSync =
                   [this] {
                       if (web_)
                           web_->evaluate(
                               "if(connected('a'))window.webkit.messageHandlers.velumo.postMessage("
                               "{op:'sync'})");
                   }}),
      notifications_({.executor = platform.executor,
                      .notifier = platform.notifier,
                      .push = pushChannel_,
                      .bringMainForward = [this] { bringMainForward(); }}),
      contacts_({.push = pushChannel_, .store = platform.contacts}),
      mail_({.executor = platform.executor,
             .store = platform.mail,
             .workspace = platform.workspace,
             .push = pushChannel_,
             .cacheFolder = xdg::cacheHome() / "velumo" / "correo"}),
      notesImport_(
          {.executor = platform.executor, .runner = platform.notesReader, .push = pushChannel_}),
      shortcutItems_({.push = pushChannel_, .pageReady = [this] { return ready_ && web_; }}),
      clipCapture_({.settings = platform.settings,
                    .hotKey = platform.hotKey,
                    .windows = platform.frontWindows,
                    .menus = platform.popupMenus,
                    .push = pushChannel_,
                    .notify =
                        [this](const std::string& title, const std::string& body) {
                            notifications_.postCaptureNotification(title, body);
                        }}),
      updateCheck_({.executor = platform.executor,
                    .http = platform.http,
                    .dialogs = platform.dialogs,
                    .workspace = platform.workspace,
                    .push = pushChannel_,
                    .manifestURL = config_.updateManifest,
                    .buildText = config_.buildNumber,
                    .versionText = config_.version}),
      assistant_({.executor = platform.executor, .model = platform.model, .push = pushChannel_}),
      places_({.maps = platform.maps,
               .window = platform.streetView,
               .workspace = platform.workspace,
               .push = pushChannel_,
               .imagesFolder = [this] { return files_.imagesFolderURL(); }}),
      sync_({.executor = platform.executor,
             .settings = platform.settings,
             .dialogs = platform.dialogs,
             .watch = platform.folderWatch,
             .storage = storage_,
             .push = pushChannel_}) {
    registerOps();
}

// The delayed task holds `this` and uses mini_, host_ and platform_, so it is cancelled before any
// member is destroyed.
App::~App() {
    afterStart_.cancel();
}

void App::willFinishLaunching() {
    // The data is read while the window and the web engine start.
    storage_.loadAhead();
}

void App::didFinishLaunching() {
    VELUMO_ASSERT_MAIN(platform_.executor.get());
    // Main web view, with the image scheme and the storage shim (this first shim takes the data
    // read ahead since the start, or reads the data file). The scheme is the web engine's, so it
    // refuses every view but the main one.
    platform_.webViews.get().registerScheme(
        "vimg", [this](WebView* v, const std::string& url) { return imgScheme_.respond(v, url); });
    // No light frame before a dark page: the view starts in the colour of the page's last theme
    // (or the desktop's, the first time).
    const bool dark = platform_.settings.get()
                          .boolean("temaOscuro")
                          .value_or(platform_.application.get().prefersDarkAppearance());
    web_ = platform_.webViews.get().createWebView({.drawsBackground = true,
                                                   .background = dark ? 0x161616u : 0xf6f5f2u,
                                                   .delegate = &host_,
                                                   .uiDelegate = &host_});
    host_.installStorageScript(*web_, true);
    // With the data read: the records of the other machines, when a sync folder was chosen.
    sync_.start();

    // Main window: the remembered size, always centred.
    window_ = platform_.windows.get().createMainWindow({.title = "Velumo",
                                                        .width = 1320,
                                                        .height = 860,
                                                        .autosaveName = "Velumo",
                                                        .minWidth = 720,
                                                        .minHeight = 480});
    window_->setContent(*web_);
    // The page starts loading before the window opens: the web engine's process starts meanwhile.
    host_.loadPage(Page::main);
    host_.scheduleReadyProbe(Page::main, 0);
    window_->open();
    // The calendars are not touched during the launch: once the window shows its first frame,
    // their service is loaded and read (for a page that reads them), and that read serves the
    // page's first sync; the watch of their changes starts after it.
    window_->afterFirstFrame([this] { agenda_.prefetch(); });

    // The program's icon: the one the user chose, else its own (on every window, the main one
    // too); made once the page is on its way, since rendering it takes a while.
    appIcons_.applyStoredIcon();

    // Velumo is its own notification centre: the pending notices, and clicks on them.
    notifications_.start();

    // Whether this desktop shows status items at all, for Ajustes.
    menuBar_.start();
    // Status item and mini panel unless switched off; the launcher icon can only be switched off
    // while the status item is there to reach the program.
    if (platform_.settings.get().boolean("menubar") != false) {
        menuBar_.installStatusItem();
        if (platform_.settings.get().boolean("dock") == false) window_->setSkipTaskbar(true);
    }
    // The capture key, whether or not the status item is there.
    clipCapture_.installHotKey();

    window_->present();
}

void App::createMiniPage() {
    // Takes web_ as the view to share a process with, so the main view has to be created first.
    // Only the empty view is made here; its script and its document come with loadMiniPage.
    mini_ = platform_.webViews.get().createWebView({.drawsBackground = false,
                                                    .width = 380,
                                                    .height = 560,
                                                    .delegate = &host_,
                                                    .sharesProcessWith = web_.get()});
    platform_.panel.get().setContent(*mini_);
    // Both pages share one web process: the panel's waits for the main page's start.
    miniLoadPending_ = true;
    // Both tests are needed: while ready_ is false the one-second task has not been scheduled, and
    // while afterStart_ is unsettled it has yet to run. In either case the page stays pending, and
    // that task or the opening of the panel loads it. A status item switched on later in the
    // session gets its page at once.
    if (ready_ && afterStart_.settled()) loadMiniPage();
}

void App::loadMiniPage() {
    // The flag is set only after mini_ is assigned, which is why mini_ is used below without a
    // test. If index.html is missing, the flag stays set and a later call tries again; once it is
    // cleared, further calls do nothing.
    if (!miniLoadPending_ || !host_.hasPage()) return;
    miniLoadPending_ = false;
    host_.installStorageScript(*mini_, true);
    host_.loadPage(Page::mini);
    host_.scheduleReadyProbe(Page::mini, 0);
}

void App::handleReopen() {
    if (window_) window_->present();
}

void App::willTerminate() {
    VELUMO_ASSERT_MAIN(platform_.executor.get());
    storage_.saveData(true);
    files_.flushTextIndex();
}

// No text at all (nullopt) makes the program ask for it, while an empty string counts as text and
// is passed on. A dismissed prompt gives nullopt and adds nothing.
void App::textArrived(std::optional<std::string> text) {
    bringMainForward();
    if (text) return shortcutItems_.addText(std::move(*text));
    platform_.dialogs.get().prompt("¿Qué apunto?", "", [this](std::optional<std::string> answer) {
        if (answer) shortcutItems_.addText(std::move(*answer));
    });
}

// With a title, the caller gets the result of addNote. Without one the answer arrives only after
// this method has returned, so the caller gets an empty string even if the note is added later.
std::string App::noteArrived(std::optional<std::string> title, std::string body) {
    bringMainForward();
    if (title) return shortcutItems_.addNote(std::move(*title), std::move(body));
    platform_.dialogs.get().prompt(
        "¿Qué título tiene la nota?", "",
        [this, body = std::move(body)](std::optional<std::string> answer) {
            // `body` was moved into the callback because the parameter is gone by the time the
            // user answers. The lambda is not mutable, so its `body` is const and cannot be moved
            // out again.
            if (answer) shortcutItems_.addNote(std::move(*answer), body);
        });
    return "";
}

// Unlike textArrived and noteArrived, this does not raise the main window first, which would put
// Velumo itself in front of the page to capture.
void App::captureArrived() {
    clipCapture_.captureFrontPage();
}

void App::todayRequested() {
    menuBar_.showPanel();
}

void App::bringMainForward() {
    if (window_) window_->present();
}

// A name that is not in kMenuActionNames is ignored. "hoy", for example, becomes MenuAction::today
// and opens the panel.
void App::menuItemChosen(const std::string& action) {
    if (auto a = menuActionNamed(action)) menuActionChosen(*a);
}

void App::menuActionChosen(MenuAction action) {
    switch (action) {
        case MenuAction::openSettings:
            openSettings();
            break;
        case MenuAction::checkUpdates:
            checkUpdates();
            break;
        case MenuAction::hide:
        // Closing only hides the window: the object and its page live on, and handleReopen can
        // present them again. Ending the program is left to `quit`.
        case MenuAction::close:
            if (window_) window_->hide();
            break;
        case MenuAction::today:
            menuBar_.showPanel();
            break;
        case MenuAction::minimize:
            if (window_) window_->minimize();
            break;
        case MenuAction::quit:
            platform_.application.get().terminate();
            break;
        case MenuAction::undo:
            editingCommand(EditingCommand::undo);
            break;
        case MenuAction::cut:
            editingCommand(EditingCommand::cut);
            break;
        case MenuAction::copy:
            editingCommand(EditingCommand::copy);
            break;
        case MenuAction::paste:
            editingCommand(EditingCommand::paste);
            break;
        case MenuAction::selectAll:
            editingCommand(EditingCommand::selectAll);
            break;
    }
}

void App::openSettings() {
    if (window_) window_->present();
    // The doubled inner braces make the value an object, so the page receives
    // {"go":{"view":"ajustes"}}.
    push({{"go", {{"view", "ajustes"}}}});
}

void App::checkUpdates() {
    updateCheck_.checkForUpdates(true);
}

bool App::panelVisible() const {
    return menuBar_.panelVisible();
}

// The page that made the change is not told to reload, only the other one. The main page is told
// even while its window is hidden; the mini page only while the panel is visible, since the
// `.mini` callback flushes the storage mirror before the panel is shown.
void App::opChanged(Page sender) {
    static constexpr const char* kReload = "window.velumoNative({reload:1})";
    if (sender == Page::mini) {
        if (web_) web_->evaluate(kReload);
    } else if (mini_ && panelVisible()) {
        mini_->evaluate(kReload);
    }
}

void App::editingCommand(EditingCommand command) {
    if (window_) window_->editingCommand(command);
}

void App::registerOps() {
    auto& d = dispatcher_;
    d.addMainOp("ready", [this](const auto&) {
        // Out of the way of the start, a second after it: the panel's page (at once when the
        // panel is opened first), and a developer build's entry in the application list.
        if (!ready_)
            afterStart_ = platform_.executor.get().main().postAfter(1s, [this] {
                loadMiniPage();
                platform_.installation.get().installIntoApplications();
            });
        ready_ = true;
        menuBar_.mainPageReady();
        shortcutItems_.deliver();
        updateCheck_.pageReady();
    });
    d.addMainOp("changed", [this](const auto&) { opChanged(Page::main); });
    // The main page's theme as it shows now, for the next start's first frame.
    d.addMainOp("look", [this](const auto& m) {
        const bool dark = readField<bool>(m, "dark", false);
        if (platform_.settings.get().boolean("temaOscuro") != dark)
            platform_.settings.get().set("temaOscuro", dark);
    });
    d.addMiniOp("changed", [this](const auto&) { opChanged(Page::mini); });
    storage_.registerOps(d, platform_.workspace);
    systemActions_.registerOps(d);
    files_.registerOps(d);
    linkCapture_.registerOps(d);
    appIcons_.registerOps(d);
    vault_.registerOps(d);
    pdfExport_.registerOps(d);
    agenda_.registerOps(d);
    notifications_.registerOps(d);
    contacts_.registerOps(d);
    mail_.registerOps(d);
    notesImport_.registerOps(d);
    clipCapture_.registerOps(d);
    updateCheck_.registerOps(d);
    assistant_.registerOps(d);
    places_.registerOps(d);
    sync_.registerOps(d);
    menuBar_.registerOps(d);
}

}  // namespace velumo
