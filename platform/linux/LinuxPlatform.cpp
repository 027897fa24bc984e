#include "platform/linux/LinuxPlatform.h"

#include <gdk/gdk.h>
#include <unistd.h>

#include <utility>

#include "core/XdgDirs.h"
#include "platform/linux/base/DesktopEntryRegistration.h"
#include "platform/linux/base/FileSettings.h"
#include "platform/linux/base/GioFolderWatch.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/base/InstallLayout.h"
#include "platform/linux/base/ModuleEntries.h"
#include "platform/linux/base/OnFirstUse.h"
#include "platform/linux/base/SharedModule.h"
#include "platform/linux/base/SubprocessScriptRunner.h"
#include "platform/linux/desktop/DesktopFrontWindows.h"
#include "platform/linux/desktop/DesktopServices.h"
#include "platform/linux/desktop/GioWorkspace.h"
#include "platform/linux/desktop/GlobalHotKey.h"
#include "platform/linux/desktop/GtkApplicationIcons.h"
#include "platform/linux/desktop/GtkDialogs.h"
#include "platform/linux/desktop/GtkPopupMenus.h"
#include "platform/linux/desktop/GtkShell.h"
#include "platform/linux/desktop/LibnotifyNotifier.h"
#include "platform/linux/desktop/SniStatusItem.h"
#include "platform/linux/maps/OsmMapServices.h"
#include "platform/linux/media/FfmpegMediaExport.h"
#include "platform/linux/webkit/GtkMainWindow.h"
#include "platform/linux/webkit/GtkPanel.h"
#include "platform/linux/webkit/GtkStreetViewWindow.h"
#include "platform/linux/webkit/WebKitPdfRenderer.h"
#include "platform/linux/webkit/WebKitView.h"

namespace velumo {

namespace {

// A service made by the constructor `make` of module M's table; null, with a warning, when the
// module or its table is missing.
template <class M, class Make, class... Args>
auto fromModule(MadeOnFirstUse<SharedModule>& module, Make M::*make, Args&&... args)
    -> decltype(std::declval<Make>()(std::forward<Args>(args)...)) {
    SharedModule& m = *module.get();  // the loader always makes one, loaded or not
    if (const M* table = m.entry<M>(M::kEntry)) return (table->*make)(std::forward<Args>(args)...);
    g_warning("Velumo: %s: %s", M::kFile, m.error().c_str());
    return nullptr;
}

}  // namespace

struct LinuxPlatform::Parts {
    explicit Parts(std::vector<std::string> arguments)
        : shell("org.velumo.Velumo", std::move(arguments)) {}
    // Where the program's own files are, found once.
    const InstallLayout layout = InstallLayout::current();
    // The heaviest libraries, loaded on first use, also on the executor's queues: they outlive
    // it.
    MadeOnFirstUse<SharedModule>::Make loader(const char* file) {
        return
            [this, file] { return std::make_unique<SharedModule>(layout.moduleFolder() / file); };
    }
    MadeOnFirstUse<SharedModule> ocrModule{loader(OcrModule::kFile)};
    MadeOnFirstUse<SharedModule> edsModule{loader(EdsModule::kFile)};
    MadeOnFirstUse<SharedModule> mailModule{loader(MailModule::kFile)};
    MadeOnFirstUse<SharedModule> httpModule{loader(HttpModule::kFile)};
    GlibExecutor executor;
    FileSettings settings{FileSettings::defaultPath()};
    GtkShell shell;
    GtkWindows windows{shell.gtkApplication(), settings};
    HeapTrim heapTrim{executor};  // told of the bridge's traffic by every web view
    WebKitViewFactory webViews{layout.webExtensionFolder(), &heapTrim};
    GioWorkspace workspace;
    GtkDialogs dialogs{shell.gtkApplication()};
    DesktopClipboard clipboard;
    CanberraSounds sounds;
    AutostartLoginItem loginItem;
    UnityLauncherBadge badge{"org.velumo.Velumo.desktop"};
    SniStatusItem statusItem{layout.iconFolder()};
    GtkPanel panel;
    FfmpegMediaExport media;
    TextExtractionOnFirstUse textExtraction{
        [this] { return fromModule(ocrModule, &OcrModule::textExtraction); }};
    HttpClientOnFirstUse http{
        executor, [this] { return fromModule(httpModule, &HttpModule::http, executor.main()); }};
    GtkApplicationIcons icons{layout.iconFolder() / "hicolor/scalable/apps/velumo.svg"};
    WebKitPdfRenderer pdf;
    CalendarStoreOnFirstUse calendar{
        executor, [this] { return fromModule(edsModule, &EdsModule::calendar, executor.main()); }};
    LibnotifyNotifier notifier;
    ContactsStoreOnFirstUse contacts{
        executor, [this] { return fromModule(edsModule, &EdsModule::contacts, executor.main()); }};
    MailStoreOnFirstUse mail{[this] {
        return fromModule(mailModule, &MailModule::mail,
                          xdg::configHome() / "velumo" / "correo.json");
    }};
    SubprocessScriptRunner notesReader{{layout.notesProgram().string()}};
    GlobalHotKey hotKey{layout.executable.string()};
    DesktopFrontWindows frontWindows;
    GtkPopupMenus popupMenus;
    DesktopEntryRegistration installation{layout};
    LanguageModelOnFirstUse model{
        executor.main(),
        [this] { return fromModule(httpModule, &HttpModule::model, executor.main(), settings); }};
    OsmMapServices maps{{.executor = executor,
                         .http = http,
                         .settings = settings,
                         .cacheFolder = xdg::cacheHome() / "velumo",
                         .userAgent = std::string("Velumo/") + VELUMO_VERSION}};
    GtkStreetViewWindow streetView;
    GioFolderWatch folderWatch;
};

LinuxPlatform::LinuxPlatform(std::vector<std::string> arguments)
    // The panel placement, the global hot key and the window list need X11; on Wayland this goes
    // through XWayland. Set before GTK opens a display.
    : parts_((gdk_set_allowed_backends("x11,*"), std::make_unique<Parts>(std::move(arguments)))),
      platform_(std::make_unique<Platform>(Platform{
          .executor = parts_->executor,
          .settings = parts_->settings,
          .application = parts_->shell,
          .windows = parts_->windows,
          .webViews = parts_->webViews,
          .workspace = parts_->workspace,
          .dialogs = parts_->dialogs,
          .clipboard = parts_->clipboard,
          .sounds = parts_->sounds,
          .loginItem = parts_->loginItem,
          .badge = parts_->badge,
          .statusItem = parts_->statusItem,
          .panel = parts_->panel,
          .media = parts_->media,
          .textExtraction = parts_->textExtraction,
          .http = parts_->http,
          .icons = parts_->icons,
          .pdf = parts_->pdf,
          .calendar = parts_->calendar,
          .notifier = parts_->notifier,
          .contacts = parts_->contacts,
          .mail = parts_->mail,
          .notesReader = parts_->notesReader,
          .hotKey = parts_->hotKey,
          .frontWindows = parts_->frontWindows,
          .popupMenus = parts_->popupMenus,
          .installation = parts_->installation,
          .model = parts_->model,
          .maps = parts_->maps,
          .streetView = parts_->streetView,
          .folderWatch = parts_->folderWatch,
      })) {}

// App is gone by now and nothing runs for it any more. The queues' threads stop before the
// services that their items use: an item still running (a mail transfer, a text extraction)
// finishes first; what was pending is dropped.
LinuxPlatform::~LinuxPlatform() {
    parts_->executor.stopWorkers();
}

HeapTrim& LinuxPlatform::heapTrim() {
    return parts_->heapTrim;
}

std::filesystem::path LinuxPlatform::pageFolder() const {
    if (const char* dir = std::getenv("VELUMO_PAGE_DIR"); dir && *dir) return dir;
    return parts_->layout.pageFolder();
}

}  // namespace velumo
