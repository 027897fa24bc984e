/*
 * Implements the clipboard, system sounds, start at login and the launcher's count badge, each as
 * a class independent of the others. Clipboard images arrive later through a callback, while the
 * other calls finish their part before returning. The login item keeps no state in memory:
 * setEnabled() writes or removes a file, and enabled() reads that same file.
 */
#include "platform/linux/desktop/DesktopServices.h"

#include <canberra-gtk.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>

#include "core/AtomicFile.h"
#include "core/XdgDirs.h"

namespace velumo {

// Returns at once; `done` runs later from the main loop with PNG bytes, or with nothing when the
// clipboard holds no image or encoding fails.
void DesktopClipboard::imagePNG(std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, GdkPixbuf* image, gpointer data) {
            // Takes back the callback allocated for the request, so it is freed on both ways out.
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            gchar* buffer = nullptr;
            gsize size = 0;
            if (!image ||
                !gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) {
                (*done)(std::nullopt);
                return;
            }
            std::string png(buffer, size);
            g_free(buffer);
            (*done)(std::move(png));
        },
        new Done(std::move(done)));
}

void DesktopClipboard::setText(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), gssize(text.size()));
    // A null target list offers all the formats for storing. This has to come before the store
    // call, which hands over just what was marked as storable.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    gtk_clipboard_store(clipboard);
}

CanberraSounds::CanberraSounds() {
    // If this fails, context_ stays null; play() then does nothing and the destructor has nothing
    // to destroy.
    ca_context_create(&context_);
}

CanberraSounds::~CanberraSounds() {
    if (context_) ca_context_destroy(context_);
}

std::string CanberraSounds::eventFor(const std::string& name) {
    // The classic system sound names, as the page knows them, to freedesktop theme events.
    static const std::map<std::string, std::string> kEvents = {
        {"Basso", "dialog-error"},
        {"Blow", "dialog-warning"},
        {"Bottle", "message"},
        {"Frog", "dialog-information"},
        {"Funk", "dialog-warning"},
        {"Glass", "complete"},
        {"Hero", "complete"},
        {"Morse", "message"},
        {"Ping", "message-new-instant"},
        {"Pop", "message"},
        {"Purr", "dialog-information"},
        {"Sosumi", "bell"},
        {"Submarine", "message-new-email"},
        {"Tink", "button-pressed"},
    };
    const auto it = kEvents.find(name);
    // "Glass" becomes "complete", while a name outside the table, such as "bell", is returned
    // unchanged.
    return it == kEvents.end() ? name : it->second;
}

void CanberraSounds::play(const std::string& name) {
    if (!context_ || name.empty()) return;
    // An unknown event plays nothing: libcanberra reports it and nothing is heard.
    ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventFor(name).c_str(),
                    CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
}

std::filesystem::path AutostartLoginItem::entryPath() {
    return xdg::configHome() / "autostart" / "velumo.desktop";
}

namespace {

// Quoting of an Exec argument in a desktop entry.
std::string quoteExec(const std::string& path) {
    // The quotes keep a path with spaces, such as /opt/my app/velumo, as one argument.
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Returns nothing on success and the error text on failure.
std::optional<std::string> AutostartLoginItem::setEnabled(bool enabled) {
    const auto path = entryPath();
    std::error_code ec;
    if (!enabled) {
        // Removing a file that does not exist is no error, so switching off twice succeeds.
        std::filesystem::remove(path, ec);
        if (ec) return ec.message();
        return std::nullopt;
    }
    // The entry records where the running program lies now. If the program is moved, it has to be
    // enabled again to renew the path.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ec.message();
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=Velumo\nComment=Tu agenda, tus notas y tus "
        "archivos\n"
        "Exec=" +
        quoteExec(exe.string()) + "\nIcon=velumo\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // The autostart folder may not exist yet in a new account; an existing one is no error.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return ec.message();
    if (auto error = atomicWrite(path, entry)) return error.message();
    return std::nullopt;
}

bool AutostartLoginItem::enabled() const {
    GKeyFile* file = g_key_file_new();
    bool on = false;
    // A missing or unreadable file counts as off.
    if (g_key_file_load_from_file(file, entryPath().c_str(), G_KEY_FILE_NONE, nullptr)) {
        GError* error = nullptr;
        const bool hidden = g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr);
        // An absent boolean also reads as false, so the key's presence is checked first: an entry
        // without this key is on, one with "false" is off. A value that cannot be parsed reads as
        // false and so counts as off too.
        const bool disabled =
            g_key_file_has_key(file, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr) &&
            !g_key_file_get_boolean(file, "Desktop Entry", "X-GNOME-Autostart-enabled", &error);
        if (error) g_error_free(error);
        on = !hidden && !disabled;
    }
    g_key_file_free(file);
    return on;
}

void UnityLauncherBadge::setCount(std::optional<long long> count) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Without a count the badge is sent as 0 and hidden, while a count of 0 is sent as 0 and
    // visible. The number is always sent as int64, the type chosen for the "count" property.
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&props, "{sv}", "count-visible",
                          g_variant_new_boolean(count.has_value()));
    // No destination is given, so the signal goes to whoever listens. Nothing reports back whether
    // a launcher showed it.
    g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/velumo",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", appURI_.c_str(), &props), nullptr);
    g_object_unref(bus);
}

}  // namespace velumo
