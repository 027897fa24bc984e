// Notices for real: libnotify talks to a recording org.freedesktop.Notifications server that this
// test runs on its own connection and thread of the private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "agenda/Notifications.h"
#include "platform/linux/desktop/LibnotifyNotifier.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"
#include "tests/integration/WebKitHarness.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

using testing::runUntil;

class RecordingServer {
  public:
    struct Notice {
        std::string app, summary, body, sound;
        bool suppressSound = false;
        std::vector<std::string> actions;
    };

    RecordingServer() {
        // The thread starts in the body, not in an initializer: thread_ is declared first, and
        // run() uses members that are initialized after it.
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        // The predicate covers a name acquired before this wait begins, as well as spurious
        // wakeups.
        ready_.wait(lock, [this] { return started_; });
    }
    ~RecordingServer() {
        // The server thread owns the context, so the callback is queued there and the loop is quit
        // from inside. It cannot come before g_main_loop_run: started_ is set by a callback which
        // that same loop dispatches.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    std::vector<Notice> notices() {
        // Returns a copy, so a test can go through the notices without the lock while the server
        // thread adds more.
        std::lock_guard lock(mutex_);
        return notices_;
    }
    // Plays the person clicking the last notice, or one of its buttons.
    void click(const std::string& action = "default") {
        {
            // The queued callback receives only one pointer, so the action travels in a member.
            // That also keeps the text alive after click() has returned.
            std::lock_guard lock(mutex_);
            action_ = action;
        }
        g_main_context_invoke(
            context_,
            [](gpointer self) -> gboolean {
                auto* me = static_cast<RecordingServer*>(self);
                std::lock_guard lock(me->mutex_);
                // A null destination broadcasts the signal to every subscriber. The id is that of
                // the latest Notify: after two notices it is 2, so the click belongs to the
                // second.
                g_dbus_connection_emit_signal(
                    me->bus_, nullptr, "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications", "ActionInvoked",
                    g_variant_new("(us)", me->lastId_, me->action_.c_str()), nullptr);
                return G_SOURCE_REMOVE;
            },
            this);
    }

  private:
    void run() {
        context_ = g_main_context_new();
        // GDBus delivers method calls and name callbacks to the context that is the thread's
        // default when they are registered. Pushed later, they would go to another context, which
        // this loop doesn't run.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A connection of its own, not the shared one from g_bus_get: client and server in this
        // process stay separate peers, and run() can close this one without cutting off libnotify.
        // The message bus flag makes it register with the bus, which owning a name requires.
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        static const char xml[] =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' "
            "direction='in'/>"
            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
            "direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
            "direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
            "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&RecordingServer::call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so whoever sees the name appear
        // can already call its methods.
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        const guint owner = g_bus_own_name_on_connection(
            bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer self) {
                auto* me = static_cast<RecordingServer*>(self);
                std::lock_guard lock(me->mutex_);
                me->started_ = true;
                me->ready_.notify_all();
            },
            nullptr, this, nullptr);
        g_main_loop_run(loop_);
        g_bus_unown_name(owner);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);  // the name goes with it
        g_dbus_node_info_unref(info);
        g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Runs on the server thread for the methods declared in the XML. Each branch must answer the
    // invocation, or the caller waits until its timeout.
    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<RecordingServer*>(self);
        const std::string m = method;
        if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "prueba", "velumo", "1", "1.2"));
        } else if (m == "GetCapabilities") {
            const char* caps[] = {"actions", "body", "sound", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (m == "Notify") {
            const char *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // The & strings are borrowed from params and need no freeing; the actions iterator and
            // the hints are owned here and released below.
            g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                          &actions, &hints, &timeout);
            Notice n{app, summary, body, "", false, {}};
            const char* action;
            while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
            g_variant_iter_free(actions);
            const char* sound = nullptr;
            // The sound name points into hints, so it is copied into the notice before hints is
            // released. Without the hint, sound stays empty.
            if (g_variant_lookup(hints, "sound-name", "&s", &sound)) n.sound = sound;
            // GVariant writes a "b" as a gboolean, which is an int, so the address of a C++ bool
            // would not do.
            gboolean suppress = FALSE;
            if (g_variant_lookup(hints, "suppress-sound", "b", &suppress))
                n.suppressSound = suppress;
            g_variant_unref(hints);
            std::lock_guard lock(me->mutex_);
            me->notices_.push_back(n);
            // Ids are the count of notices so far: 1 for the first, 2 for the second, never 0. The
            // replaces argument is not used, so a replacement is recorded as one more notice.
            me->lastId_ = guint32(me->notices_.size());
            // Answered after recording: once the caller has its reply, notices() already includes
            // the notice.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", me->lastId_));
        } else {
            // A null value is an empty reply, which is what CloseNotification declares.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::thread thread_;
    // run() sets these pointers before started_ becomes true under the mutex, and the constructor
    // waits for that, so the test thread can read them without locking.
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    // Guards started_, notices_, lastId_ and action_, which both threads use.
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    std::vector<Notice> notices_;
    guint32 lastId_ = 0;
    std::string action_;
};

TEST(Notifier, NoticesReachTheServiceAndAClickComesBack) {
    // Declared before the notifier, so the service is on the bus first and outlives it.
    RecordingServer server;
    LibnotifyNotifier notifier;
    int clicks = 0;
    std::string clicked;
    notifier.onActivated([&](const std::string& id, const std::string& action) {
        ++clicks;
        clicked = id + " " + action;
    });
    ASSERT_TRUE(notifier.available());
    notifier.show("vl-test", "Velumo", "Así te llegarán los avisos.", true);
    notifier.show("clip-1", "Guardado", "Una página", false,
                  {{"posponer", "Posponer 10 min"}, {"abrir", "Abrir"}});
    // An assertion that stops the test, since the checks below index both notices.
    ASSERT_TRUE(runUntil([&] { return server.notices().size() == 2; }));
    const auto notices = server.notices();
    EXPECT_EQ(notices[0].app, "Velumo");
    EXPECT_EQ(notices[0].summary, "Velumo");
    EXPECT_EQ(notices[0].body, "Así te llegarán los avisos.");
    EXPECT_EQ(notices[0].sound, "message-new-instant");
    EXPECT_EQ(notices[0].actions.at(0), "default");
    EXPECT_TRUE(notices[1].suppressSound);
    // Actions are a flat list of id and label pairs: the default one first, then the two buttons
    // in the order given, six strings in all.
    EXPECT_EQ(notices[1].actions, (std::vector<std::string>{"default", "Abrir Velumo", "posponer",
                                                            "Posponer 10 min", "abrir", "Abrir"}));
    server.click("posponer");
    EXPECT_TRUE(runUntil([&] { return clicks == 1; }));
    EXPECT_EQ(clicked, "clip-1 posponer");
}

// "Posponer 10 min" pressed on the notification server (its ActionInvoked signal) reaches the
// schedule through libnotify, and the notice comes back ten minutes later on the virtual clock,
// with its buttons again.
TEST(Notifier, ANoticePutOffOnTheServerComesBackTenMinutesLater) {
    using namespace std::chrono_literals;
    testing::TempHome home;  // the schedule's file
    RecordingServer server;
    LibnotifyNotifier notifier;
    fakes::ManualExecutor executor;
    fakes::FakeWebView page{{}};
    // Whichever page the channel asks for, it gets the same fake view.
    PushChannel channel{executor.main(), [&](Page) -> WebView* { return &page; }};
    Notifications notifications{{executor, notifier, channel, [] {}}};
    notifications.start();
    // Taken from the executor's clock, in seconds, so that now + 60 falls due exactly when the
    // clock is advanced by 60 seconds.
    const double now =
        std::chrono::duration<double>(executor.clock().wallNow().time_since_epoch()).count();
    notifications.notify({{"list", boost::json::array{boost::json::object{
                                       {"id", "eclase-1"},
                                       {"at", now + 60},
                                       {"title", "Clase de inglés"},
                                       {"body", "Dentro de 10 minutos · 18:00–19:00"}}}}});
    executor.advance(60s);
    ASSERT_TRUE(runUntil([&] { return server.notices().size() == 1; }));
    const std::vector<std::string> buttons{"default",         "Abrir Velumo", "posponer",
                                           "Posponer 10 min", "abrir",        "Abrir"};
    EXPECT_EQ(server.notices()[0].actions, buttons);

    server.click("posponer");
    // The click arrives in real time, so the test waits for the put-off notice, kept under "sn-"
    // plus its id, before moving the clock. Its ten minutes then count from this moment: 599 s
    // must show nothing and one more makes 600.
    ASSERT_TRUE(runUntil([&] { return notifications.pending().contains("sn-eclase-1"); }));
    // Showing is a call the server has answered: nothing more has come a second before.
    executor.advance(599s);
    EXPECT_EQ(server.notices().size(), 1u);
    executor.advance(1s);
    ASSERT_TRUE(runUntil([&] { return server.notices().size() == 2; }));
    const auto again = server.notices()[1];
    EXPECT_EQ(again.summary, "Clase de inglés");
    EXPECT_EQ(again.body, "Dentro de 10 minutos · 18:00–19:00");
    EXPECT_EQ(again.actions, buttons);
    EXPECT_TRUE(notifications.pending().empty());
}

// Relies on earlier servers being gone: their destructor joins the thread, which closes the
// connection and with it frees the name.
TEST(Notifier, WithoutAServiceNoticesAreNotAllowed) {
    LibnotifyNotifier notifier;
    EXPECT_FALSE(notifier.available());
}

}  // namespace
}  // namespace velumo
