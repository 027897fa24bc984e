// Two machines as two real programs, each with its own home and its own session bus, keeping
// their data in step through one folder that both use directly. Their pages write in turns and
// at once; at the end both hold the same tasks and every edit made on either is there.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "tests/support/DocumentPortal.h"
#include "tests/support/Spawn.h"
#include "tests/support/Waits.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;

// Each text from the command line is a change to the tasks: "add:id:texto", "edit:id:texto",
// "del:id".
constexpr char kPage[] = R"JS(<!DOCTYPE html><meta charset="utf-8"><script>
var ready = true;
const tasks = () => JSON.parse(localStorage.getItem('velumo.tareas') || '[]');
window.velumoNative = m => {
  if (typeof m.siri !== 'string') return;
  const [what, id, ...rest] = m.siri.split(':');
  const texto = rest.join(':');
  if (what === 'add') localStorage.setItem('velumo.tareas', JSON.stringify([...tasks(), {id, texto}]));
  if (what === 'edit')
    localStorage.setItem('velumo.tareas', JSON.stringify(tasks().map(t => t.id === id ? {...t, texto} : t)));
  if (what === 'del') localStorage.setItem('velumo.tareas', JSON.stringify(tasks().filter(t => t.id !== id)));
};
window.connected = () => false;
if (location.search !== '?mini=1') localStorage.setItem('loads', '1');
window.webkit.messageHandlers.velumo.postMessage({op: 'ready'});
</script>)JS";

struct Machine {
    fs::path home;
    pid_t bus = -1;
    pid_t program = -1;
};

class SyncProcessTest : public ::testing::Test {
  protected:
    SyncProcessTest() {
        root = fs::temp_directory_path() / ("velumo-sync-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "pagina");
        fs::create_directories(root / "compartida");
        std::ofstream(root / "pagina" / "index.html") << kPage;
    }
    ~SyncProcessTest() override {
        for (auto& [name, m] : machines)
            for (pid_t pid : {m.program, m.bus})
                if (pid > 0) {
                    ::kill(-pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
        for (auto& [name, m] : machines) testing::unmountDocumentPortal(m.home / "runtime");
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A program of that machine, in a process group of its own with the services its bus starts.
    pid_t spawn(const Machine& m, std::vector<std::string> argv) {
        const std::string h = m.home.string();
        return testing::spawnProgram(std::move(argv),
                                     {{"HOME", h},
                                      {"XDG_DATA_HOME", h + "/.local/share"},
                                      {"XDG_CONFIG_HOME", h + "/.config"},
                                      {"XDG_CACHE_HOME", h + "/.cache"},
                                      // Its own, as on another machine: with the session's, the
                                      // second program's start waited 25 s on a D-Bus call.
                                      {"XDG_RUNTIME_DIR", h + "/runtime"},
                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + h + "/bus"},
                                      {"VELUMO_PAGE_DIR", (root / "pagina").string()},
                                      {"ASAN_OPTIONS", "detect_leaks=0"}},
                                     /*ownGroup=*/true);
    }

    // A machine: its home, its session bus, its settings naming the shared folder, the program.
    void start(const std::string& name) {
        Machine& m = machines[name];
        m.home = root / name;
        fs::create_directories(m.home / ".config/velumo");
        fs::create_directories(m.home / ".local/share");
        fs::create_directories(m.home / ".cache");
        fs::create_directories(m.home / "runtime");
        fs::permissions(m.home / "runtime", fs::perms::owner_all);
        const bj::object settings{{"syncFolder", (root / "compartida").string()},
                                  {"menubar", false}};
        ASSERT_FALSE(atomicWrite(m.home / ".config/velumo/ajustes.json", json::compact(settings)));
        m.bus = spawn(m, {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=unix:path=" + (m.home / "bus").string()});
        ASSERT_TRUE(testing::waitFor([&] { return fs::exists(m.home / "bus"); }));
        m.program = spawn(m, {VELUMO_BINARY});
        ASSERT_TRUE(testing::waitFor([&] { return stored(name, "loads") == "1"; }));
    }

    // A change typed on that machine: delivered once the command has ended.
    void change(const std::string& name, const std::string& what) {
        const pid_t pid = spawn(machines[name], {VELUMO_BINARY, "apuntar", what});
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
    }

    std::optional<std::string> stored(const std::string& name, const char* key) {
        auto bytes = readFile(machines[name].home / ".local/share/Velumo/datos.json");
        auto v = bytes ? json::parse(*bytes) : std::nullopt;
        if (!v || !v->is_object()) return std::nullopt;
        const auto* s = v->as_object().if_contains(key);
        return s && s->is_string() ? std::optional<std::string>(std::string(s->as_string()))
                                   : std::nullopt;
    }
    // The tasks saved on that machine: id -> text.
    std::map<std::string, std::string> tasks(const std::string& name) {
        std::map<std::string, std::string> out;
        auto text = stored(name, "velumo.tareas");
        auto v = text ? json::parse(*text) : std::nullopt;
        if (!v || !v->is_array()) return out;
        for (const auto& t : v->as_array()) {
            const auto& o = t.as_object();
            out[std::string(o.at("id").as_string())] = std::string(o.at("texto").as_string());
        }
        return out;
    }
    bool has(const std::string& name, const std::string& id, const std::string& text) {
        const auto t = tasks(name);
        const auto it = t.find(id);
        return it != t.end() && it->second == text;
    }

    fs::path root;
    std::map<std::string, Machine> machines;
};

TEST_F(SyncProcessTest, TwoMachinesSharingAFolderEndWithTheSameTasksAndEveryEdit) {
    start("sobremesa");
    start("portatil");

    // In turns, each after seeing the other's change.
    change("sobremesa", "add:a1:pan");
    ASSERT_TRUE(testing::waitFor([&] { return has("portatil", "a1", "pan"); }));
    change("portatil", "add:b1:leche");
    ASSERT_TRUE(testing::waitFor([&] { return has("sobremesa", "b1", "leche"); }));
    change("portatil", "edit:a1:pan integral");
    ASSERT_TRUE(testing::waitFor([&] { return has("sobremesa", "a1", "pan integral"); }));

    // At once on both, without waiting for the other.
    for (int i = 0; i < 5; ++i) {
        change("sobremesa", "add:s" + std::to_string(i) + ":de sobremesa " + std::to_string(i));
        change("portatil", "add:p" + std::to_string(i) + ":de portátil " + std::to_string(i));
    }
    change("sobremesa", "del:b1");
    ASSERT_TRUE(testing::waitFor([&] { return has("portatil", "s0", "de sobremesa 0"); }));
    change("portatil", "edit:s0:cambiada en el portátil");

    const auto done = [&](const std::string& name) {
        const auto t = tasks(name);
        if (t.contains("b1")) return false;
        for (int i = 0; i < 5; ++i)
            if (!t.contains("s" + std::to_string(i)) || !t.contains("p" + std::to_string(i)))
                return false;
        return has(name, "a1", "pan integral") && has(name, "s0", "cambiada en el portátil");
    };
    EXPECT_TRUE(testing::waitFor([&] { return done("sobremesa") && done("portatil"); }))
        << "sobremesa: " << stored("sobremesa", "velumo.tareas").value_or("-")
        << "\nportatil: " << stored("portatil", "velumo.tareas").value_or("-");
    EXPECT_TRUE(testing::waitFor([&] { return tasks("sobremesa") == tasks("portatil"); }));
    // Each machine wrote only under its own folder.
    size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(root / "compartida")) {
        EXPECT_TRUE(fs::exists(entry.path() / "cambios.jsonl")) << entry.path();
        EXPECT_TRUE(fs::exists(entry.path() / "device.json")) << entry.path();
        ++folders;
    }
    EXPECT_EQ(folders, 2u);
}

}  // namespace
}  // namespace velumo
