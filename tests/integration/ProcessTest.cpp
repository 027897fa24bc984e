// The real program as a process: a single instance, the page's data saved when it ends by the
// menu, by SIGTERM or by SIGINT, even less than 0.4 seconds after the last change, and each of
// its modules at work. In the sanitizer tree a report of either sanitizer fails these tests.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <source_location>
#include <thread>

#include "core/AtomicFile.h"
#include "core/Base64.h"
#include "core/Json.h"
#include "store/DataFolder.h"
#include "tests/support/ScriptServer.h"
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

    // The program with these arguments; its standard output goes to `out` when given, its error
    // output to `errors`. A sanitizer's report ends it at once, with a failing status.
    pid_t launch(std::vector<std::string> args = {}, const fs::path& out = {},
                 const fs::path& errors = {}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("VELUMO_PAGE_DIR", pageDir.c_str(), 1);
            // GTK, fontconfig and the engines keep caches for the process's life: no leak check.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            ::setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 1);
            if (!out.empty()) ::freopen(out.c_str(), "w", stdout);
            if (!errors.empty()) ::freopen(errors.c_str(), "w", stderr);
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
                    std::chrono::milliseconds limit = testing::kPatience,
                    const std::source_location where = std::source_location::current()) {
        return testing::waitFor([&] { return stored(key) == value; }, limit, where);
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

// Asks for the agenda, the contacts, the files and the mail at once, several times, as soon as it
// loads, and keeps which answers came.
constexpr char kBurstPage[] = R"JS(<!DOCTYPE html><meta charset="utf-8"><script>
var ready = true;
const post = m => window.webkit.messageHandlers.velumo.postMessage(m);
const got = new Set();
window.velumoNative = m => {
  for (const k of ['calendars', 'contacts', 'files', 'mail'])
    if (k in m) got.add(k);
  localStorage.setItem('got', [...got].sort().join(','));
};
window.connected = () => false;
post({op: 'ready'});
if (location.search !== '?mini=1')
  for (let i = 0; i < 3; i++)
    for (const op of ['sync', 'contacts', 'filesList', 'mailList']) post({op});
</script>)JS";

TEST_F(ProcessTest, EndingAfterABurstOfAgendaContactsFilesAndMailRequestsIsClean) {
    std::ofstream(pageDir / "index.html") << kBurstPage;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove_all(dataFolderURL());
        const pid_t pid = launch();
        // The calendar and address book services start while the mail reads the same registry.
        EXPECT_TRUE(waitStored("got", "calendars,contacts,files,mail"))
            << stored("got").value_or("(nada)");
        ::kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(pid), 0);
    }
}

// A one-page PDF whose text is `text`, in a standard font.
std::string pdfWithText(const std::string& text) {
    const std::string content = "BT /F1 24 Tf 20 40 Td (" + text + ") Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 100] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Whether `address` lies in the memory of process `pid`.
bool mappedIn(pid_t pid, uintptr_t address) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &from, &to) == 2 &&
            address >= from && address < to)
            return true;
    }
    return false;
}

// The script engine's heaps in the program, by its collector's log (JSC_logGC=1) in the error
// output. The web processes write to the same output, a piece at a time, so that two lines may run
// into each other ("[GC<[GC<0x7f…c00x7f…c0>: shutdown >: shutdown"); a heap is the program's
// when its address lies in the program's memory when first seen, while the heap lives.
class ProgramHeaps {
  public:
    explicit ProgramHeaps(pid_t pid) : pid_(pid) {}

    // Whether the log `said` shows one of the program's heaps shutting down.
    bool shutDown(const std::string& said) {
        bool down = false;
        for (size_t at = said.find("0x"); at != std::string::npos; at = said.find("0x", at + 2)) {
            size_t end = at + 2;
            while (end < said.size() && std::isxdigit(static_cast<unsigned char>(said[end])) &&
                   said.compare(end, 2, "0x") != 0)
                ++end;
            if (end == at + 2) continue;
            const uintptr_t address = std::stoull(said.substr(at + 2, end - at - 2), nullptr, 16);
            const auto [known, added] = ours_.try_emplace(address, false);
            if (added) known->second = mappedIn(pid_, address);
            down = down ||
                   (known->second && said.substr(end, 80).find("shutdown") != std::string::npos);
        }
        return down;
    }

  private:
    const pid_t pid_;
    std::map<uintptr_t, bool> ours_;
};

// Asks for what each module does: the text of a PDF (OCR and PDF module), the agenda (calendar
// module), a picture from a link (HTTP module) and, once the agenda has answered, the mail (mail
// module). Keeps what came back.
constexpr char kModulesPage[] = R"JS(<!DOCTYPE html><meta charset="utf-8"><script>
var ready = true;
const post = m => window.webkit.messageHandlers.velumo.postMessage(m);
const keep = (k, v) => localStorage.setItem(k, v);
window.velumoNative = m => {
  for (const f of m.files || []) if (f.text) keep('texto', f.text);
  if (m.calendars || m.error) {
    keep('agenda', m.calendars ? 'leída' : 'error');
    post({op: 'mailList', n: 10});
  }
  if (m.mail) keep('correo', 'respondido');
  if (m.imgSaved) keep('imagen', m.imgSaved.file ? 'guardada' : 'error: ' + m.imgSaved.error);
};
window.connected = () => false;
if (location.search !== '?mini=1') {
  post({op: 'ready'});
  post({op: 'fileSave', name: 'prueba.pdf', b64: PDF});
  post({op: 'sync'});
  post({op: 'imgFetch', req: 'r1', url: PICTURE});
}
</script>)JS";

TEST_F(ProcessTest, EachModuleDoesItsWorkAndTheProgramEndsCleanly) {
    // The link's server: map_server.py serves the files of its folder's files/.
    const fs::path served = pageDir / "servidor";
    fs::create_directories(served / "files");
    std::ofstream(served / "files/foto.jpg") << "\xff\xd8\xff\xe0 una foto";
    testing::ScriptServer server(VELUMO_SOURCE_DIR "/tests/support/map_server.py",
                                 {served.string()});
    ASSERT_GT(server.port, 0);
    const std::string picture =
        "http://127.0.0.1:" + std::to_string(server.port) + "/files/foto.jpg";
    std::string page = kModulesPage;
    page.replace(page.find("PDF"), 3, "'" + base64::encode(pdfWithText("Hola Velumo")) + "'");
    page.replace(page.find("PICTURE"), 7, "'" + picture + "'");
    std::ofstream(pageDir / "index.html") << page;

    const fs::path errors = pageDir / "errores.txt";
    ::setenv("JSC_logGC", "1", 1);
    const pid_t pid = launch({}, {}, errors);
    ::unsetenv("JSC_logGC");
    // Slow under the sanitizers: each module loads its libraries on first use.
    EXPECT_TRUE(waitStored("texto", "Hola Velumo", 2 * testing::kPatience))
        << stored("texto").value_or("(nada)");
    EXPECT_TRUE(waitStored("agenda", "leída", 2 * testing::kPatience))
        << stored("agenda").value_or("(nada)");
    EXPECT_TRUE(waitStored("correo", "respondido", 2 * testing::kPatience))
        << stored("correo").value_or("(nada)");
    EXPECT_TRUE(waitStored("imagen", "guardada", 2 * testing::kPatience))
        << stored("imagen").value_or("(nada)");
    const std::string loaded = mappedObjects(pid);
    for (const char* module :
         {"libvelumo-ocr.so", "libvelumo-eds.so", "libvelumo-mail.so", "libvelumo-http.so"})
        EXPECT_NE(loaded.find(module), std::string::npos) << module;
    // The engine lets the program's shared script context go once no message has come for 10 s.
    // Its heap's end releases std::shared_ptr counts of objects without type information: were the
    // engine bound to the program's checked copy of that code, the sanitizer would stop there.
    const auto reported = [](const std::string& said) {
        return said.find("runtime error") != std::string::npos ||
               said.find("Sanitizer") != std::string::npos;
    };
    ProgramHeaps heaps(pid);
    std::string said;
    // When it lets it go is the engine's own affair (a message from the page starts its 10 s
    // again): the run goes on to the quit either way, and says when the release was not seen.
    if (!testing::pollUntil(
            [&] {
                said = readFile(errors).value_or("");
                return heaps.shutDown(said) || reported(said);
            },
            testing::kPatience * 2))
        std::fprintf(stderr, "ProcessTest: the script engine kept its context until the quit\n");
    ::kill(pid, SIGTERM);
    const int status = waitExit(pid);
    said = readFile(errors).value_or("");
    EXPECT_EQ(status, 0) << said;
    EXPECT_FALSE(reported(said)) << said;
}

}  // namespace
}  // namespace velumo
