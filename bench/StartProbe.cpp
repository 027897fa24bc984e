// The program as main.cpp builds it, which prints one line and quits when the main page's first
// ready op has been handled; with VELUMO_PROBE_STAY set it keeps running (to be measured).

#include <gdk/gdk.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "app/App.h"
#include "app/MainMenu.h"
#include "platform/linux/LinuxPlatform.h"

int main() {
    gdk_set_allowed_backends("x11,*");
    velumo::LinuxPlatform linux;
    velumo::App app(linux.platform(), {.pageFolder = linux.pageFolder()});
    struct Context {
        velumo::App* app;
        velumo::Application* shell;
    } context{&app, &linux.platform().application.get()};
    g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Context*>(data);
            if (!c->app->ready()) return G_SOURCE_CONTINUE;
            std::printf("ready\n");
            std::fflush(stdout);
            if (!std::getenv("VELUMO_PROBE_STAY")) c->shell->terminate();
            return G_SOURCE_REMOVE;
        },
        &context);
    return linux.platform().application.get().run(app, velumo::mainMenu());
}
