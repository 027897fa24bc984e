// Velumo: the native host around the page.

#include <gdk/gdk.h>

#include "app/App.h"
#include "app/MainMenu.h"
#include "platform/linux/LinuxPlatform.h"

int main() {
    // The panel placement, the global hot key and the window list need X11; on Wayland this goes
    // through XWayland.
    gdk_set_allowed_backends("x11,*");
    velumo::LinuxPlatform linux;
    velumo::App app(linux.platform(), {.pageFolder = velumo::LinuxPlatform::pageFolder()});
    return linux.platform().application.run(app, velumo::mainMenu());
}
