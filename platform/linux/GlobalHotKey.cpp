/*
 * Registers one desktop-wide shortcut and calls a stored callback when it is pressed.
 * registerCaptureKey picks one of two routes from the session's environment: a key grab on the X11
 * root window, whose events pass through keyFilter, or a chain of asynchronous portal requests
 * over D-Bus. In the portal route each step starts from the answer to the one before, so
 * registration is still under way when the call returns. The destructor undoes whichever route got
 * through.
 */
#include "platform/linux/GlobalHotKey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <memory>

namespace velumo {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The key with Control and Alt, alone and with Caps Lock, Num Lock or both.
constexpr unsigned kModifiers = ControlMask | Mod1Mask;
// X matches a grab's modifiers exactly, so each combination of locks needs its own grab: with Num
// Lock on, Control-Alt-C arrives with Mod2Mask set and a grab without it would not fire.
constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

GdkFilterReturn keyFilter(GdkXEvent* xevent, GdkEvent*, gpointer p);

void logFailure(const char* why) {
    std::fprintf(stderr, "velumo: no se ha podido registrar la tecla Control-Alt-C (%s)\n", why);
}

}  // namespace

namespace {

// Sees the events GDK receives before GDK translates them. Others pass on untouched; the capture
// key is removed, so no widget handles it as well.
GdkFilterReturn keyFilter(GdkXEvent* xevent, GdkEvent*, gpointer p) {
    auto* self = static_cast<GlobalHotKey*>(p);
    const auto* e = static_cast<XEvent*>(xevent);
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
    return GDK_FILTER_REMOVE;
}

}  // namespace

bool GlobalHotKey::isCaptureKey(unsigned keycode, unsigned state) const {
    // Only Control and Alt are tested, so the lock bits do not matter. With Control 4, Alt 8 and
    // Num Lock 16 the state is 28, and 28 & 12 is 12: a match. Control alone gives 4 & 12 = 4:
    // none.
    return keycode == keycode_ && (state & kModifiers) == kModifiers;
}

GlobalHotKey::~GlobalHotKey() {
    if (x11_) {
        GdkDisplay* display = gdk_display_get_default();
        // The display may already be closed when the object goes; then there is nothing left to
        // ungrab.
        if (display && GDK_IS_X11_DISPLAY(display)) {
            Display* x = GDK_DISPLAY_XDISPLAY(display);
            for (unsigned lock : kLocks)
                XUngrabKey(x, keycode_, kModifiers | lock, DefaultRootWindow(x));
            gdk_window_remove_filter(gdk_get_default_root_window(), keyFilter, this);
        }
    }
    if (bus_) {
        // Zero means that no subscription was made, as when the portal refused the session. It
        // must go before the reference to the bus does.
        if (activated_) g_dbus_connection_signal_unsubscribe(bus_, activated_);
        g_object_unref(bus_);
    }
}

void GlobalHotKey::registerCaptureKey(std::function<void()> pressed) {
    // Stored before either route starts, since both end in this callback.
    pressed_ = std::move(pressed);
    // Under a Wayland session the program runs on XWayland, where a grab only sees keys while
    // one of its own windows has the focus: the portal is the way there.
    const char* session = g_getenv("XDG_SESSION_TYPE");
    if (g_getenv("WAYLAND_DISPLAY") || (session && g_str_equal(session, "wayland")))
        return bindThroughPortal();
    if (!grabOnX11()) logFailure("otro programa la usa o no hay X11");
}

bool GlobalHotKey::grabOnX11() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The grab works on physical keys, so the code is looked up in the current keyboard mapping; 0
    // means that no key produces the letter.
    keycode_ = XKeysymToKeycode(x, XK_c);
    if (!keycode_) return false;
    // A key already grabbed by another program is reported as an asynchronous X error, which GDK
    // treats as fatal outside a trap. The pop waits for the server to process the grabs and
    // returns the error code, 0 if none.
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLocks)
        XGrabKey(x, int(keycode_), kModifiers | lock, DefaultRootWindow(x), False, GrabModeAsync,
                 GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Some of the four grabs may have succeeded: all are released, so that a failure leaves no
        // half-registered key.
        for (unsigned lock : kLocks)
            XUngrabKey(x, keycode_, kModifiers | lock, DefaultRootWindow(x));
        return false;
    }
    // Set only once every grab holds; it tells the destructor that there are grabs and a filter to
    // undo.
    x11_ = true;
    gdk_window_add_filter(gdk_get_default_root_window(), keyFilter, this);
    return true;
}

// Sends one portal method and runs `answered` with the results if the portal accepts. `token` must
// equal the handle_token inside `parameters`, or the signal would arrive on a path nobody listens
// to.
void GlobalHotKey::portalRequest(const char* method, GVariant* parameters, const std::string& token,
                                 std::function<void(GVariant*)> answered) {
    // The answer comes as a Response signal on the request object, whose path the token fixes.
    std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    // Carries the callback to the signal handler. The subscription owns it and deletes it through
    // its free function, so the handler must not.
    struct Pending {
        GDBusConnection* bus;
        guint id = 0;
        std::function<void(GVariant*)> answered;
    };
    auto* pending = new Pending{bus_, 0, std::move(answered)};
    // Subscribed before the method is called, so that a quick answer is not missed.
    pending->id = g_dbus_connection_signal_subscribe(
        bus_, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* v,
           gpointer p) {
            auto* q = static_cast<Pending*>(p);
            guint32 code = 2;
            GVariant* results = nullptr;
            g_variant_get(v, "(u@a{sv})", &code, &results);
            // Code 0 is success; the others mean that the user cancelled or the request ended some
            // other way.
            if (code == 0)
                q->answered(results);
            else
                logFailure("el portal del escritorio la rechazó");
            // "@a{sv}" gave a reference of our own. It ends here, so `answered` must copy whatever
            // it wants to keep.
            g_variant_unref(results);
            // A request answers once, so the subscription ends with its first signal.
            g_dbus_connection_signal_unsubscribe(q->bus, q->id);
        },
        pending, [](gpointer p) { delete static_cast<Pending*>(p); });
    g_dbus_connection_call(
        bus_, kPortal, kPortalPath, kShortcuts, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            // This reply only says that the portal took the request; the outcome comes with the
            // signal, so just an error matters here.
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) g_variant_unref(reply);
            if (error) {
                logFailure("el escritorio no ofrece atajos globales");
                g_error_free(error);
            }
        },
        nullptr);
}

void GlobalHotKey::bindThroughPortal() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return logFailure("sin bus de sesión");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Two different tokens: this one names the request's path, the next one the session.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string("velumo_sesion"));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("velumo"));
    portalRequest("CreateSession", g_variant_new("(a{sv})", &options), "velumo_sesion",
                  [this](GVariant* results) {
                      const char* handle = nullptr;
                      if (!g_variant_lookup(results, "session_handle", "&s", &handle) || !handle)
                          return logFailure("el portal no dio una sesión");
                      // "&s" borrows from `results`, which is released after this callback: the
                      // handle is copied because the signal handler and BindShortcuts need it
                      // later.
                      session_ = handle;
                      // Listens before the shortcut is bound, so that no early press is lost.
                      activated_ = g_dbus_connection_signal_subscribe(
                          bus_, kPortal, kShortcuts, "Activated", kPortalPath, nullptr,
                          G_DBUS_SIGNAL_FLAGS_NONE,
                          [](GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* v, gpointer p) {
                              auto* self = static_cast<GlobalHotKey*>(p);
                              const char* session = nullptr;
                              const char* id = nullptr;
                              g_variant_get_child(v, 0, "&o", &session);
                              g_variant_get_child(v, 1, "&s", &id);
                              // The subscription is not limited to one session, so both the
                              // session and the shortcut's id are checked. The id must stay the
                              // same as the one bound below.
                              if (self->session_ == session && g_str_equal(id, "guardar"))
                                  self->pressed_();
                          },
                          this, nullptr);
                      GVariantBuilder shortcut;
                      g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
                      g_variant_builder_add(&shortcut, "{sv}", "description",
                                            g_variant_new_string("Guardar en Velumo"));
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
                      portalRequest("BindShortcuts",
                                    g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(),
                                                  &shortcuts, "", &bind),
                                    "velumo_atajo", [](GVariant*) {});
                  });
}

}  // namespace velumo
