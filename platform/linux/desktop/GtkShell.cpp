/*
 * Joins a GtkApplication to an ApplicationDelegate: the application's signals, menu items, D-Bus
 * actions and forwarded command lines end as calls on the delegate. run() connects the handlers
 * and then blocks in GLib's loop; startup builds the menu and the outside actions, and after it
 * activations, command lines and actions may come in varying order. launched_ is the state they
 * share: texts, notes and the request for today go through launch() first, so didFinishLaunching
 * has been called before they arrive. terminate() only asks the loop to quit, and the shutdown
 * handler then tells the delegate.
 */
#include "platform/linux/desktop/GtkShell.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <string>

namespace velumo {
namespace {

// One for each menu item, owned by the closure of its signal. It holds the address of the shell's
// delegate_ field, not its value, so an activation after run() has cleared the field reads null
// and does nothing.
struct ActionData {
    GtkShell* shell;
    ApplicationDelegate** delegate;
    std::string action;
};

}  // namespace

GtkShell::GtkShell(const char* applicationId, std::vector<std::string> arguments)
    : app_(gtk_application_new(applicationId, G_APPLICATION_HANDLES_COMMAND_LINE)),
      arguments_(std::move(arguments)) {
    // Lets the session manager end the program at logout, which runs the shutdown work.
    g_object_set(app_.get(), "register-session", TRUE, nullptr);
}

GtkShell::~GtkShell() = default;

void GtkShell::installMenu(const std::vector<Submenu>& menu) {
    GMenu* bar = g_menu_new();
    for (const auto& sub : menu) {
        GMenu* section = g_menu_new();
        for (const auto& item : sub.items) {
            // An action is stored under its bare name but addressed through the application's
            // "app" group: "hoy" goes into the map as "hoy", while the menu and the accelerator
            // name it "app.hoy".
            const std::string detailed = "app." + item.action;
            g_menu_append(section, item.title.c_str(), detailed.c_str());

            GSimpleAction* action = g_simple_action_new(item.action.c_str(), nullptr);
            auto* data = new ActionData{this, &delegate_, item.action};
            // The closure takes over data: its destroy notifier deletes it once the handler is
            // gone with the action, so nothing else may free it.
            g_signal_connect_data(
                action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                    auto* d = static_cast<ActionData*>(p);
                    if (*d->delegate) (*d->delegate)->menuItemChosen(d->action);
                }),
                data, [](gpointer p, GClosure*) { delete static_cast<ActionData*>(p); },
                GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action));
            // The map keeps a reference of its own, so the one from creation is given back. The
            // same holds below for section, which bar keeps, and for bar, which the application
            // keeps.
            g_object_unref(action);
            if (item.key) {
                // An 'n' becomes "<Primary>n", which GTK takes as Ctrl+N on Linux.
                const std::string accel =
                    std::string("<Primary>") +
                    gdk_keyval_name(gdk_unicode_to_keyval(guint32(*item.key)));
                const char* accels[] = {accel.c_str(), nullptr};
                gtk_application_set_accels_for_action(app_.get(), detailed.c_str(), accels);
            }
        }
        g_menu_append_submenu(bar, sub.title.c_str(), G_MENU_MODEL(section));
        g_object_unref(section);
    }
    gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar));
    g_object_unref(bar);
}

void GtkShell::launch() {
    if (launched_) return;
    // Set before the delegate is called, so that a launch() reached from inside didFinishLaunching
    // returns at once instead of launching twice.
    launched_ = true;
    delegate_->didFinishLaunching();
}

// Runs after installMenu on the same action map, where a later action replaces one of the same
// name: a menu item with the action "nota" would end up triggering this one.
void GtkShell::installOutsideActions() {
    // "apuntar" (a text) and "nota" (title and body), for desktop automation over D-Bus:
    // `gapplication action org.velumo.Velumo apuntar "'Comprar pan'"`.
    GSimpleAction* text = g_simple_action_new("apuntar", G_VARIANT_TYPE_STRING);
    g_signal_connect(text, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* v, gpointer p) {
                         auto* self = static_cast<GtkShell*>(p);
                         if (!self->delegate_) return;
                         self->launch();
                         self->delegate_->textArrived(g_variant_get_string(v, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(text));
    g_object_unref(text);
    // The declared type lets the handler unpack without checking: GSimpleAction refuses an
    // activation whose parameter is not a pair of strings.
    GSimpleAction* note = g_simple_action_new("nota", G_VARIANT_TYPE("(ss)"));
    g_signal_connect(note, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* v, gpointer p) {
                         auto* self = static_cast<GtkShell*>(p);
                         if (!self->delegate_) return;
                         const char* title = nullptr;
                         const char* body = nullptr;
                         // "&s" borrows both strings from v without copying them, so nothing is
                         // freed here and the pointers hold only as long as v does.
                         g_variant_get(v, "(&s&s)", &title, &body);
                         self->launch();
                         self->delegate_->noteArrived(std::string(title), body);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(note));
    g_object_unref(note);
}

// Runs in the first instance, also for a command typed while it is already running: what is
// printed on line reaches the caller's terminal, and the number returned becomes the caller's exit
// status, 0 for a known command and 2 after the usage text.
int GtkShell::commandLine(GApplicationCommandLine* line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    // Leaves out the program's name. With argc 0 both ends are argv itself, so the list is empty
    // rather than starting past its end.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    g_strfreev(argv);
    if (args.empty()) {
        g_application_activate(G_APPLICATION(app_.get()));
        return 0;
    }
    const std::string& command = args[0];
    if (command == "apuntar") {
        launch();
        // No text differs from an empty one: `velumo apuntar` passes nullopt, while `velumo
        // apuntar ""` passes an empty string.
        if (args.size() < 2) {
            delegate_->textArrived(std::nullopt);
            return 0;
        }
        // Several words without quotes are one text, as the shell split them.
        std::string text = args[1];
        for (size_t i = 2; i < args.size(); ++i) text += " " + args[i];
        delegate_->textArrived(std::move(text));
        g_application_command_line_print(line, "Apuntado en Velumo.\n");
        return 0;
    }
    if (command == "capturar" && args.size() == 1) {
        // Run by a key of the desktop: the front window is still the one the person reads. Not
        // running yet, there is no page to save into: Velumo only opens.
        if (!launched_) {
            g_application_activate(G_APPLICATION(app_.get()));
            g_application_command_line_printerr(
                line,
                "Velumo no estaba abierto; ahora sí: pulsa otra vez la tecla para guardar.\n");
            return 0;  // this process goes on as Velumo
        }
        delegate_->captureArrived();
        return 0;
    }
    if (command == "hoy" && args.size() == 1) {
        launch();
        delegate_->todayRequested();
        return 0;
    }
    // The limit counts the command itself. `nota Compra "pan y leche"` has 3 words and passes
    // title and body; `nota Compra pan y leche` has 5 and falls through to the usage text, as an
    // unquoted body is not joined the way apuntar joins its words.
    if (command == "nota" && args.size() <= 3) {
        launch();
        if (args.size() < 2) {
            delegate_->noteArrived(std::nullopt, "");
            return 0;
        }
        const std::string id = delegate_->noteArrived(args[1], args.size() > 2 ? args[2] : "");
        g_application_command_line_print(line, "%s\n", id.c_str());
        return 0;
    }
    g_application_command_line_printerr(
        line, "Uso: velumo [apuntar [TEXTO] | nota [TÍTULO [CUERPO]] | hoy | capturar]\n");
    return 2;
}

// Returns only once the application has quit. The delegate and the menu are kept as plain
// pointers, so both must live until then.
int GtkShell::run(ApplicationDelegate& delegate, const std::vector<Submenu>& menu) {
    delegate_ = &delegate;
    menu_ = &menu;
    auto* app = app_.get();

    g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication* a, gpointer p) {
                         auto* self = static_cast<GtkShell*>(p);
                         self->delegate_->willFinishLaunching();
                         // Menus and dialogs, and the pages' "sistema" theme, as the desktop.
                         self->colors_.follow();
                         self->installMenu(*self->menu_);
                         self->installOutsideActions();
                         // Closing the main window only hides it: keep running until quit.
                         g_application_hold(a);
                         // GLib calls this from the main loop and not inside the signal handler,
                         // so terminate() is free to use GLib. Keeping the source matters: with it
                         // removed, a second SIGTERM would meet the default action and kill the
                         // process in the middle of its shutdown work.
                         auto quit = +[](gpointer s) -> gboolean {
                             static_cast<GtkShell*>(s)->terminate();
                             return G_SOURCE_CONTINUE;
                         };
                         g_unix_signal_add(SIGTERM, quit, self);
                         g_unix_signal_add(SIGINT, quit, self);
                         g_unix_signal_add(SIGHUP, quit, self);
                     }),
                     this);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                         auto* self = static_cast<GtkShell*>(p);
                         if (!self->launched_)
                             self->launch();
                         else
                             self->delegate_->handleReopen();
                     }),
                     this);
    g_signal_connect(app, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer p) {
                         return static_cast<GtkShell*>(p)->commandLine(line);
                     }),
                     this);
    g_signal_connect(app, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer p) {
                         // The session is ending: save now, the process may not get further.
                         auto* self = static_cast<GtkShell*>(p);
                         // terminated_ stays unset here, so a shutdown that follows calls
                         // willTerminate once more; the delegate's work has to bear being
                         // repeated.
                         if (!self->terminated_) self->delegate_->willTerminate();
                     }),
                     this);
    g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer p) {
                         auto* self = static_cast<GtkShell*>(p);
                         self->terminated_ = true;
                         // If the program quits before its first launch, didFinishLaunching was
                         // never called, and willTerminate is left out too.
                         if (self->launched_) self->delegate_->willTerminate();
                     }),
                     this);
    // The pointers lead into arguments_, which must not change during the run. The closing null is
    // not counted: for `velumo hoy` the vector holds 3 pointers and argc is 2.
    std::vector<char*> argv;
    for (auto& a : arguments_) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(app), int(argv.size() - 1), argv.data());
    delegate_ = nullptr;
    return status;
}

void GtkShell::terminate() {
    g_application_quit(G_APPLICATION(app_.get()));
}

}  // namespace velumo
