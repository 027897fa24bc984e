// Velumo: the native host around the page.

#include "app/App.h"
#include "app/MainMenu.h"
#include "platform/linux/LinuxPlatform.h"

int main(int argc, char** argv) {
    velumo::LinuxPlatform linux({argv, argv + argc});
    velumo::App app(linux.platform(), {.pageFolder = velumo::LinuxPlatform::pageFolder()});
    return linux.platform().application.get().run(app, velumo::mainMenu());
}
