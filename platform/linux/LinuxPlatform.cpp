#include "platform/linux/LinuxPlatform.h"

#include <gdk/gdk.h>
#include <unistd.h>

#include "core/XdgDirs.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/DesktopEntryRegistration.h"
#include "platform/linux/DesktopFrontWindows.h"
#include "platform/linux/DesktopServices.h"
#include "platform/linux/EdsCalendarStore.h"
#include "platform/linux/EdsContactsStore.h"
#include "platform/linux/FfmpegMediaExport.h"
#include "platform/linux/FileSettings.h"
#include "platform/linux/GioWorkspace.h"
#include "platform/linux/GlibExecutor.h"
#include "platform/linux/GlobalHotKey.h"
#include "platform/linux/GtkApplicationIcons.h"
#include "platform/linux/GtkDialogs.h"
#include "platform/linux/GtkMainWindow.h"
#include "platform/linux/GtkPanel.h"
#include "platform/linux/GtkPopupMenus.h"
#include "platform/linux/GtkShell.h"
#include "platform/linux/GtkStreetViewWindow.h"
#include "platform/linux/ImapMailStore.h"
#include "platform/linux/InstallLayout.h"
#include "platform/linux/LibnotifyNotifier.h"
#include "platform/linux/LocalModelServer.h"
#include "platform/linux/OcrTextExtraction.h"
#include "platform/linux/OsmMapServices.h"
#include "platform/linux/SniStatusItem.h"
#include "platform/linux/SubprocessScriptRunner.h"
#include "platform/linux/WebKitPdfRenderer.h"
#include "platform/linux/WebKitView.h"

namespace velumo {

struct LinuxPlatform::Parts {
    explicit Parts(std::vector<std::string> arguments)
        : shell("org.velumo.Velumo", std::move(arguments)) {}
    // Where the program's own files are, found once.
    const InstallLayout layout = InstallLayout::current();
    GlibExecutor executor;
    FileSettings settings{FileSettings::defaultPath()};
    GtkShell shell;
    GtkWindows windows{shell.gtkApplication(), settings};
    WebKitViewFactory webViews{layout.webExtensionFolder()};
    GioWorkspace workspace;
    GtkDialogs dialogs{shell.gtkApplication()};
    DesktopClipboard clipboard;
    CanberraSounds sounds;
    AutostartLoginItem loginItem;
    UnityLauncherBadge badge{"org.velumo.Velumo.desktop"};
    SniStatusItem statusItem{layout.iconFolder()};
    GtkPanel panel;
    FfmpegMediaExport media;
    OcrTextExtraction textExtraction;
    CurlHttpClient http;
    GtkApplicationIcons icons{layout.iconFolder() / "hicolor/scalable/apps/velumo.svg"};
    WebKitPdfRenderer pdf;
    EdsCalendarStore calendar;
    LibnotifyNotifier notifier;
    EdsContactsStore contacts;
    ImapMailStore mail{{.ownAccountsFile = xdg::configHome() / "velumo" / "correo.json"}};
    SubprocessScriptRunner notesReader{{layout.notesProgram().string()}};
    GlobalHotKey hotKey;
    DesktopFrontWindows frontWindows;
    GtkPopupMenus popupMenus;
    DesktopEntryRegistration installation{layout};
    LocalModelServer model{settings};
    OsmMapServices maps{{.executor = executor,
                         .http = http,
                         .settings = settings,
                         .cacheFolder = xdg::cacheHome() / "velumo",
                         .userAgent = std::string("Velumo/") + VELUMO_VERSION}};
    GtkStreetViewWindow streetView;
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
      })) {}

LinuxPlatform::~LinuxPlatform() = default;

std::filesystem::path LinuxPlatform::pageFolder() const {
    if (const char* dir = std::getenv("VELUMO_PAGE_DIR"); dir && *dir) return dir;
    return parts_->layout.pageFolder();
}

}  // namespace velumo
