// The program as main.cpp builds it, which prints one line and quits when the main page's first
// ready op has been handled. With VELUMO_PROBE_STAY set it keeps running (to be measured); with
// VELUMO_PROBE_UNTIL=agenda it waits for the page to show its first agenda, prints
// "agenda <milliseconds after ready>" and quits.

#include <gdk/gdk.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/App.h"
#include "app/MainMenu.h"
#include "platform/linux/LinuxPlatform.h"

namespace {

struct Probe {
    velumo::App* app;
    velumo::Application* shell;
    std::chrono::steady_clock::time_point ready{};
};

// Asks the page whether its first agenda has arrived, again every 2 ms until it has.
void pollAgenda(Probe* p) {
    p->app->webView(velumo::Page::main)
        ->evaluate("String(typeof agendaSynced !== 'undefined' && agendaSynced)",
                   [p](std::optional<std::string> synced) {
                       if (synced == "true") {
                           const double ms = std::chrono::duration<double, std::milli>(
                                                 std::chrono::steady_clock::now() - p->ready)
                                                 .count();
                           std::printf("agenda %.1f\n", ms);
                           std::fflush(stdout);
                           p->shell->terminate();
                           return;
                       }
                       g_timeout_add(
                           2,
                           [](gpointer data) -> gboolean {
                               pollAgenda(static_cast<Probe*>(data));
                               return G_SOURCE_REMOVE;
                           },
                           p);
                   });
}

}  // namespace

int main() {
    gdk_set_allowed_backends("x11,*");
    velumo::LinuxPlatform linux;
    velumo::App app(linux.platform(), {.pageFolder = linux.pageFolder()});
    Probe probe{&app, &linux.platform().application.get()};
    g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Probe*>(data);
            if (!p->app->ready()) return G_SOURCE_CONTINUE;
            p->ready = std::chrono::steady_clock::now();
            std::printf("ready\n");
            std::fflush(stdout);
            const char* until = std::getenv("VELUMO_PROBE_UNTIL");
            if (until && std::strcmp(until, "agenda") == 0)
                pollAgenda(p);
            else if (!std::getenv("VELUMO_PROBE_STAY"))
                p->shell->terminate();
            return G_SOURCE_REMOVE;
        },
        &probe);
    return linux.platform().application.get().run(app, velumo::mainMenu());
}
