#include "app/App.h"

#include "app/MainMenu.h"
#include "bridge/ReadField.h"
#include "store/DataFolder.h"

namespace velumo {

App::App(Platform& platform, AppConfig config)
    : platform_(platform),
      config_(std::move(config)),
      pushChannel_(platform.executor.main(), [this](Page p) { return webView(p); }),
      storage_(platform.executor, [this](Page p) { return webView(p); }),
      host_(platform.executor, platform.workspace, platform.dialogs, config_.pageFolder,
            WebViewHost::Hooks{
                .view = [this](Page p) { return webView(p); },
                .storageScript =
                    [this] { return std::optional<std::string>(storage_.storageScript()); },
                .message = [this](const ScriptMessage& m,
                                  Page sender) { dispatcher_.handleMessage(m, sender); },
            }),
      systemActions_(platform, pushChannel_,
                     {.installStatusItem = [this] { menuBar_.installStatusItem(); },
                      .removeStatusItem = [this] { menuBar_.removeStatusItem(); },
                      .statusItemExists = [this] { return menuBar_.statusItemExists(); },
                      .setDockIcon =
                          [this](bool shown) {
                              if (window_) window_->setSkipTaskbar(!shown);
                          },
                      .bringMainForward =
                          [this] {
                              if (window_) window_->present();
                          },
                      .setTitleNote =
                          [this](const std::string& note) {
                              if (window_) window_->setTitleNote(note);
                          }}),
      menuBar_(platform.executor, platform.statusItem, platform.panel,
               {.createMiniPage = [this] { createMiniPage(); },
                .mini = [this] { return mini_.get(); },
                .lastSync = [this] { return agenda_.lastSync() ? &*agenda_.lastSync() : nullptr; },
                .push = [this](const boost::json::object& m, Page p) { push(m, p); },
                .bringMainForward =
                    [this] {
                        if (window_) window_->present();
                    }}),
      files_(platform, pushChannel_),
      videoCompressor_(platform, pushChannel_, files_),
      textExtractor_(platform, files_),
      linkCapture_(platform, pushChannel_, [this] { return files_.imagesFolderURL(); }),
      imgScheme_([this] { return ensureFolder(files_.imagesFolderURL()); },
                 [this](WebView* v) { return v && v == web_.get(); }),
      appIcons_(platform, pushChannel_),
      vault_(platform, pushChannel_),
      pdfExport_(platform, pushChannel_),
      agenda_(platform, pushChannel_, platform.calendar,
              {.miniExists = [this] { return mini_ != nullptr; },
               .askPageToSync =
                   [this] {
                       if (web_)
                           web_->evaluate(
                               "if(connected('a'))window.webkit.messageHandlers.velumo.postMessage("
                               "{op:'sync'})");
                   }}),
      notifications_(platform, pushChannel_, platform.notifier,
                     [this] {
                         if (window_) window_->present();
                     }),
      contacts_(pushChannel_, platform.contacts) {
    files_.setJobs({
        .compressVideo = [this](const auto& file) { videoCompressor_.compressVideo(file); },
        .extractText = [this](const auto& file) { textExtractor_.extractText(file); },
        .scanFolderForText = [this] { textExtractor_.scanFolderForText(); },
    });
    registerOps();
}

App::~App() = default;

void App::didFinishLaunching() {
    // The program's icon: the one the user chose, else its own.
    appIcons_.applyStoredIcon();

    // Main web view, with the image scheme and the storage shim (this first shim reads the data
    // file). The scheme is the web engine's, so it refuses every view but the main one.
    platform_.webViews.registerScheme(
        "vimg", [this](WebView* v, const std::string& url) { return imgScheme_.respond(v, url); });
    web_ = platform_.webViews.createWebView(
        {.drawsBackground = true, .delegate = &host_, .uiDelegate = &host_});
    web_->replaceUserScripts(storage_.storageScript());

    // Main window: the remembered size, always centred.
    window_ = platform_.windows.createMainWindow(
        {.title = "Velumo", .width = 1320, .height = 860, .autosaveName = "Velumo"});
    window_->setContent(*web_);
    window_->open();

    host_.loadPage(Page::main);
    host_.scheduleReadyProbe(Page::main, 0);

    // Changes of the calendars, also by other programs, make the page ask for a new agenda.
    agenda_.startWatching();

    // Velumo is its own notification centre: the pending notices, and clicks on them.
    notifications_.start();

    // Status item and mini panel unless switched off; the launcher icon can only be switched off
    // while the status item is there to reach the program.
    if (platform_.settings.boolean("menubar") != false) {
        menuBar_.installStatusItem();
        if (platform_.settings.boolean("dock") == false) window_->setSkipTaskbar(true);
    }

    window_->present();
}

void App::createMiniPage() {
    mini_ = platform_.webViews.createWebView(
        {.drawsBackground = false, .width = 380, .height = 560, .delegate = &host_});
    mini_->replaceUserScripts(storage_.storageScript());
    platform_.panel.setContent(*mini_);
    if (!host_.hasPage()) return;
    host_.loadPage(Page::mini);
    host_.scheduleReadyProbe(Page::mini, 0);
}

void App::handleReopen() {
    if (window_) window_->present();
}

void App::willTerminate() {
    storage_.saveData(true);
    files_.flushTextIndex();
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
        case MenuAction::close:
            if (window_) window_->hide();
            break;
        case MenuAction::minimize:
            if (window_) window_->minimize();
            break;
        case MenuAction::quit:
            platform_.application.terminate();
            break;
        case MenuAction::undo:
        case MenuAction::cut:
        case MenuAction::copy:
        case MenuAction::paste:
        case MenuAction::selectAll:
            if (window_) window_->editingCommand(action);
            break;
    }
}

void App::openSettings() {
    if (window_) window_->present();
    push({{"go", {{"view", "ajustes"}}}});
}

void App::checkUpdates() {}

bool App::panelVisible() const {
    return menuBar_.panelVisible();
}

void App::opChanged(Page sender) {
    static constexpr const char* kReload = "window.velumoNative({reload:1})";
    if (sender == Page::mini) {
        if (web_) web_->evaluate(kReload);
    } else if (mini_ && panelVisible()) {
        mini_->evaluate(kReload);
    }
}

void App::opRevealData() {
    storage_.saveData(true);
    platform_.workspace.revealFile(dataFileURL());
}

void App::registerOps() {
    auto& d = dispatcher_;
    d.addMainOp("ready", [this](const auto&) { ready_ = true; });
    d.addMainOp("changed", [this](const auto&) { opChanged(Page::main); });
    d.addMiniOp("changed", [this](const auto&) { opChanged(Page::mini); });
    for (const char* op : {"lsImport", "lsSet", "lsDel", "lsClear"}) {
        d.addMainOp(op, [this, op](const auto& m) { storage_.applyStorageOp(op, m, Page::main); });
        d.addMiniOp(op, [this, op](const auto& m) { storage_.applyStorageOp(op, m, Page::mini); });
    }
    d.addMainOp("revealData", [this](const auto&) { opRevealData(); });

    auto& sys = systemActions_;
    d.addMainOp("openURL", [&sys](const auto& m) { sys.openURL(m); });
    d.addMainOp("copy", [&sys](const auto& m) { sys.copy(m); });
    d.addMainOp("prefs", [&sys](const auto& m) { sys.prefs(m); });
    d.addMainOp("loginStatus", [&sys](const auto&) { sys.loginStatus(); });
    d.addMainOp("badge", [&sys](const auto& m) { sys.badge(m); });
    d.addMainOp("sound", [&sys](const auto& m) { sys.sound(m); });

    auto& files = files_;
    d.addMainOp("filesList", [&files](const auto&) { files.pushFilesList(); });
    d.addMainOp("filesPick", [&files](const auto&) { files.filesPick(); });
    d.addMainOp("filesReset", [&files](const auto&) { files.filesReset(); });
    d.addMainOp("filesReveal", [&files](const auto&) { files.filesReveal(); });
    d.addMainOp("filesPrefs", [&files](const auto& m) { files.filesPrefs(m); });
    d.addMainOp("filesAdd", [&files](const auto&) { files.filesAdd(); });
    d.addMainOp("fileSave", [&files](const auto& m) { files.fileSave(m); });
    d.addMainOp("fileOpen", [&files](const auto& m) { files.fileOpen(m); });
    d.addMainOp("fileReveal", [&files](const auto& m) { files.fileReveal(m); });
    d.addMainOp("fileTrash", [&files](const auto& m) { files.fileTrash(m); });
    d.addMainOp("save", [&files](const auto& m) { files.save(m); });

    d.addMainOp("fetchText", [this](const auto& m) { linkCapture_.fetchText(m); });
    d.addMainOp("imgFetch", [this](const auto& m) { linkCapture_.imgFetch(m); });
    d.addMainOp("imgSave", [this](const auto& m) { linkCapture_.imgSave(m); });
    d.addMainOp("appIcons", [this](const auto&) { appIcons_.appIcons(); });
    d.addMainOp("appIcon", [this](const auto& m) { appIcons_.appIcon(m); });

    d.addMainOp("obsPick", [this](const auto&) { vault_.obsPick(); });
    d.addMainOp("obsRead", [this](const auto&) { vault_.obsRead(); });
    d.addMainOp("obsWrite", [this](const auto& m) { vault_.obsWrite(m); });
    d.addMainOp("obsOff", [this](const auto&) { vault_.obsOff(); });
    d.addMainOp("pdf", [this](const auto& m) { pdfExport_.pdf(m); });

    d.addMiniOp("open", [this](const auto& m) {
        menuBar_.openMainFromMini(readField<boost::json::object>(m, "go", {}));
    });
    d.addMiniOp("close", [this](const auto&) { menuBar_.hidePanel(); });
    d.addMiniOp("size", [this](const auto& m) {
        if (auto h = readField<double>(m, "h")) menuBar_.setPanelHeight(*h);
    });
    d.addMiniOp("look", [this](const auto& m) { menuBar_.look(readField<bool>(m, "dark", true)); });
    d.addMiniOp("sync", [this](const auto&) { agenda_.syncMini(); });
    d.addMainOp("sync", [this](const auto&) { agenda_.readAgenda(); });
    d.addMainOp("add", [this](const auto& m) { agenda_.add(m); });
    d.addMainOp("notify", [this](const auto& m) { notifications_.notify(m); });
    d.addMainOp("contacts", [this](const auto&) { contacts_.contacts(); });
    d.addMainOp("done", [this](const auto& m) { agenda_.done(m); });
    d.addMiniOp("done", [this](const auto& m) { agenda_.done(m); });
}

}  // namespace velumo
