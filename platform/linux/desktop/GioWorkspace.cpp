/*
 * Opens, reveals, previews and trashes files through the desktop, and brings a process's window
 * forward. Opening and revealing are asynchronous and return before the outcome is known; their
 * heap data passes to the callback, which frees it. The other methods answer directly.
 * activateProcess() uses libwnck, whose handle is made on first use and released in the
 * destructor.
 */
#include "platform/linux/desktop/GioWorkspace.h"

#define WNCK_I_KNOW_THIS_IS_UNSTABLE
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <libwnck/libwnck.h>

#include <memory>

#include "core/Url.h"

namespace velumo {

void GioWorkspace::openURL(const std::string& url) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

// Asks the file manager to show the file selected in its folder. Without a session bus, or when
// the call fails, the folder is opened instead and nothing is selected.
void GioWorkspace::revealFile(const std::filesystem::path& file) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const std::string folderURI = url::fromPath(file.parent_path());
    if (!bus) {
        openURL(folderURI);
        return;
    }
    const std::string fileURI = url::fromPath(file);
    // The "^as" format reads a C array up to its null entry, so the terminator is required. The
    // strings are copied into the message and need not outlive this method.
    const char* uris[] = {fileURI.c_str(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owns the folder's address, which is needed if the call fails; on success it is freed
            // unused.
            std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            g_error_free(error);
            // No file manager answers: open the folder instead.
            g_app_info_launch_default_for_uri_async(folder->c_str(), nullptr, nullptr, nullptr,
                                                    nullptr);
        },
        new std::string(folderURI));
    // Drops this method's own reference; the pending call holds the connection for as long as it
    // needs it.
    g_object_unref(bus);
}

GioWorkspace::~GioWorkspace() {
    if (wnck_) g_object_unref(wnck_);
}

void GioWorkspace::openFile(const std::filesystem::path& file, std::function<void(bool)> done) {
    using Done = std::function<void(bool)>;
    g_app_info_launch_default_for_uri_async(
        url::fromPath(file).c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            const gboolean opened = g_app_info_launch_default_for_uri_finish(result, nullptr);
            // The callback is optional, and calling an empty std::function would throw. `opened`
            // tells whether the launch worked, not whether the application could read the file.
            if (*done) (*done)(opened);
        },
        new Done(std::move(done)));
}

bool GioWorkspace::openWithDefaultFor(const std::string& uri, const std::string& contentType) {
    GAppInfo* app = g_app_info_get_default_for_type(contentType.c_str(), FALSE);
    if (!app) return false;
    // A list of one element on the stack, enough because the launch call just reads it; it must
    // not be passed to g_list_free().
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    const gboolean started = g_app_info_launch_uris(app, &uris, nullptr, nullptr);
    g_object_unref(app);
    return started;
}

// Returns the process ID of the previewer, or nothing if it is not installed or does not start.
std::optional<int> GioWorkspace::startPreview(const std::filesystem::path& file) {
    // GNOME's previewer (sushi); without it the caller opens the file normally.
    char* program = g_find_program_in_path("sushi");
    if (!program) return std::nullopt;
    const std::string path = file.string();
    char* argv[] = {program, const_cast<char*>(path.c_str()), nullptr};
    GPid pid = 0;
    // The child must not be reaped by GLib here, since that would leave no process ID to return
    // and to watch.
    const gboolean started =
        g_spawn_async(nullptr, argv, nullptr,
                      GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                  G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &pid, nullptr);
    g_free(program);
    if (!started) return std::nullopt;
    // The watch collects the child's exit status from the main loop; without it, each closed
    // preview would remain as a zombie process.
    g_child_watch_add(
        pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    return int(pid);
}

void GioWorkspace::activateProcess(int pid) {
    // The pager client type tells the window manager that the activation comes from the user's
    // choice, which it is readier to honour than a request from an ordinary application.
    if (!wnck_) wnck_ = wnck_handle_new(WNCK_CLIENT_TYPE_PAGER);
    WnckScreen* screen = wnck_handle_get_default_screen(static_cast<WnckHandle*>(wnck_));
    if (!screen) return;
    // Loads the current window list, since a new handle has not yet received any events.
    wnck_screen_force_update(screen);
    for (GList* l = wnck_screen_get_windows(screen); l; l = l->next) {
        auto* window = WNCK_WINDOW(l->data);
        // The first window of the process is activated and the search ends. If no window states
        // that ID, nothing happens.
        if (wnck_window_get_pid(window) == pid) {
            wnck_window_activate(window, GDK_CURRENT_TIME);
            return;
        }
    }
}

bool GioWorkspace::trash(const std::filesystem::path& file) {
    GFile* f = g_file_new_for_path(file.c_str());
    // Fails where the file system has no trash, for example; the file then stays where it was and
    // the caller gets false.
    const gboolean ok = g_file_trash(f, nullptr, nullptr);
    g_object_unref(f);
    return ok;
}

}  // namespace velumo
