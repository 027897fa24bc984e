// The status item, the panel and the desktop actions for real: App with the Linux status item,
// panel, web views, login item and launcher badge, on a private session bus with a test watcher.

#include <gio/gio.h>

#include <fstream>

#include "app/App.h"
#include "app/MainMenu.h"
#include "core/Json.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/desktop/DesktopServices.h"
#include "platform/linux/desktop/SniStatusItem.h"
#include "platform/linux/webkit/GtkPanel.h"
#include "platform/linux/webkit/WebKitView.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/FakeShell.h"
#include "tests/fakes/MemorySettings.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo {
namespace {

using testing::runUntil;

// Both web views load this page. It keeps each message from the host as JSON text in
// window.received, so tests can compare exact strings. Only the copy opened without ?mini=1 posts
// 'ready' to the host.
constexpr char kPage[] = R"JS(<!DOCTYPE html><meta charset="utf-8"><script>
var ready = true;
window.received = [];
window.velumoNative = m => window.received.push(JSON.stringify(m));
window.connected = () => false;
if (location.search !== '?mini=1') window.webkit.messageHandlers.velumo.postMessage({op: 'ready'});
</script>)JS";

// Plays the desktop's StatusNotifierWatcher: records the items that register.
class TestWatcher {
  public:
    // The object goes on the bus before the name is claimed, so whoever reacts to the name's
    // appearance already finds something to call. The constructor runs the main loop until the
    // name is owned, so an item created afterwards meets a running watcher.
    TestWatcher() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        static const char xml[] =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "</interface></node>";
        info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
                const char* name = nullptr;
                // "&s" borrows the string from params instead of copying it; the list then stores
                // its own copy, which outlives the call.
                g_variant_get(params, "(&s)", &name);
                // A path names an object of the caller.
                static_cast<TestWatcher*>(self)->registered.emplace_back(
                    name[0] == '/' ? g_dbus_method_invocation_get_sender(invocation) : name);
                // This hands the invocation back to GDBus, so it has to come after the sender is
                // read from it. The empty reply completes the item's call.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        object_ = g_dbus_connection_register_object(
            bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
        own();
    }
    // Name ownership is reported from the main loop, hence the wait. A caller that claims the name
    // again must first set owned to false, or the wait ends on the old value.
    void own() {
        owner_ = g_bus_own_name_on_connection(
            bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer self) {
                static_cast<TestWatcher*>(self)->owned = true;
            },
            nullptr, this, nullptr);
        runUntil([this] { return owned; });
    }
    // The desktop's panel or extension restarts: a watcher that knows no item.
    void restart() {
        // Only the name is given up; the exported object stays. The list is cleared before own()
        // because own() runs the loop, and an item may register again during that wait.
        g_bus_unown_name(owner_);
        owned = false;
        registered.clear();
        own();
    }
    // Broadcasts from the connection that owns the watcher's name. Null params send a signal
    // without arguments; a floating variant is consumed by the call.
    void emit(const char* signal, GVariant* params = nullptr) {
        g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher",
                                      "org.kde.StatusNotifierWatcher", signal, params, nullptr);
    }
    ~TestWatcher() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_, object_);
        g_dbus_node_info_unref(info_);
        g_object_unref(bus_);
    }
    // The item lives in this process: calls must not block the loop that answers them.
    GVariant* call(const std::string& item, const char* interface, const char* method,
                   GVariant* params) {
        // Stays null when the call fails or gets no answer within 5000 ms, so done is tracked
        // apart from it. The caller owns a non-null reply and has to unref it.
        GVariant* reply = nullptr;
        bool done = false;
        // The callback writes through these pointers into this stack frame, which is why the
        // function waits for done before it returns.
        struct Result {
            GVariant** reply;
            bool* done;
        } result{&reply, &done};
        g_dbus_connection_call(
            bus_, item.c_str(), "/StatusNotifierItem", interface, method, params, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                *r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                *r->done = true;
            },
            &result);
        runUntil([&] { return done; });
        return reply;
    }
    // Plays a click on the item at screen position x, y. A failed call is not reported here; tests
    // notice it by the panel not changing.
    void activate(const std::string& item, int x, int y) {
        if (GVariant* r =
                call(item, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y)))
            g_variant_unref(r);
    }
    // Reads a property as a desktop host would. Strings come back bare, other types in GVariant
    // text form, so a tooltip tuple can be searched for quoted parts such as 'Velumo'. A failed
    // call gives "", the same as an empty string property.
    std::string property(const std::string& item, const char* name) {
        GVariant* reply = call(item, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply) return "";
        GVariant* v = nullptr;
        g_variant_get(reply, "(v)", &v);
        char* printed = g_variant_print(v, FALSE);
        // The text is copied into out before the variants that hold it are released.
        std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)
                              ? g_variant_get_string(v, nullptr)
                              : printed;
        g_free(printed);
        g_variant_unref(v);
        g_variant_unref(reply);
        return out;
    }

    // Bus names in order of arrival. Tests clear the list before a trigger, so a non-empty list
    // means a registration since then.
    std::vector<std::string> registered;
    bool owned = false;

  private:
    GDBusConnection* bus_;
    GDBusNodeInfo* info_ = nullptr;
    guint object_ = 0, owner_ = 0;
};

// Members are built in declaration order: the watcher owns its name before the status item exists,
// and App comes last, in the constructor body, once each part it uses is there. Application and
// windows are fakes; web views, login item, badge, status item and panel are real.
class MenuBarIntegrationTest : public ::testing::Test {
  protected:
    MenuBarIntegrationTest() {
        // The page has to be on disk before App is given the folder to load it from.
        std::filesystem::create_directories(pageDir);
        std::ofstream(pageDir / "index.html") << kPage;
        testing::WebKitHarness::factory();
        app = std::make_unique<App>(platform, AppConfig{.pageFolder = pageDir});
        application.run(*app, mainMenu());
    }
    ~MenuBarIntegrationTest() override {
        // App goes first, while the parts it was given and the page folder still exist. Left to
        // member destruction, it would outlive the folder.
        app.reset();
        std::filesystem::remove_all(pageDir);
    }

    // The cast holds because the platform's web views come from the WebKit harness. The page's
    // view must already exist, since the pointer is dereferenced unchecked.
    WebKitView& view(Page p) { return *static_cast<WebKitView*>(app->webView(p)); }
    // Turns the asynchronous evaluation into a blocking one by running the main loop. An empty
    // optional is a possible answer, so a separate flag marks the end.
    std::optional<std::string> evaluate(Page p, const std::string& script) {
        bool done = false;
        std::optional<std::string> result;
        view(p).evaluate(script, [&](auto r) {
            result = r;
            done = true;
        });
        runUntil([&] { return done; });
        return result;
    }
    // Polls, because a script evaluated before the page has loaded sees "undefined"; once the
    // page's own script has run, the type is "boolean".
    bool pageReady(Page p) {
        return runUntil([&] { return evaluate(p, "typeof ready") == "boolean"; });
    }
    // Posts a message from the main page; the caller waits for what it does.
    void post(const std::string& message) {
        // The message is pasted in as JavaScript source, so unquoted keys work. The trailing 'ok'
        // gives the evaluation a plain string as its result.
        evaluate(Page::main,
                 "window.webkit.messageHandlers.velumo.postMessage(" + message + "); 'ok'");
    }
    // What the main page was sent, less what it hears about the desktop's status items.
    std::string received() {
        return evaluate(Page::main,
                        "window.received.filter(m => !m.startsWith('{\"tray\"')).join('|')")
            .value_or("");
    }

    // The process id keeps test processes that run at the same time out of each other's folder.
    std::filesystem::path pageDir =
        std::filesystem::temp_directory_path() / ("velumo-menubar-" + std::to_string(getpid()));
    TestWatcher watcher;
    GlibExecutor executor;
    fakes::FakeApplication application;
    fakes::FakeWindows windows;
    AutostartLoginItem loginItem;
    UnityLauncherBadge badge{"org.velumo.Velumo.desktop"};
    SniStatusItem statusItem{std::filesystem::path(VELUMO_SOURCE_DIR) / "resources/icons"};
    GtkPanel panel;

    fakes::FakePlatform fake;
    // This initializer uses the members above, so they must stay declared before it.
    Platform platform = fake.with([this](Platform& p) {
        p.executor = executor;
        p.application = application;
        p.windows = windows;
        p.webViews = testing::WebKitHarness::factory();
        p.loginItem = loginItem;
        p.badge = badge;
        p.statusItem = statusItem;
        p.panel = panel;
    });
    std::unique_ptr<App> app;
};

TEST_F(MenuBarIntegrationTest, ActivatingTheItemOpensThePanelUnderTheClickWithTheMiniPage) {
    ASSERT_TRUE(runUntil([&] { return !watcher.registered.empty(); }));
    const std::string item = watcher.registered.front();
    EXPECT_EQ(watcher.property(item, "Title"), "Velumo");
    EXPECT_EQ(watcher.property(item, "IconName"), "velumo-symbolic");
    EXPECT_NE(watcher.property(item, "ToolTip").find("'Velumo'"), std::string::npos);
    ASSERT_TRUE(pageReady(Page::mini));
    EXPECT_EQ(evaluate(Page::mini, "location.search"), "?mini=1");

    watcher.activate(item, 1000, 30);
    ASSERT_TRUE(runUntil([&] { return panel.visible(); }));
    // Centred under the click and a little below it: x = 1000 - 380 / 2 = 810, y = 30 + 6 = 36.
    EXPECT_EQ(panel.frame(), (Rect{810, 36, 380, 520}));
    // The frame above is what the panel reports; the GTK window's own position can follow later,
    // so it is polled.
    ASSERT_TRUE(runUntil([&] {
        int x = 0, y = 0;
        gtk_window_get_position(panel.gtkWindow(), &x, &y);
        return x == 810 && y == 36;
    }));
    // The mini page was told it is shown.
    ASSERT_TRUE(runUntil([&] {
        // The whole list is compared, so this also fails if the page was sent anything besides
        // this one message.
        return evaluate(Page::mini, "window.received.join('|')") == R"({"reload":1,"shown":1})";
    }));

    // The page asks for less: the real window follows, also below the view's first size.
    for (int asked : {300, 180}) {
        evaluate(Page::mini, "window.webkit.messageHandlers.velumo.postMessage({op:'size', h:" +
                                 std::to_string(asked) + "}); 'ok'");
        ASSERT_TRUE(runUntil([&] {
            int w = 0, h = 0;
            gtk_window_get_size(panel.gtkWindow(), &w, &h);
            return w == 380 && h == asked;
        })) << asked;
    }

    // The same click on an open panel closes it.
    watcher.activate(item, 1000, 30);
    ASSERT_TRUE(runUntil([&] { return !panel.visible(); }));
}

TEST_F(MenuBarIntegrationTest, TheLoginItemFollowsPrefs) {
    ASSERT_TRUE(pageReady(Page::main));
    const auto entry = AutostartLoginItem::entryPath();
    post("{op:'prefs', login:true}");
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(entry); }));
    EXPECT_TRUE(loginItem.enabled());
    post("{op:'prefs', login:false}");
    EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(entry); }));
    // Of the three answers, only the one to loginStatus contains "menubar", so finding that word
    // means the two prefs answers are in as well.
    post("{op:'loginStatus'}");
    // Each message answers once: the third answer is the last.
    EXPECT_TRUE(runUntil([&] { return received().find("menubar") != std::string::npos; }));
    // The answers about the login item, among what else the host says at ready.
    EXPECT_EQ(evaluate(Page::main, "window.received.filter((m) => m.includes('login')).join('|')"),
              R"({"login":true}|{"login":false}|{"login":false,"menubar":true})");
}

TEST_F(MenuBarIntegrationTest, TheBadgeIsSignalledOnTheBus) {
    ASSERT_TRUE(pageReady(Page::main));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::vector<std::string> seen;
    // Subscribed before the badge is posted, since D-Bus does not replay signals to late
    // subscribers.
    const guint sub = g_dbus_connection_signal_subscribe(
        bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
            gpointer data) {
            char* text = g_variant_print(params, FALSE);
            static_cast<std::vector<std::string>*>(data)->emplace_back(text);
            g_free(text);
        },
        &seen, nullptr);
    // A numeric label becomes the count, 7, and is shown; an empty one becomes count 0 with
    // count-visible false.
    post("{op:'badge', label:'7'}");
    post("{op:'badge', label:''}");
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0],
              "('application://org.velumo.Velumo.desktop', {'count': <int64 7>, 'count-visible': "
              "<true>})");
    EXPECT_EQ(seen[1],
              "('application://org.velumo.Velumo.desktop', {'count': <int64 0>, 'count-visible': "
              "<false>})");
    // Must happen before seen goes out of scope, because the callback holds its address.
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_object_unref(bus);
}

TEST_F(MenuBarIntegrationTest, AKeySetInTheMainPageIsVisibleInTheMiniPage) {
    ASSERT_TRUE(pageReady(Page::main));
    ASSERT_TRUE(pageReady(Page::mini));
    evaluate(Page::main, "localStorage.setItem('tarea', 'llamar a Ana'); 'ok'");
    // The other view may see the stored value with a delay, so it is polled.
    ASSERT_TRUE(runUntil(
        [&] { return evaluate(Page::mini, "localStorage.getItem('tarea')") == "llamar a Ana"; }));
}

TEST_F(MenuBarIntegrationTest, TheItemRegistersAgainWheneverTheWatcherOrAHostComesBack) {
    ASSERT_TRUE(runUntil([&] { return !watcher.registered.empty(); }));
    const std::string item = watcher.registered.front();
    EXPECT_EQ(item, statusItem.busName());
    // The item's badge, kept whatever happens to the watcher.
    ASSERT_TRUE(pageReady(Page::main));
    // Set before the steps below, so that each new registration can be checked for keeping the
    // label.
    post("{op:'badge', label:'4'}");
    ASSERT_TRUE(runUntil([&] { return watcher.property(item, "XAyatanaLabel") == "4"; }));
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"the watcher restarts", [&] { watcher.restart(); }},
        {"a host appears", [&] { watcher.emit("StatusNotifierHostRegistered"); }},
        {"the watcher drops the item",
         [&] {
             watcher.emit("StatusNotifierItemUnregistered", g_variant_new("(s)", item.c_str()));
         }},
    };
    for (const auto& step : steps) {
        // Without this, the registration from the previous step would satisfy the wait.
        watcher.registered.clear();
        step.act();
        ASSERT_TRUE(runUntil([&] { return !watcher.registered.empty(); })) << step.what;
        EXPECT_EQ(watcher.registered.front(), item) << step.what;
        // The same item, as it was.
        EXPECT_EQ(watcher.property(item, "Title"), "Velumo") << step.what;
        // In the printed tooltip the title and the badge label stand side by side as neighbouring
        // strings.
        EXPECT_NE(watcher.property(item, "ToolTip").find("'Velumo', '4'"), std::string::npos)
            << step.what;
        EXPECT_EQ(watcher.property(item, "XAyatanaLabel"), "4") << step.what;
    }
    // Another item's drop is not ours.
    const int before = statusItem.registrations();
    watcher.emit("StatusNotifierItemUnregistered",
                 g_variant_new("(s)", ":1.99@/StatusNotifierItem"));
    watcher.emit("StatusNotifierHostUnregistered");
    // Something that must not happen cannot be waited for, so the loop runs a full second to give
    // a wrong registration time to show up in the count.
    testing::runFor(std::chrono::seconds(1));
    EXPECT_EQ(statusItem.registrations(), before);
    // Switched off, the item's connection closes, so that every host drops it at once; switched
    // on, a new one registers.
    ASSERT_TRUE(pageReady(Page::main));
    post("{op:'prefs', menubar:false}");
    const auto owned = [](const std::string& name) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A blocking call works here because the bus daemon answers it, not this process. If it
        // fails, has stays FALSE and the name counts as not owned.
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean has = FALSE;
        if (r) g_variant_get(r, "(b)", &has);
        if (r) g_variant_unref(r);
        g_object_unref(bus);
        return bool(has);
    };
    ASSERT_TRUE(runUntil([&] { return !owned(item); }));
    // Cleared once the old name is gone, so the next entry can only come from the new connection.
    watcher.registered.clear();
    post("{op:'prefs', menubar:true}");
    ASSERT_TRUE(runUntil([&] { return !watcher.registered.empty(); }));
    // A new connection gets a new unique name on the bus. The label '4' is expected on it although
    // no badge was posted again.
    EXPECT_NE(watcher.registered.front(), item);
    EXPECT_EQ(watcher.property(watcher.registered.front(), "Title"), "Velumo");
    EXPECT_EQ(watcher.property(watcher.registered.front(), "XAyatanaLabel"), "4");
    // The page was told a desktop shows the item.
    ASSERT_TRUE(pageReady(Page::main));
    // Reads window.received directly, since received() filters out the tray messages looked for
    // here.
    EXPECT_TRUE(runUntil([&] {
        return evaluate(Page::main, "window.received.join('|')")
                   .value_or("")
                   .find(R"({"tray":true})") != std::string::npos;
    })) << evaluate(Page::main, "window.received.join('|')").value_or("");
}

}  // namespace
}  // namespace velumo
