// Velumo: the native host around the page.

#include "app/App.h"
#include "app/MainMenu.h"
#include "platform/linux/LinuxPlatform.h"

// The platform is built before the app and destroyed after it, since the app works through it to
// the end. The menu learns from a non-empty manifest address whether this build has updates.
int main(int argc, char** argv) {
    velumo::LinuxPlatform linux({argv, argv + argc});
    const velumo::AppConfig config{.pageFolder = linux.pageFolder(),
                                   .updateManifest = VELUMO_UPDATE_URL,
                                   .buildNumber = VELUMO_BUILD_NUMBER,
                                   .version = VELUMO_VERSION};
    velumo::App app(linux.platform(), config);
    return linux.platform().application.get().run(app,
                                                  velumo::mainMenu(!config.updateManifest.empty()));
}
