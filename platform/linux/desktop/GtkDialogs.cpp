/*
 * Builds GTK dialogs that return at once and deliver their answer later through a callback, from
 * the main loop. The message dialogs keep the callback in a heap copy tied to the "response"
 * signal, destroy the dialog on the first response and then call back. File and folder choosers
 * share runChooser, which collects the chosen paths, and `first` narrows them to a single optional
 * path. Each dialog takes the application's active window as its parent at the moment it is
 * opened.
 */
#include "platform/linux/desktop/GtkDialogs.h"

#include <memory>

namespace velumo {
namespace {

// Positive on purpose: GTK's own responses, such as the one for closing the window, are negative
// and so can't be mistaken for a button.
constexpr int kAccept = 1;
constexpr int kCancel = 2;

// Shows a message dialog without blocking the loop; `done` gets the response and the dialog.
GtkWidget* messageDialog(GtkWindow* parent, const std::string& message, bool withCancel) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Aceptar", kAccept);
    if (withCancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancelar", kCancel);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAccept);
    gtk_window_set_title(GTK_WINDOW(dialog), "");
    // Still hidden at this point: the callers connect their response handler first and then show
    // it.
    return dialog;
}

// Connects `f` to the dialog's response. The functor moves to the heap because the caller returns
// long before the answer; the closure's destroy notifier deletes it when the signal connection
// goes away. GLib holds the closure during a call, so `f` may destroy the dialog and still use its
// own captures afterwards.
template <class F>
void onResponse(GtkWidget* dialog, F f) {
    auto* fn = new F(std::move(f));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
            (*static_cast<F*>(p))(d, response);
        }),
        fn, [](gpointer p, GClosure*) { delete static_cast<F*>(p); }, GConnectFlags(0));
}

}  // namespace

// Null when the application has no window; the dialogs then open without a parent.
GtkWindow* GtkDialogs::parent() const {
    return gtk_application_get_active_window(app_);
}

void GtkDialogs::alert(const std::string& message, std::function<void()> done) {
    GtkWidget* dialog = messageDialog(parent(), message, false);
    // Any response ends the alert, Escape included. The dialog is destroyed before `done` runs, so
    // a callback that opens another dialog doesn't find this one still modal.
    onResponse(dialog, [done = std::move(done)](GtkDialog* d, int) {
        gtk_widget_destroy(GTK_WIDGET(d));
        done();
    });
    gtk_widget_show(dialog);
}

void GtkDialogs::confirm(const std::string& message, std::function<void(bool)> done) {
    GtkWidget* dialog = messageDialog(parent(), message, true);
    onResponse(dialog, [done = std::move(done)](GtkDialog* d, int response) {
        gtk_widget_destroy(GTK_WIDGET(d));
        // Only the accept button counts as yes; Cancel, Escape and closing the window all give
        // false.
        done(response == kAccept);
    });
    gtk_widget_show(dialog);
}

void GtkDialogs::prompt(const std::string& message, const std::string& defaultText,
                        std::function<void(std::optional<std::string>)> done) {
    GtkWidget* dialog = messageDialog(parent(), message, true);
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_size_request(entry, 320, 24);
    gtk_entry_set_text(GTK_ENTRY(entry), defaultText.c_str());
    // Enter in the entry triggers the default response, which messageDialog set to kAccept.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_end(GTK_BOX(area), entry, FALSE, FALSE, 0);
    // Showing the dialog does not show widgets added to it, so the entry needs its own call.
    gtk_widget_show(entry);
    gtk_widget_grab_focus(entry);
    onResponse(dialog, [done = std::move(done), entry](GtkDialog* d, int response) {
        std::optional<std::string> text;
        // The text must be copied before the dialog is destroyed, since the entry goes with it.
        // Accepting an empty entry gives an empty string, while cancelling gives nullopt.
        if (response == kAccept) text = gtk_entry_get_text(GTK_ENTRY(entry));
        gtk_widget_destroy(GTK_WIDGET(d));
        done(std::move(text));
    });
    gtk_widget_show(dialog);
}

namespace {

using Chosen = std::function<void(std::vector<std::string>)>;

// Native chooser (the desktop portal where there is one), modal to the main window; `done`
// receives the chosen paths, empty on cancel.
void runChooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                const std::string& acceptLabel, bool multiple, Chosen done,
                const std::function<void(GtkFileChooser*)>& configure = {}) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), parent, action, acceptLabel.c_str(), "Cancelar");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Runs before runChooser returns, so `configure` may capture the caller's locals by reference.
    if (configure) configure(GTK_FILE_CHOOSER(chooser));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer p) {
            std::vector<std::string> files;
            if (response == GTK_RESPONSE_ACCEPT) {
                // Both the list and its strings are handed over to the caller: each string is
                // freed after copying, then the list.
                GSList* list = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                for (GSList* l = list; l; l = l->next) {
                    files.emplace_back(static_cast<char*>(l->data));
                    g_free(l->data);
                }
                g_slist_free(list);
            }
            (*static_cast<Chosen*>(p))(std::move(files));
            // A native chooser is not a widget and no parent owns it: this drops the reference
            // from its creation, once the answer is delivered.
            g_object_unref(d);
        }),
        new Chosen(std::move(done)), [](gpointer p, GClosure*) { delete static_cast<Chosen*>(p); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Adapts a callback for one path to the list that runChooser delivers: an empty list (cancel)
// becomes nullopt, otherwise the front entry is passed on.
std::function<void(std::vector<std::string>)> first(
    std::function<void(std::optional<std::filesystem::path>)> done) {
    return [done = std::move(done)](std::vector<std::string> files) {
        done(files.empty() ? std::nullopt : std::optional<std::filesystem::path>(files.front()));
    };
}

}  // namespace

void GtkDialogs::openFiles(bool multiple, const std::string& acceptLabel,
                           std::function<void(std::vector<std::string>)> done) {
    runChooser(parent(), GTK_FILE_CHOOSER_ACTION_OPEN, "Abrir", acceptLabel, multiple,
               std::move(done));
}

void GtkDialogs::chooseFolder(const std::string& message, const std::string& acceptLabel,
                              std::function<void(std::optional<std::filesystem::path>)> done) {
    runChooser(parent(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, message, acceptLabel, false,
               first(std::move(done)),
               [](GtkFileChooser* c) { gtk_file_chooser_set_create_folders(c, TRUE); });
}

void GtkDialogs::saveFile(const std::string& name, const std::string& filterPattern,
                          std::function<void(std::optional<std::filesystem::path>)> done) {
    runChooser(parent(), GTK_FILE_CHOOSER_ACTION_SAVE, "Guardar", "Guardar", false,
               first(std::move(done)), [&](GtkFileChooser* c) {
                   gtk_file_chooser_set_current_name(c, name.c_str());
                   // GTK asks before an existing file is chosen, so `done` receives a path whose
                   // replacement was already confirmed.
                   gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
                   if (!filterPattern.empty()) {
                       GtkFileFilter* filter = gtk_file_filter_new();
                       gtk_file_filter_add_pattern(filter, filterPattern.c_str());
                       // The new filter has a floating reference that the chooser takes over, so
                       // there is nothing to release here.
                       gtk_file_chooser_set_filter(c, filter);
                   }
               });
}

void GtkDialogs::showError(const std::string& message, const std::string& detail) {
    GtkWidget* dialog = gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Aceptar", kAccept);
    // There is no callback to run, so the response destroys the dialog directly.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void GtkDialogs::ask(const std::string& title, const std::string& message,
                     const std::string& informative, const std::vector<std::string>& buttons,
                     std::function<void(size_t)> done) {
    GtkWidget* dialog = gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 informative.c_str());
    // Never empty, which keeps `count - 1` below from wrapping around.
    const std::vector<std::string> shown =
        buttons.empty() ? std::vector<std::string>{"Aceptar"} : buttons;
    // GTK lays buttons out left to right: the default, first in the list, goes last (rightmost).
    for (size_t i = shown.size(); i-- > 0;)
        gtk_dialog_add_button(GTK_DIALOG(dialog), shown[i].c_str(), int(i) + 1);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    onResponse(dialog, [done = std::move(done), count = shown.size()](GtkDialog* d, int response) {
        gtk_widget_destroy(GTK_WIDGET(d));
        // Closed with Escape or the window's button: the last one ("Más tarde").
        done(response >= 1 && size_t(response) <= count ? size_t(response - 1) : count - 1);
    });
    gtk_widget_show(dialog);
}

}  // namespace velumo
