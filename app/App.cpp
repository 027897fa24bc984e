#include "app/App.h"

#include "app/MainMenu.h"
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
            }) {
    registerOps();
}

App::~App() = default;

void App::didFinishLaunching() {
    // Main web view, with the storage shim (this first shim reads the data file).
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

    window_->present();
}

void App::handleReopen() {
    if (window_) window_->present();
}

void App::willTerminate() {
    storage_.saveData(true);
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
    return false;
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
}

}  // namespace velumo
