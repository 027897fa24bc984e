/*
 * Gives the program one capture key, Control-Alt-C, by an X11 key grab, the desktop portal or a
 * custom shortcut in GNOME's settings. registerCaptureKey() starts the chain and later steps run
 * in D-Bus callbacks, so the outcome may arrive after it has returned. Outcomes go through set(),
 * which stores the state and tells the listener. The grab and the portal report a press through
 * pressed(), while GNOME's shortcut starts the program with an argument. The destructor cancels or
 * disconnects the D-Bus and settings callbacks that hold a pointer to the object.
 */
#include "platform/linux/desktop/GlobalHotKey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velumo {

namespace {

using Route = CaptureKeyState::Route;
using Problem = CaptureKeyState::Problem;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomKey = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kBinding = "<Control><Alt>c";

// The key with Control and Alt, alone and with Caps Lock, Num Lock or both.
constexpr unsigned kModifiers = ControlMask | Mod1Mask;
// X matches a grab's modifiers exactly, and the locks count as modifiers. Without the other three
// combinations the key would go dead as soon as Caps Lock or Num Lock was on.
constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

GdkFilterReturn keyFilter(GdkXEvent* xevent, GdkEvent*, gpointer p) {
    auto* self = static_cast<GlobalHotKey*>(p);
    const auto* e = static_cast<XEvent*>(xevent);
    // XEvent is a union, so the type is checked before the key fields are read. Everything else
    // continues on its normal way through GDK.
    if (e->type != KeyPress || !self->isCaptureKey(e->xkey.keycode, e->xkey.state))
        return GDK_FILTER_CONTINUE;
    // After the key's own handling: the capture may open a menu, which grabs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer q) {
            static_cast<GlobalHotKey*>(q)->pressed();
            return G_SOURCE_REMOVE;
        },
        self, nullptr);
    // The event ends here, so GTK does not handle the key a second time.
    return GDK_FILTER_REMOVE;
}

void logFailure(const char* why) {
    std::fprintf(stderr, "velumo: la tecla Control-Alt-C no está disponible (%s)\n", why);
}

bool waylandSession() {
    const char* session = g_getenv("XDG_SESSION_TYPE");
    // Either sign is enough, and WAYLAND_DISPLAY counts even when it is set to an empty value.
    return g_getenv("WAYLAND_DISPLAY") || (session && g_str_equal(session, "wayland"));
}

// The variable is a list separated by colons, so "ubuntu:GNOME" counts as GNOME. Whole names are
// compared without regard to case; a longer name that merely begins with GNOME does not match.
bool gnomeDesktop() {
    const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
    if (!desktops) return false;
    gchar** names = g_strsplit(desktops, ":", -1);
    bool gnome = false;
    for (gchar** n = names; *n; ++n) gnome = gnome || g_ascii_strcasecmp(*n, "GNOME") == 0;
    g_strfreev(names);
    return gnome;
}

bool schemaInstalled(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (schema) g_settings_schema_unref(schema);
    return schema != nullptr;
}

std::vector<std::string> strings(GSettings* s, const char* key) {
    gchar** values = g_settings_get_strv(s, key);
    std::vector<std::string> out(values, values + g_strv_length(values));
    g_strfreev(values);
    return out;
}

// The array borrows the strings of `values` and ends in null, as GSettings expects. An empty
// vector therefore writes an empty list.
void setStrings(GSettings* s, const char* key, const std::vector<std::string>& values) {
    std::vector<const char*> v;
    for (const auto& value : values) v.push_back(value.c_str());
    v.push_back(nullptr);
    g_settings_set_strv(s, key, v.data());
}

// "<Control><Alt>c" as "Control+Alt+C"; empty for an empty or unreadable binding.
std::string keysText(const std::string& accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    // Key 0 means that nothing could be parsed; tryDesktopShortcut() relies on the empty text to
    // recognise a shortcut without a binding.
    if (!key) return "";
    std::string text;
    if (mods & GDK_CONTROL_MASK) text += "Control+";
    if (mods & GDK_MOD1_MASK) text += "Alt+";
    if (mods & GDK_SHIFT_MASK) text += "Mayúsculas+";
    // Super may be reported under either mask, so both are tested together and the word appears
    // once.
    if (mods & (GDK_SUPER_MASK | GDK_MOD4_MASK)) text += "Super+";
    const guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_upper(key));
    // Printable keys are shown as their capital letter: c becomes U+0043, "C". Space is exactly
    // 0x20 and F5 has no character, so both fall through to their key names, "space" and "F5".
    if (c > 0x20) {
        // g_unichar_to_utf8() writes no terminator; it needs at most 6 bytes, and the zeroed rest
        // of the array ends the string.
        char utf8[8] = {};
        g_unichar_to_utf8(c, utf8);
        text += utf8;
    } else if (const char* name = gdk_keyval_name(key)) {
        text += name;
    }
    return text;
}

}  // namespace

GlobalHotKey::GlobalHotKey(std::string program) : program_(std::move(program)) {}

bool GlobalHotKey::isCaptureKey(unsigned keycode, unsigned state) const {
    // Masks out the locks before comparing. Control is 4 and Alt 8, so kModifiers is 12: a state
    // of 30, with Caps Lock (2) and Num Lock (16) on, gives 12 and matches, while Control alone
    // gives 4 and does not.
    return keycode == keycode_ && (state & kModifiers) == kModifiers;
}

GlobalHotKey::~GlobalHotKey() {
    // Calls still under way finish as cancelled, and their callbacks return on that error before
    // they touch this object.
    g_cancellable_cancel(cancel_.get());
    // Undoes the grabs just when grabOnX11() completed; it cleans up after its own failures.
    if (x11_) {
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_X11_DISPLAY(display)) {
            Display* x = GDK_DISPLAY_XDISPLAY(display);
            for (unsigned lock : kLocks)
                XUngrabKey(x, keycode_, kModifiers | lock, DefaultRootWindow(x));
            gdk_window_remove_filter(gdk_get_default_root_window(), keyFilter, this);
        }
    }
    if (bus_) {
        // The subscriptions carry a pointer to this object, so they must go before it does.
        // Removing those in responses_ also frees their Pending data.
        if (activated_) g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
        for (guint id : responses_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    }
    // Other holders could keep the settings object alive, so the handler is removed explicitly.
    if (watch_) g_signal_handler_disconnect(mediaKeys_.get(), watch_);
}

void GlobalHotKey::set(CaptureKeyState state) {
    state_ = std::move(state);
    if (changed_) changed_(state_);
}

// On Wayland the X11 grab is skipped, since it would not see keys typed into native windows. On
// X11 a failed grab still goes on to the portal.
void GlobalHotKey::registerCaptureKey(std::function<void()> pressed,
                                      std::function<void(const CaptureKeyState&)> changed) {
    pressed_ = std::move(pressed);
    changed_ = std::move(changed);
    if (!waylandSession()) {
        if (grabOnX11()) return set({.route = Route::x11, .keys = "Control+Alt+C"});
        logFailure("otro programa la usa");
    }
    tryPortal();
}

bool GlobalHotKey::grabOnX11() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The grab works on a physical key, so the keysym is translated once and the code kept for the
    // filter and the ungrab. A keyboard layout without the letter gives 0, and the grab is given
    // up.
    keycode_ = XKeysymToKeycode(x, XK_c);
    if (!keycode_) return false;
    // A grab that another client already holds comes back as an X error, which would otherwise end
    // the process.
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLocks)
        XGrabKey(x, int(keycode_), kModifiers | lock, DefaultRootWindow(x), False, GrabModeAsync,
                 GrabModeAsync);
    // Popping the trap waits for the server, so errors of all four grabs are known here. Some may
    // have succeeded, and leaving those would take the key in some lock states but not in others;
    // hence all are released.
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        for (unsigned lock : kLocks)
            XUngrabKey(x, keycode_, kModifiers | lock, DefaultRootWindow(x));
        return false;
    }
    x11_ = true;
    gdk_window_add_filter(gdk_get_default_root_window(), keyFilter, this);
    return true;
}

void GlobalHotKey::tryPortal() {
    // Without a session bus there is no portal, and the chain moves on to the desktop shortcut.
    bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) return tryDesktopShortcut();
    // The portal has global shortcuts when it has the interface (GNOME 43's has not).
    g_dbus_connection_call(
        bus_.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        10000, cancel_.get(),
        [](GObject* source, GAsyncResult* result, gpointer p) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) g_variant_unref(reply);
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            // A cancelled call means that the object is being destroyed, so `p` must not be used
            // beyond this point.
            if (cancelled) return;
            auto* self = static_cast<GlobalHotKey*>(p);
            // Here `reply` is just a sign of success; its contents were released above and the
            // version number is not looked at.
            if (reply)
                self->bindThroughPortal();
            else
                self->tryDesktopShortcut();
        },
        this);
}

// Calls a portal method whose real answer comes later as a signal. `token` must equal the
// "handle_token" inside `parameters`, because it is the last part of the path that is listened to.
// `answered` receives the portal's code, 0 for success, and the results, which are borrowed for
// the duration of the call.
void GlobalHotKey::portalRequest(const char* method, GVariant* parameters, const std::string& token,
                                 std::function<void(guint32, GVariant*)> answered) {
    // The answer comes as a Response signal on the request object, whose path the token fixes.
    std::string sender = g_dbus_connection_get_unique_name(bus_.get()) + 1;
    // The connection name ":1.42" loses its colon and becomes "1_42", so the token "velumo_sesion"
    // gives /org/freedesktop/portal/desktop/request/1_42/velumo_sesion.
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    struct Pending {
        GlobalHotKey* self;
        guint id = 0;
        std::function<void(guint32, GVariant*)> answered;
    };
    // Owned by the subscription, which frees it when it goes.
    auto* pending = std::make_unique<Pending>(Pending{this, 0, std::move(answered)}).release();
    // Subscribed before the method is called, so that a quick answer cannot be missed.
    pending->id = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection* bus, const char*, const char*, const char*, const char*, GVariant* v,
           gpointer p) {
            auto* q = static_cast<Pending*>(p);
            if (!g_variant_is_of_type(v, G_VARIANT_TYPE("(ua{sv})"))) return;
            guint32 code = 2;
            GVariant* results = nullptr;
            g_variant_get(v, "(u@a{sv})", &code, &results);
            auto& ids = q->self->responses_;
            // Taken off the list before the answer runs: this callback unsubscribes the ID itself,
            // and the destructor must not do it again.
            ids.erase(std::remove(ids.begin(), ids.end(), q->id), ids.end());
            const guint id = q->id;
            q->answered(code, results);
            g_variant_unref(results);
            g_dbus_connection_signal_unsubscribe(bus, id);  // frees `q` later
        },
        pending,
        [](gpointer p) { const std::unique_ptr<Pending> owned(static_cast<Pending*>(p)); });
    responses_.push_back(pending->id);
    g_dbus_connection_call(
        bus_.get(), kPortal, kPortalPath, kShortcuts, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
        [](GObject* source, GAsyncResult* result, gpointer p) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // The direct reply just names the request object, whose path is already known, so its
            // contents are not needed.
            if (reply) g_variant_unref(reply);
            if (!error) return;
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (cancelled) return;
            // The method itself failed, so no answer is expected. The subscription stays in
            // responses_ until the destructor removes it.
            logFailure("el portal del escritorio no la acepta");
            static_cast<GlobalHotKey*>(p)->set(
                {.route = Route::none, .problem = Problem::portalRefused});
        },
        this);
}

// Two requests in sequence: the first creates a session, and its answer starts the second, which
// binds the shortcut to that session. A refusal at either step ends in portalRefused and does not
// go on to GNOME's shortcut.
void GlobalHotKey::bindThroughPortal() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The same text is passed to portalRequest() as the token; if the two differed, the answer
    // would arrive on a path nobody listens to.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string("velumo_sesion"));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("velumo"));
    portalRequest(
        "CreateSession", g_variant_new("(a{sv})", &options), "velumo_sesion",
        [this](guint32 code, GVariant* results) {
            GVariant* handle =
                code == 0 ? g_variant_lookup_value(results, "session_handle", nullptr) : nullptr;
            // A string by the portal's documentation, an object path in some versions.
            if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                           g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)))
                session_ = g_variant_get_string(handle, nullptr);
            if (handle) g_variant_unref(handle);
            // The handle goes into the next message as an object path, and building that message
            // with an invalid path would be a programming error in GLib. A failed request leaves
            // session_ empty and ends here as well.
            if (session_.empty() || !g_variant_is_object_path(session_.c_str())) {
                logFailure("el portal no dio una sesión");
                return set({.route = Route::none, .problem = Problem::portalRefused});
            }
            // Listening starts before the shortcut is bound, so a press right after the binding is
            // not lost.
            activated_ = g_dbus_connection_signal_subscribe(
                bus_.get(), nullptr, kShortcuts, "Activated", kPortalPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const char*, const char*, const char*, const char*,
                   GVariant* v, gpointer p) {
                    auto* self = static_cast<GlobalHotKey*>(p);
                    // Guards the two reads below, because asking for a child that does not exist
                    // is an error.
                    if (g_variant_n_children(v) < 2) return;
                    GVariant* session = g_variant_get_child_value(v, 0);
                    GVariant* id = g_variant_get_child_value(v, 1);
                    // The portal sends such signals from one common path, so the session and the
                    // shortcut's ID must both match. The types are checked first, because the
                    // strings may be read from values of those types alone.
                    const bool ours = g_variant_is_of_type(session, G_VARIANT_TYPE_OBJECT_PATH) &&
                                      g_variant_is_of_type(id, G_VARIANT_TYPE_STRING) &&
                                      self->session_ == g_variant_get_string(session, nullptr) &&
                                      g_str_equal(g_variant_get_string(id, nullptr), "guardar");
                    g_variant_unref(session);
                    g_variant_unref(id);
                    if (ours) self->pressed();
                },
                this, nullptr);
            GVariantBuilder shortcut;
            g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&shortcut, "{sv}", "description",
                                  g_variant_new_string("Guardar en Velumo"));
            // This is a wish; the desktop may assign another key, which is why the answer is
            // searched for the real one.
            g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                                  g_variant_new_string("CTRL+ALT+c"));
            GVariantBuilder shortcuts;
            g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
            g_variant_builder_add(&shortcuts, "(s@a{sv})", "guardar",
                                  g_variant_builder_end(&shortcut));
            GVariantBuilder bind;
            g_variant_builder_init(&bind, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&bind, "{sv}", "handle_token",
                                  g_variant_new_string("velumo_atajo"));
            portalRequest(
                "BindShortcuts",
                g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &bind),
                "velumo_atajo", [this](guint32 code, GVariant* results) {
                    // Any code other than 0 means that the request was cancelled or ended in
                    // another way, and no shortcut is bound.
                    if (code != 0) {
                        logFailure("el escritorio no aceptó el atajo");
                        return set({.route = Route::none, .problem = Problem::portalRefused});
                    }
                    // The trigger the desktop (or the person) gave it.
                    std::string keys;
                    GVariant* bound =
                        g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
                    // An answer without a list skips the loop: the portal route still counts as
                    // active, with `keys` empty.
                    for (gsize i = 0; bound && i < g_variant_n_children(bound); ++i) {
                        const char* id = nullptr;
                        GVariant* props = nullptr;
                        g_variant_get_child(bound, i, "(&s@a{sv})", &id, &props);
                        const char* trigger = nullptr;
                        // The trigger text is borrowed from `props`, so it is copied into `keys`
                        // before `props` is released below.
                        if (g_str_equal(id, "guardar") &&
                            g_variant_lookup(props, "trigger_description", "&s", &trigger) &&
                            trigger)
                            keys = trigger;
                        g_variant_unref(props);
                    }
                    if (bound) g_variant_unref(bound);
                    set({.route = Route::portal, .keys = keys});
                });
        });
}

// Reports what GNOME's settings hold now and writes nothing. It runs at the end of the chain, when
// the watched list changes and after setDesktopShortcut(), so it must be repeatable.
void GlobalHotKey::tryDesktopShortcut() {
    // On X11 the key was taken: GNOME's shortcut would need the same grab.
    if (!waylandSession()) return set({.route = Route::none, .problem = Problem::taken});
    if (!gnomeDesktop() || !schemaInstalled(kMediaKeys) || !schemaInstalled(kCustomKey)) {
        logFailure("el escritorio no ofrece atajos globales");
        return set({.route = Route::none, .problem = Problem::noRoute});
    }
    // Made once, so repeated calls do not connect the handler again.
    if (!mediaKeys_) {
        mediaKeys_ = GObjectPtr<GSettings>(g_settings_new(kMediaKeys));
        // The person may remove or change it in GNOME's settings.
        watch_ = g_signal_connect(mediaKeys_.get(), "changed::custom-keybindings",
                                  G_CALLBACK(+[](GSettings*, const char*, gpointer p) {
                                      static_cast<GlobalHotKey*>(p)->tryDesktopShortcut();
                                  }),
                                  this);
    }
    // Reading after connecting matters: GSettings reports changes of a key reliably once it has
    // been read with a handler in place.
    const auto paths = strings(mediaKeys_.get(), "custom-keybindings");
    // A path that is not listed means that the shortcut is not set up, whatever values may lie
    // under it. It is offered, and desktopPossible lets setDesktopShortcut() act.
    if (std::find(paths.begin(), paths.end(), kShortcutPath) == paths.end())
        return set(
            {.route = Route::none, .problem = Problem::desktopOffered, .desktopPossible = true});
    const GObjectPtr<GSettings> ours(g_settings_new_with_path(kCustomKey, kShortcutPath));
    gchar* binding = g_settings_get_string(ours.get(), "binding");
    // An entry can be listed without a usable binding: "" gives no keys and is offered again,
    // while "<Control><Alt>c" gives "Control+Alt+C" and the desktop route.
    const std::string keys = keysText(binding);
    g_free(binding);
    set({.route = keys.empty() ? Route::none : Route::desktop,
         .problem = keys.empty() ? Problem::desktopOffered : Problem::none,
         .keys = keys,
         .desktopPossible = true});
}

void GlobalHotKey::setDesktopShortcut(bool on) {
    // Does nothing until tryDesktopShortcut() has found GNOME's settings usable and opened them.
    if (!state_.desktopPossible || !mediaKeys_) return;
    auto paths = strings(mediaKeys_.get(), "custom-keybindings");
    // The path is removed in both cases, so switching on twice leaves one entry and switching off
    // leaves the person's other shortcuts as they were.
    paths.erase(std::remove(paths.begin(), paths.end(), kShortcutPath), paths.end());
    const GObjectPtr<GSettings> ours(g_settings_new_with_path(kCustomKey, kShortcutPath));
    if (on) {
        // GNOME parses the command as a shell would, so the path is quoted: /opt/my app/velumo
        // becomes '/opt/my app/velumo' capturar.
        gchar* program = g_shell_quote(program_.c_str());
        const std::string command = std::string(program) + " capturar";
        g_free(program);
        g_settings_set_string(ours.get(), "name", "Guardar en Velumo");
        g_settings_set_string(ours.get(), "command", command.c_str());
        g_settings_set_string(ours.get(), "binding", kBinding);
        paths.push_back(kShortcutPath);
    } else {
        // Resetting clears the stored values, so a later listing of the path does not revive an
        // old command.
        for (const char* key : {"name", "command", "binding"}) g_settings_reset(ours.get(), key);
    }
    // The list last: GNOME reads the shortcut when its path appears.
    setStrings(mediaKeys_.get(), "custom-keybindings", paths);
    // Waits until the changes are stored, so they are not lost if the process ends soon after.
    g_settings_sync();
    // The state is read back from the settings instead of being assumed, and the listener is told.
    tryDesktopShortcut();
}

}  // namespace velumo
