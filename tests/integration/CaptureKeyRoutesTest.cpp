// The capture key's routes off X11, on the private session bus: a stand-in desktop portal with
// (or without) GlobalShortcuts, and GNOME's keyboard settings through the real GSettings.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/base/GObjectPtr.h"
#include "platform/linux/desktop/GlobalHotKey.h"
#include "tests/integration/WebKitHarness.h"

// Last: Xlib defines names such as None and Status.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velumo {
namespace {

using testing::runUntil;
using Route = CaptureKeyState::Route;
using Problem = CaptureKeyState::Problem;

// GDBus checks incoming calls against this description before they reach call(), which relies on
// it for the position of the arguments: shortcuts is number 1 and options number 3 of
// BindShortcuts.
constexpr const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The desktop portal as KDE's (with GlobalShortcuts) or as GNOME 43's (without), on a connection
// of its own. It answers each request with a Response on the request's path, as the real one.
class StandInPortal {
  public:
    // bindAnswer is the response code for BindShortcuts alone; CreateSession is answered with 0 in
    // any case.
    explicit StandInPortal(bool shortcuts, guint32 bindAnswer = 0) : bindAnswer_(bindAnswer) {
        // A connection made from the address has a unique name of its own, unlike the one
        // g_bus_get shares within the process. The portal and the code under test thus meet as two
        // separate peers on the bus.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bus_ = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        g_free(address);
        node_ = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
        if (shortcuts) {
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const char* sender, const char*, const char*,
                   const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer p) {
                    static_cast<StandInPortal*>(p)->call(sender, method, parameters, invocation);
                },
                [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                   gpointer) -> GVariant* { return g_variant_new_uint32(1); },
                nullptr,
                {}};
            // The object is registered before the name is asked for, so whoever sees the name on
            // the bus already finds the interface. The callbacks get this pointer, so the portal
            // must stay where it was built.
            registration_ = g_dbus_connection_register_object(
                bus_.get(), "/org/freedesktop/portal/desktop", node_->interfaces[0], &vtable, this,
                nullptr, nullptr);
        }
        // The callback runs from the main loop, so owned() stays false until the loop has turned.
        // The tests wait for it before they create the key.
        owner_ = g_bus_own_name_on_connection(
            bus_.get(), "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer p) {
                static_cast<StandInPortal*>(p)->owned_ = true;
            },
            nullptr, this, nullptr);
    }
    // Undone in the reverse order: first the name, then the object, and the connection last
    // because both need it. registration_ is 0 when the portal was built without shortcuts.
    ~StandInPortal() {
        g_bus_unown_name(owner_);
        if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
        g_dbus_node_info_unref(node_);
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }
    bool owned() const { return owned_; }

    // The desktop reports a press of a shortcut of a session.
    void activate(const std::string& session, const char* id) {
        // With no destination the signal goes to every subscriber, so picking out its own session
        // is left to the receiver. The timestamp is cast to guint64 because a variadic call
        // converts nothing by itself.
        g_dbus_connection_emit_signal(
            bus_.get(), nullptr, "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.GlobalShortcuts", "Activated",
            g_variant_new("(ost@a{sv})", session.c_str(), id, guint64(0),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr);
        // Sends the signal out at once, without waiting for the main loop to turn.
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }

    // Empty until CreateSession has been called.
    std::string session;             // the session handle given out
    // One entry for each shortcut asked for, with a space between the two parts, as in "guardar
    // CTRL+ALT+c".
    std::vector<std::string> bound;  // the shortcuts' ids and preferred triggers

  private:
    // The path follows from the caller's unique name and its token, so a client can subscribe to
    // it before it calls: ":1.42" with token "abc" gives ".../request/1_42/abc". The token is
    // borrowed from options, which must live until the string is built.
    static std::string requestPath(const char* sender, GVariant* options) {
        const char* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string s = sender + 1;
        std::replace(s.begin(), s.end(), '.', '_');
        return "/org/freedesktop/portal/desktop/request/" + s + "/" + token;
    }
    // Takes over results: it is a floating variant, and the "@" in the format puts it into the
    // signal's tuple without a copy.
    void respond(const std::string& path, guint32 code, GVariant* results) {
        g_dbus_connection_emit_signal(bus_.get(), nullptr, path.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", code, results), nullptr);
    }
    // Answers in two steps, as portals do: the method returns the request's path at once, and the
    // outcome follows as a Response signal on that path. A method other than CreateSession is
    // taken for BindShortcuts, the only other one the interface declares.
    void call(const char* sender, const char* method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (g_str_equal(method, "CreateSession")) {
            GVariant* options = g_variant_get_child_value(parameters, 0);
            const char* token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &token);
            std::string s = sender + 1;
            std::replace(s.begin(), s.end(), '.', '_');
            session = "/org/freedesktop/portal/desktop/session/" + s + "/" + token;
            // Both the path and the session handle are copied into strings before options is
            // released, since their tokens point into it.
            const std::string path = requestPath(sender, options);
            g_variant_unref(options);
            // The reply goes out before the signal. D-Bus keeps the order of one sender's
            // messages, so the caller knows the path by the time the Response arrives.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
            g_variant_builder_add(&results, "{sv}", "session_handle",
                                  g_variant_new_string(session.c_str()));
            return respond(path, 0, g_variant_builder_end(&results));
        }
        GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
        GVariant* options = g_variant_get_child_value(parameters, 3);
        GVariantBuilder given;
        g_variant_builder_init(&given, G_VARIANT_TYPE("a(sa{sv})"));
        for (gsize i = 0; i < g_variant_n_children(shortcuts); ++i) {
            const char* id = nullptr;
            GVariant* props = nullptr;
            // "&s" borrows the id from shortcuts, while "@a{sv}" hands over a reference to the
            // properties, which is why only props is released in the loop.
            g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, &props);
            const char* trigger = "";
            g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
            bound.push_back(std::string(id) + " " + trigger);
            GVariantBuilder p;
            g_variant_builder_init(&p, G_VARIANT_TYPE_VARDICT);
            // The description is fixed and written differently from the trigger asked for,
            // "CTRL+ALT+c". A test can thus tell that the text shown came from the desktop's
            // answer.
            g_variant_builder_add(&p, "{sv}", "trigger_description",
                                  g_variant_new_string("Ctrl+Alt+C"));
            g_variant_builder_add(&given, "(s@a{sv})", id, g_variant_builder_end(&p));
            g_variant_unref(props);
        }
        const std::string path = requestPath(sender, options);
        g_variant_unref(shortcuts);
        g_variant_unref(options);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&given));
        // The shortcuts are sent along with a refusal too, so it is the code that the client has
        // to go by.
        respond(path, bindAnswer_, g_variant_builder_end(&results));
    }

    guint32 bindAnswer_;
    GObjectPtr<GDBusConnection> bus_;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    // Set by the callback for the acquired name and not cleared afterwards.
    bool owned_ = false;
};

// Keys of GNOME's keyboard settings.
constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
// This schema has no path of its own, as each custom shortcut is an instance of it. It has to be
// opened together with a path, as ourShortcut does.
constexpr const char* kCustomKey = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

// Opens the settings anew at each call and copies the list out, so the result does not change when
// the settings do.
std::vector<std::string> customPaths() {
    const GObjectPtr<GSettings> s(g_settings_new(kMediaKeys));
    gchar** v = g_settings_get_strv(s.get(), "custom-keybindings");
    std::vector<std::string> out(v, v + g_strv_length(v));
    g_strfreev(v);
    return out;
}

std::string ourShortcut(const char* key) {
    const GObjectPtr<GSettings> s(
        g_settings_new_with_path(kCustomKey, GlobalHotKey::kShortcutPath));
    gchar* v = g_settings_get_string(s.get(), key);
    std::string out = v;
    g_free(v);
    return out;
}

// g_settings_new ends the program when a schema is not installed, so this is asked before the
// settings are opened. TRUE also searches the parent sources, where the system's schemas may be.
bool schemasInstalled() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    for (const char* id : {kMediaKeys, kCustomKey}) {
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (!schema) return false;
        g_settings_schema_unref(schema);
    }
    return true;
}

// Another X client, which holds Control-Alt-C while it lives if it can (false: someone else
// holds it).
class OtherXClient {
  public:
    // A display connection of its own makes this a separate client to the X server. Closing it
    // releases its grabs, so a temporary object holds the key only until the end of its statement.
    OtherXClient() : x_(XOpenDisplay(nullptr), XCloseDisplay) {}
    bool grab() {
        // An X error handler is a plain function without user data, so the lambda can capture
        // nothing and reports through a static. It is cleared at each call, as it outlives the
        // call.
        static bool refused;
        refused = false;
        // Errors of earlier requests arrive now, while the previous handler is still in place, and
        // are not mistaken for a refusal of the grab.
        XSync(x_.get(), False);
        // Xlib's default handler ends the program on an error such as BadAccess, which is the
        // expected answer when another client holds the key.
        auto* previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
            if (e->error_code == BadAccess) refused = true;
            return 0;
        });
        XGrabKey(x_.get(), XKeysymToKeycode(x_.get(), XK_c), ControlMask | Mod1Mask,
                 DefaultRootWindow(x_.get()), False, GrabModeAsync, GrabModeAsync);
        // XGrabKey returns before the server has answered. The sync brings in a possible error
        // while this handler is still set; without it the refusal would be missed and reach the
        // previous handler.
        XSync(x_.get(), False);
        XSetErrorHandler(previous);
        return !refused;
    }

  private:
    std::unique_ptr<Display, int (*)(Display*)> x_;
};

class CaptureKeyRoutesTest : public ::testing::Test {
  protected:
    // A Wayland session of that desktop: no grab on the X server of this test.
    explicit CaptureKeyRoutesTest() {
        // Set in the constructor, before a test creates its GlobalHotKey. A test for another
        // session changes the variables at its start.
        g_setenv("WAYLAND_DISPLAY", "wayland-prueba", TRUE);
        g_setenv("XDG_SESSION_TYPE", "wayland", TRUE);
        g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
    }
    // The environment belongs to the whole process, so the names are removed again for the tests
    // that follow.
    ~CaptureKeyRoutesTest() override {
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
            g_unsetenv(name);
    }
    // Registers the key and runs the loop until its route is decided, since the portal answers by
    // signals. The callbacks write to the fixture; each key is a local of its test and so ends
    // before it.
    void start(GlobalHotKey& key) {
        key.registerCaptureKey([this] { ++presses; },
                               [this](const CaptureKeyState& s) { states.push_back(s); });
        ASSERT_TRUE(runUntil([&] { return key.state().route != Route::pending; }));
    }
    int presses = 0;
    std::vector<CaptureKeyState> states;
};

TEST_F(CaptureKeyRoutesTest, ThePortalsGlobalShortcutBringsThePressesOfThatSessionOnly) {
    // The portal is declared before the key, so it is on the bus when the key looks for a route
    // and is still there when the key is destroyed.
    StandInPortal portal(/*shortcuts=*/true);
    ASSERT_TRUE(runUntil([&] { return portal.owned(); }));
    GlobalHotKey key("/usr/bin/velumo");
    start(key);
    EXPECT_EQ(key.state().route, Route::portal);
    EXPECT_EQ(key.state().keys, "Ctrl+Alt+C");  // as the desktop describes it
    // What the portal was asked for: one shortcut, bound once.
    EXPECT_EQ(portal.bound, (std::vector<std::string>{"guardar CTRL+ALT+c"}));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().route, Route::portal);

    portal.activate(portal.session, "guardar");
    ASSERT_TRUE(runUntil([&] { return presses == 1; }));
    // Another program's session, another shortcut: not ours. Then ours again, which comes
    // after them on the same connection.
    portal.activate("/org/freedesktop/portal/desktop/session/otro/x", "guardar");
    portal.activate(portal.session, "otra-cosa");
    portal.activate(portal.session, "guardar");
    ASSERT_TRUE(runUntil([&] { return presses >= 2; }));
    EXPECT_EQ(presses, 2);
}

TEST_F(CaptureKeyRoutesTest, AShortcutThePortalRefusesIsSaidSo) {
    // The session itself is granted and only the binding is turned down, so the refusal comes at
    // the last step.
    StandInPortal portal(/*shortcuts=*/true, /*bindAnswer=*/1);  // the person cancelled
    ASSERT_TRUE(runUntil([&] { return portal.owned(); }));
    GlobalHotKey key("/usr/bin/velumo");
    start(key);
    EXPECT_EQ(key.state().route, Route::none);
    EXPECT_EQ(key.state().problem, Problem::portalRefused);
}

TEST_F(CaptureKeyRoutesTest, OnGnomeWithoutThePortalsShortcutsGnomesOwnShortcutIsOfferedAndKept) {
    if (!schemasInstalled())
        GTEST_SKIP() << "no GNOME settings schemas (gnome-settings-daemon-common)";
    // The name is on the bus but the interface is missing, which is a different case from having
    // no portal at all.
    StandInPortal portal(/*shortcuts=*/false);  // GNOME 43's portal
    ASSERT_TRUE(runUntil([&] { return portal.owned(); }));
    // The space in the path is there for the command check below: unquoted, it would be split into
    // two arguments.
    GlobalHotKey key("/opt/mi velumo/bin/velumo");
    start(key);
    EXPECT_EQ(key.state().route, Route::none);
    EXPECT_EQ(key.state().problem, Problem::desktopOffered);
    EXPECT_TRUE(key.state().desktopPossible);
    EXPECT_TRUE(customPaths().empty());  // nothing written without consent

    // The settings and the state are compared straight after the call without running the loop, so
    // the change has to be complete when it returns.
    key.setDesktopShortcut(true);
    EXPECT_EQ(customPaths(), (std::vector<std::string>{GlobalHotKey::kShortcutPath}));
    EXPECT_EQ(ourShortcut("command"), "'/opt/mi velumo/bin/velumo' capturar");
    // The settings hold GTK's notation for the keys, while state().keys below holds the form meant
    // for people.
    EXPECT_EQ(ourShortcut("binding"), "<Control><Alt>c");
    EXPECT_EQ(ourShortcut("name"), "Guardar en Velumo");
    EXPECT_EQ(key.state().route, Route::desktop);
    EXPECT_EQ(key.state().keys, "Control+Alt+C");

    // The person's own shortcuts stay as they were; a second start finds ours in force.
    key.setDesktopShortcut(false);
    EXPECT_TRUE(customPaths().empty());
    EXPECT_EQ(key.state().problem, Problem::desktopOffered);
    {
        const GObjectPtr<GSettings> s(g_settings_new(kMediaKeys));
        const char* theirs[] = {
            "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/", nullptr};
        // Setting the list replaces it whole, so this stands for a person who has one shortcut of
        // their own and none of ours.
        g_settings_set_strv(s.get(), "custom-keybindings", theirs);
        g_settings_sync();
    }
    key.setDesktopShortcut(true);
    // A second object on the same settings, with no call to setDesktopShortcut: its desktop route
    // can only come from what it finds stored.
    GlobalHotKey again("/opt/mi velumo/bin/velumo");
    start(again);
    EXPECT_EQ(again.state().route, Route::desktop);
    EXPECT_EQ(customPaths().front(),
              "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");

    // Removed in GNOME's settings: no longer in force, offered again.
    {
        const GObjectPtr<GSettings> s(g_settings_new(kMediaKeys));
        // The reset takes the list back to its default, without our path. Nobody tells the object,
        // so the wait below passes only if it watches the settings itself.
        g_settings_reset(s.get(), "custom-keybindings");
        g_settings_sync();
    }
    ASSERT_TRUE(runUntil([&] { return again.state().route == Route::none; }));
    EXPECT_EQ(again.state().problem, Problem::desktopOffered);
}

TEST_F(CaptureKeyRoutesTest, AWaylandDesktopWithNeitherHasNoRouteAndNoGrab) {
    // Replaces the fixture's GNOME before the key is created; with neither the portal's shortcuts
    // nor GNOME's settings to offer, no route is left.
    g_setenv("XDG_CURRENT_DESKTOP", "sway", TRUE);
    StandInPortal portal(/*shortcuts=*/false);
    ASSERT_TRUE(runUntil([&] { return portal.owned(); }));
    GlobalHotKey key("/usr/bin/velumo");
    start(key);
    EXPECT_EQ(key.state().route, Route::none);
    EXPECT_EQ(key.state().problem, Problem::noRoute);
    EXPECT_FALSE(key.state().desktopPossible);
    // No grab on the X server of a Wayland session: another client still can.
    EXPECT_TRUE(OtherXClient().grab());
    key.setDesktopShortcut(true);  // not offered: nothing written
    if (schemasInstalled()) {
        EXPECT_TRUE(customPaths().empty());
    }
}

TEST_F(CaptureKeyRoutesTest, OnX11AKeyAnotherProgramHoldsIsSaidSo) {
    g_unsetenv("WAYLAND_DISPLAY");
    g_setenv("XDG_SESSION_TYPE", "x11", TRUE);
    // Grabs before the key starts and lives to the end of the test, so the key is held during the
    // whole attempt.
    OtherXClient other;
    ASSERT_TRUE(other.grab());
    // Without shortcuts in the portal the key cannot be had that way, and the attempt comes down
    // to the grab on the X server.
    StandInPortal portal(/*shortcuts=*/false);
    ASSERT_TRUE(runUntil([&] { return portal.owned(); }));
    GlobalHotKey key("/usr/bin/velumo");
    start(key);
    EXPECT_EQ(key.state().route, Route::none);
    // The route is none in the other failures too; the problem is what tells a key in use from a
    // refusal or a desktop without any route.
    EXPECT_EQ(key.state().problem, Problem::taken);
    EXPECT_FALSE(key.state().desktopPossible);  // GNOME's shortcut would need the same key
}

}  // namespace
}  // namespace velumo
