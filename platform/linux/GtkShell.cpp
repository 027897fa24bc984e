/*
 * Runs the application's life on GtkApplication and passes its events to an ApplicationDelegate.
 * run() stores the delegate and the menu, connects the signals and blocks in the main loop;
 * startup builds the menu, activation launches or reopens, and shutdown does the final work. Menu
 * items become application actions that reach the delegate through ActionData. The state shared by
 * the handlers is read and written on the main loop.
 */
#include "platform/linux/GtkShell.h"

#include <glib-unix.h>

#include <csignal>
#include <string>

namespace velumo {
namespace {

// What a menu action needs when it fires. It points at the shell's delegate_ field, not at the
// delegate, so an action that fires once run() has cleared the field does nothing.
struct ActionData {
    GtkShell* shell;
    ApplicationDelegate** delegate;
    std::string action;
};

}  // namespace

GtkShell::GtkShell(const char* applicationId)
    : app_(gtk_application_new(applicationId, G_APPLICATION_DEFAULT_FLAGS)) {
    // Lets the session manager end the program at logout, which runs the shutdown work.
    g_object_set(app_.get(), "register-session", TRUE, nullptr);
}

GtkShell::~GtkShell() = default;

void GtkShell::installMenu(const std::vector<Submenu>& menu) {
    GMenu* bar = g_menu_new();
    for (const auto& sub : menu) {
        GMenu* section = g_menu_new();
        for (const auto& item : sub.items) {
            // Actions added to the application are addressed with the "app." prefix in menus and
            // accelerators, while the action itself is created without it: "app.x" refers to the
            // action "x".
            const std::string detailed = "app." + item.action;
            g_menu_append(section, item.title.c_str(), detailed.c_str());

            GSimpleAction* action = g_simple_action_new(item.action.c_str(), nullptr);
            auto* data = new ActionData{this, &delegate_, item.action};
            g_signal_connect_data(
                action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                    auto* d = static_cast<ActionData*>(p);
                    if (*d->delegate) (*d->delegate)->menuItemChosen(d->action);
                }),
                data, [](gpointer p, GClosure*) { delete static_cast<ActionData*>(p); },
                GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action));
            g_object_unref(action);
            if (item.key) {
                // Accelerators are spelled with key names, not characters: 'n' gives "<Primary>n",
                // but ',' gives "<Primary>comma".
                const std::string accel =
                    std::string("<Primary>") +
                    gdk_keyval_name(gdk_unicode_to_keyval(guint32(*item.key)));
                const char* accels[] = {accel.c_str(), nullptr};
                gtk_application_set_accels_for_action(app_.get(), detailed.c_str(), accels);
            }
        }
        g_menu_append_submenu(bar, sub.title.c_str(), G_MENU_MODEL(section));
        // The bar holds its own reference to the section.
        g_object_unref(section);
    }
    gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar));
    g_object_unref(bar);
}

int GtkShell::run(ApplicationDelegate& delegate, const std::vector<Submenu>& menu) {
    // Set before the loop starts, because the startup handler uses both. Only addresses are kept:
    // the delegate and the menu must outlive the loop.
    delegate_ = &delegate;
    menu_ = &menu;
    auto* app = app_.get();

    g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication* a, gpointer p) {
                         auto* self = static_cast<GtkShell*>(p);
                         // The menu bar can only be set once the application has started up, hence
                         // not before g_application_run.
                         self->installMenu(*self->menu_);
                         // Closing the main window only hides it: keep running until quit.
                         g_application_hold(a);
                         auto quit = +[](gpointer s) -> gboolean {
                             static_cast<GtkShell*>(s)->terminate();
                             // Keeps the handler in place: with it removed, a second signal during
                             // shutdown would have its default effect and kill the process.
                             return G_SOURCE_CONTINUE;
                         };
                         g_unix_signal_add(SIGTERM, quit, self);
                         g_unix_signal_add(SIGINT, quit, self);
                         g_unix_signal_add(SIGHUP, quit, self);
                     }),
                     this);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                         auto* self = static_cast<GtkShell*>(p);
                         // The first activation is the launch; later ones, such as a second start
                         // of the program, ask the running one to show itself.
                         if (!self->launched_) {
                             self->launched_ = true;
                             self->delegate_->didFinishLaunching();
                         } else {
                             self->delegate_->handleReopen();
                         }
                     }),
                     this);
    g_signal_connect(app, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer p) {
                         // The session is ending: save now, the process may not get further.
                         auto* self = static_cast<GtkShell*>(p);
                         // A shutdown normally follows and calls willTerminate again, so the
                         // delegate must accept being called more than once.
                         if (!self->terminated_) self->delegate_->willTerminate();
                     }),
                     this);
    g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer p) {
                         auto* self = static_cast<GtkShell*>(p);
                         self->terminated_ = true;
                         // Without an activation the delegate never launched, and there is no work
                         // to end.
                         if (self->launched_) self->delegate_->willTerminate();
                     }),
                     this);
    const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
    delegate_ = nullptr;
    return status;
}

void GtkShell::terminate() {
    // Ends the main loop despite the hold taken at startup; the shutdown signal then runs before
    // run() returns.
    g_application_quit(G_APPLICATION(app_.get()));
}

}  // namespace velumo
