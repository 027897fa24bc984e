// The real program as a process: a single instance, and the page's data saved when it ends by the
// menu, by SIGTERM or by SIGINT, even less than 0.4 seconds after the last change.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <source_location>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "store/DataFolder.h"
#include "tests/support/Waits.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

constexpr char kPage[] = R"JS(<!DOCTYPE html><meta charset="utf-8"><script>
var ready = true;
if (location.search !== '?mini=1')
  localStorage.setItem('loads', String(Number(localStorage.getItem('loads') || 0) + 1));
// Once stored, a badge tells the test (on the session bus) that the host has the change.
window.velumoNative = m => {
  if (!m.go) return;
  localStorage.setItem('go', JSON.stringify(m.go));
  window.webkit.messageHandlers.velumo.postMessage({op: 'badge', label: '1'});
};
window.connected = () => false;
window.webkit.messageHandlers.velumo.postMessage({op: 'ready'});
</script>)JS";

// How long a call to the program may take before it counts as unanswered (in milliseconds).
constexpr int kCallLimit = int(std::chrono::milliseconds(testing::kPatience).count());

class ProcessTest : public ::testing::Test {
  protected:
    ProcessTest() {
        fs::remove_all(dataFolderURL());
        pageDir = fs::temp_directory_path() / ("velumo-process-page-" + std::to_string(getpid()));
        fs::create_directories(pageDir);
        std::ofstream(pageDir / "index.html") << kPage;
    }
    ~ProcessTest() override {
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(pageDir);
    }

    // The program with these arguments; its standard output goes to `out` when given.
    pid_t launch(std::vector<std::string> args = {}, const fs::path& out = {}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("VELUMO_PAGE_DIR", pageDir.c_str(), 1);
            if (!out.empty()) ::freopen(out.c_str(), "w", stdout);
            std::vector<char*> argv{const_cast<char*>(VELUMO_BINARY)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(VELUMO_BINARY, argv.data());
            ::_exit(127);
        }
        children.push_back(pid);
        return pid;
    }
    bool busNameOwned() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.velumo.Velumo"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, kCallLimit, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
        return owned;
    }

    // Waits for the process to end; its exit status, or -1 when it did not end.
    int waitExit(pid_t pid, const std::source_location where = std::source_location::current()) {
        int status = 0;
        if (!testing::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                              testing::kPatience, where))
            return -1;
        std::erase(children, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::optional<std::string> stored(const char* key) {
        auto bytes = readFile(dataFileURL());
        auto v = bytes ? json::parse(*bytes) : std::nullopt;
        if (!v || !v->is_object()) return std::nullopt;
        const auto* s = v->as_object().if_contains(key);
        return s && s->is_string() ? std::optional<std::string>(std::string(s->as_string()))
                                   : std::nullopt;
    }

    bool waitStored(const char* key, const char* value,
                    const std::source_location where = std::source_location::current()) {
        return testing::waitFor([&] { return stored(key) == value; }, testing::kPatience, where);
    }

    // A call to the running instance, answered on its main thread once it has handled what
    // reached it before.
    void roundTrip() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.velumo.Velumo", "/org/velumo/Velumo", "org.gtk.Actions", "List", nullptr,
            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallLimit, nullptr, &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (reply) g_variant_unref(reply);
        g_object_unref(bus);
    }

    // Runs one of the program's menu actions from outside, through its D-Bus action group.
    void activate(const char* action, GVariant* parameter = nullptr) {
        GVariant* wrapped = parameter ? g_variant_new_variant(parameter) : nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.velumo.Velumo", "/org/velumo/Velumo", "org.gtk.Actions", "Activate",
            g_variant_new("(s@ava{sv})", action,
                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, &wrapped, wrapped ? 1 : 0),
                          nullptr),
            nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimit, nullptr, &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (reply) g_variant_unref(reply);
        g_object_unref(bus);
    }

    fs::path pageDir;
    std::vector<pid_t> children;
};

// The launcher badge signals the program sends on the session bus.
class BadgeSignals {
  public:
    BadgeSignals() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        id_ = g_dbus_connection_signal_subscribe(
            bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                gpointer self) { ++static_cast<BadgeSignals*>(self)->seen; },
            this, nullptr);
    }
    ~BadgeSignals() {
        g_dbus_connection_signal_unsubscribe(bus_, id_);
        g_object_unref(bus_);
    }
    bool waitForOne(const std::source_location where = std::source_location::current()) {
        return testing::waitFor(
            [&] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                return seen > 0;
            },
            testing::kPatience, where);
    }

    int seen = 0;

  private:
    GDBusConnection* bus_;
    guint id_ = 0;
};

TEST_F(ProcessTest, EndingSavesAChangeMadeJustBefore) {
    BadgeSignals badges;
    for (int how : {SIGTERM, SIGINT, 0}) {
        SCOPED_TRACE(how == 0 ? "menu quit" : strsignal(how));
        fs::remove_all(dataFolderURL());
        const pid_t pid = launch();
        ASSERT_TRUE(waitStored("loads", "1"));
        // The settings action pushes {go:{view:'ajustes'}}, which the page stores; once the host
        // has the change the program ends, well within the 0.4 s that a write waits for.
        badges.seen = 0;
        activate("settings");
        ASSERT_TRUE(badges.waitForOne());
        if (how == 0) {
            activate("quit");
        } else {
            ::kill(pid, how);
        }
        EXPECT_EQ(waitExit(pid), 0);
        EXPECT_EQ(stored("go"), R"({"view":"ajustes"})");
    }
}

TEST_F(ProcessTest, ASecondLaunchActivatesTheRunningInstance) {
    const pid_t first = launch();
    ASSERT_TRUE(waitStored("loads", "1"));
    const pid_t second = launch();
    EXPECT_EQ(waitExit(second), 0);
    roundTrip();  // the first instance has handled the activation
    ::kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first), 0);
    EXPECT_EQ(stored("loads"), "1");  // the page was not loaded again
}

TEST_F(ProcessTest, ARestartShowsTheSameData) {
    pid_t pid = launch();
    ASSERT_TRUE(waitStored("loads", "1"));
    ::kill(pid, SIGTERM);
    ASSERT_EQ(waitExit(pid), 0);
    pid = launch();
    EXPECT_TRUE(waitStored("loads", "2"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
}

// A page that reports its ready late, when the test lets it (with the settings action, whose
// push comes at once), and keeps what it is handed from outside.
constexpr char kCapturePage[] = R"JS(<!DOCTYPE html><meta charset="utf-8"><script>
var ready = true;
const got = () => JSON.parse(localStorage.getItem('got') || '[]');
let readySaid = false;
window.velumoNative = m => {
  if ('siri' in m) localStorage.setItem('got', JSON.stringify([...got(), 'texto:' + m.siri]));
  if (m.siriNote) localStorage.setItem('got', JSON.stringify([...got(),
      'nota:' + m.siriNote.title + '|' + m.siriNote.body]));
  if (m.go && !readySaid) {
    readySaid = true;
    window.webkit.messageHandlers.velumo.postMessage({op: 'ready'});
  }
};
window.connected = () => false;
</script>)JS";

TEST_F(ProcessTest, ItemsFromTheCommandLineAndTheDesktopReachThePageInOrder) {
    std::ofstream(pageDir / "index.html") << kCapturePage;
    const std::string longText = "Línea uno\nlínea dos 🍞 " + std::string(100000, 'x');
    // The program is not running: the first command starts it. Before the page is ready two
    // more texts and a note arrive from other processes; after it, a D-Bus action.
    const pid_t first = launch({"apuntar", longText});
    ASSERT_TRUE(testing::waitFor([&] { return busNameOwned(); }));
    const fs::path out = pageDir / "out.txt";
    EXPECT_EQ(waitExit(launch({"nota", "Compra", "Pan\ny leche"}, out)), 0);
    std::ifstream idFile(out);
    std::string id;
    std::getline(idFile, id);
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;  // upper case
    EXPECT_EQ(waitExit(launch({"apuntar", "dos"}, out)), 0);
    std::ifstream said(out);
    std::string line;
    std::getline(said, line);
    EXPECT_EQ(line, "Apuntado en Velumo.");
    EXPECT_EQ(waitExit(launch({"apuntar", "tres"})), 0);
    EXPECT_EQ(waitExit(launch({"nada"})), 2);  // an unknown command is refused

    activate("settings");  // the page is ready now
    const std::string before = json::compact(boost::json::array{
        "texto:" + longText, "texto:dos", "texto:tres", "nota:Compra|Pan\ny leche"});
    EXPECT_TRUE(waitStored("got", before.c_str())) << stored("got").value_or("(nada)");

    activate("apuntar", g_variant_new_string("por D-Bus"));
    const std::string after =
        json::compact(boost::json::array{"texto:" + longText, "texto:dos", "texto:tres",
                                         "nota:Compra|Pan\ny leche", "texto:por D-Bus"});
    EXPECT_TRUE(waitStored("got", after.c_str())) << stored("got").value_or("(nada)");
    ::kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first), 0);
}

// Asks for the agenda when a text comes from the command line, and keeps what came back.
constexpr char kAgendaPage[] = R"JS(<!DOCTYPE html><meta charset="utf-8"><script>
var ready = true;
const post = m => window.webkit.messageHandlers.velumo.postMessage(m);
window.velumoNative = m => {
  if ('siri' in m) post({op: 'sync'});
  if (m.calendars || m.error) localStorage.setItem('agenda', m.calendars ? 'leída' : 'error');
};
window.connected = () => false;
if (location.search !== '?mini=1') localStorage.setItem('loads', '1');
post({op: 'ready'});
</script>)JS";

// The shared objects mapped into a process.
std::string mappedObjects(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string all, line;
    while (std::getline(maps, line))
        if (line.ends_with(".so") || line.find(".so.") != std::string::npos) all += line + "\n";
    return all;
}

TEST_F(ProcessTest, TheHeaviestLibrariesAreLoadedWhenFirstUsedNotAtStart) {
    std::ofstream(pageDir / "index.html") << kAgendaPage;
    const pid_t pid = launch();
    ASSERT_TRUE(waitStored("loads", "1"));
    const std::string atStart = mappedObjects(pid);
    ASSERT_NE(atStart.find("libwebkit2gtk"), std::string::npos);
    for (const char* heavy :
         {"libvelumo-", "libtesseract", "libpoppler", "libecal", "libebook", "libvmime", "libcurl"})
        EXPECT_EQ(atStart.find(heavy), std::string::npos) << heavy;

    // The agenda brings the calendar module and its libraries, and nothing else.
    EXPECT_EQ(waitExit(launch({"apuntar", "x"})), 0);
    EXPECT_TRUE(waitStored("agenda", "leída")) << stored("agenda").value_or("(nada)");
    const std::string afterAgenda = mappedObjects(pid);
    for (const char* used : {"modules/libvelumo-eds.so", "libecal", "libebook"})
        EXPECT_NE(afterAgenda.find(used), std::string::npos) << used;
    for (const char* unused : {"libvelumo-ocr", "libtesseract", "libvmime", "libcurl"})
        EXPECT_EQ(afterAgenda.find(unused), std::string::npos) << unused;
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
}

}  // namespace
}  // namespace velumo
