// The status item and the panel on a real GNOME Shell 43, headless (tests/desktop/session): with
// the AppIndicator extension the item is there at every start and comes back after the extension
// restarts, and the panel opens under it; on stock GNOME, Ajustes says why there is no item and
// `velumo hoy` opens the panel at the top of the work area.
//
// Each TrayDesktop test starts one session and runs, inside it, this same program with the
// matching Inside test (VELUMO_DESKTOP_SESSION set), which starts the real `velumo` on a copy of
// the page with a probe that mirrors Ajustes' note into the page's stored data.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Json.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kExtension[] = "ubuntu-appindicators@ubuntu.com";

bool onPath(const char* program) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
}

bool inSession() {
    return std::getenv("VELUMO_DESKTOP_SESSION") != nullptr;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `done` until it holds or `limit` passes (the machines are busy: generous limits).
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_usleep(200 * 1000);
    }
    return true;
}

// ---- Inside the session ----------------------------------------------------------------------

// Runs JS in the shell; its result, a string without quotes, or nullopt when the call failed.
std::optional<std::string> shell(const std::string& js) {
    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"gs-eval", js.c_str(), nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, &out, nullptr, &status, nullptr))
        return std::nullopt;
    std::string text = out ? out : "";
    g_free(out);
    // (true, '"value"')
    const auto open = text.find("'\""), close = text.rfind("\"'");
    if (text.rfind("(true", 0) != 0 || open == std::string::npos || close <= open)
        return std::nullopt;
    return text.substr(open + 2, close - open - 2);
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int client = -1;  // for windows, Meta.WindowClientType: 0 Wayland, 1 X11
};

std::optional<Box> box(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    Box b;
    std::istringstream in(*text);
    if (!(in >> b.x >> b.y >> b.width >> b.height)) return std::nullopt;
    in >> b.client;
    return b;
}

// The real program, on a copy of the page whose main view mirrors Ajustes' note about the tray
// into localStorage (and so into the data file).
class Velumo {
  public:
    Velumo() {
        const fs::path page = fs::path(std::getenv("HOME")) / "pagina";
        fs::create_directories(page);
        fs::copy(fs::path(VELUMO_SOURCE_DIR) / "resources", page,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::string html = slurp(page / "index.html");
        const std::string probe =
            "<script>if (location.search !== '?mini=1') setInterval(() => {"
            " const p = document.getElementById('set-tray-none');"
            " const v = (p.hidden ? 'oculta' : 'visible') + ':' + p.textContent;"
            " if (localStorage.getItem('prueba.bandeja') !== v)"
            " localStorage.setItem('prueba.bandeja', v); }, 250);</script>";
        html.insert(html.rfind("</body>"), probe);
        std::ofstream(page / "index.html") << html;
        setenv("VELUMO_PAGE_DIR", page.c_str(), 1);
        pid_ = spawn({VELUMO_PROGRAM});
    }
    ~Velumo() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    pid_t pid() const { return pid_; }

    static pid_t spawn(const std::vector<std::string>& args) {
        std::vector<gchar*> argv;
        for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
        argv.push_back(nullptr);
        GPid pid = 0;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                           nullptr, &pid, nullptr))
            return -1;
        return pid;
    }

    // The item's box in the top bar, or nullopt while the bar has none.
    std::optional<Box> item() const {
        return box(
            shell("(() => { const a = imports.ui.main.panel.statusArea;"
                  " const k = Object.keys(a).find(k => a[k] && k.startsWith('appindicator-')"
                  " && k.endsWith('/StatusNotifierItem'));"
                  " if (!k || !a[k].visible || !a[k].mapped) return 'none';"
                  " const [x, y] = a[k].get_transformed_position();"
                  " const [w, h] = a[k].get_transformed_size();"
                  " return [x, y, w, h].map(Math.round).join(' '); })()"));
    }
    // The panel's window (380 wide, the program's), or nullopt while none shows.
    std::optional<Box> panel() const {
        return box(
            shell("global.get_window_actors().map(a => a.meta_window).filter(w =>"
                  " w.get_pid() === " +
                  std::to_string(pid_) +
                  " && w.get_frame_rect().width === 380 && w.showing_on_its_workspace())"
                  ".map(w => { const r = w.get_frame_rect();"
                  " return [r.x, r.y, r.width, r.height, w.get_client_type()].join(' '); })"
                  ".join(';') || 'none'"));
    }
    static std::optional<Box> workArea() {
        return box(
            shell("(() => { const l = imports.ui.main.layoutManager;"
                  " const r = l.getWorkAreaForMonitor(l.primaryIndex);"
                  " return [r.x, r.y, r.width, r.height].join(' '); })()"));
    }
    // Ajustes' note about the tray as the page last mirrored it: "oculta:…" or "visible:…".
    static std::string trayNote() {
        const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "Velumo" / "datos.json";
        const auto parsed = json::parse(slurp(data));
        if (!parsed || !parsed->is_object()) return "";
        const auto* v = parsed->as_object().if_contains("prueba.bandeja");
        return v && v->is_string() ? std::string(v->as_string()) : "";
    }

  private:
    pid_t pid_ = -1;
};

void setExtension(bool enabled) {
    shell(std::string("imports.ui.main.extensionManager.") +
          (enabled ? "enableExtension" : "disableExtension") + "('" + kExtension + "'); 'ok'");
}

class Inside : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!inSession()) GTEST_SKIP() << "run by TrayDesktop inside a GNOME session";
    }
};

TEST_F(Inside, TheItemAppears) {
    Velumo velumo;
    ASSERT_TRUE(waitFor([&] { return velumo.item().has_value(); }))
        << "no item in the top bar; its items: "
        << shell("Object.keys(imports.ui.main.panel.statusArea).join()").value_or("?");
    // And it stays: the host does not drop it a moment later.
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        waitFor([&] { return !velumo.item() || std::chrono::steady_clock::now() - since > 5s; }));
    EXPECT_TRUE(velumo.item().has_value()) << "the item went away after it appeared";
}

TEST_F(Inside, ThePanelOpensUnderTheItemAndTheItemSurvivesTheExtensionsRestart) {
    Velumo velumo;
    std::optional<Box> item;
    ASSERT_TRUE(waitFor([&] { return (item = velumo.item()).has_value(); }));
    // The panel's page waits for the main page's start: wait for the main page first.
    ASSERT_TRUE(waitFor([&] { return !Velumo::trayNote().empty(); }));
    const int cx = item->x + item->width / 2, cy = item->y + item->height / 2;
    std::optional<Box> panel;
    ASSERT_TRUE(waitFor(
        [&] {
            if ((panel = velumo.panel())) return true;
            const gchar* argv[] = {"gs-click", nullptr, nullptr, nullptr};
            const std::string x = std::to_string(cx), y = std::to_string(cy);
            argv[1] = x.c_str();
            argv[2] = y.c_str();
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
            return waitFor([&] { return (panel = velumo.panel()).has_value(); }, 5s);
        },
        120s))
        << "clicking the item at " << cx << "," << cy << " opened no panel";
    // Under the item: its top just below the bar, the item's middle over it (or the panel kept
    // 8 inside the screen).
    EXPECT_GE(panel->y, item->y + item->height) << panel->y;
    EXPECT_LE(panel->y, item->y + item->height + 12) << panel->y;
    EXPECT_LE(panel->x, cx);
    EXPECT_GE(panel->x + panel->width, cx);
    // In a Wayland session the program is an X11 client of Xwayland by default, the backend on
    // which the panel goes where it is asked.
    EXPECT_EQ(panel->client, 1);
    // A click elsewhere closes it.
    const gchar* elsewhere[] = {"gs-click", "960", "800", nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(elsewhere), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(waitFor([&] { return !velumo.panel(); })) << "a click elsewhere left the panel";

    setExtension(false);
    ASSERT_TRUE(waitFor([&] { return !velumo.item(); })) << "the item stayed without the host";
    setExtension(true);
    EXPECT_TRUE(waitFor([&] { return velumo.item().has_value(); }, 30s))
        << "the item did not come back after the extension was enabled again";
}

TEST_F(Inside, OnStockGnomeAjustesSaysWhyAndHoyOpensThePanel) {
    Velumo velumo;
    ASSERT_TRUE(waitFor([&] { return Velumo::trayNote().rfind("visible:", 0) == 0; }))
        << "Ajustes' note: " << Velumo::trayNote();
    const std::string note = Velumo::trayNote();
    for (const char* words : {"no muestra iconos", "AppIndicator",
                              "gnome-shell-extension-appindicator", "velumo hoy", "«Hoy»"})
        EXPECT_NE(note.find(words), std::string::npos) << words << " not in: " << note;

    const pid_t hoy = Velumo::spawn({VELUMO_PROGRAM, "hoy"});
    ASSERT_GT(hoy, 0);
    int status = -1;
    waitpid(hoy, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::optional<Box> panel;
    ASSERT_TRUE(waitFor([&] { return (panel = velumo.panel()).has_value(); }))
        << "`velumo hoy` opened no panel";
    const auto area = Velumo::workArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(panel->y, area->y + 6);
    EXPECT_EQ(panel->x, area->x + area->width / 2 - 190);
}

TEST_F(Inside, OnNativeWaylandThePanelIsAWindowThatClosesWhenItLosesFocus) {
    setenv("GDK_BACKEND", "wayland", 1);
    Velumo velumo;
    ASSERT_TRUE(waitFor([&] { return !Velumo::trayNote().empty(); }));
    const pid_t hoy = Velumo::spawn({VELUMO_PROGRAM, "hoy"});
    ASSERT_GT(hoy, 0);
    waitpid(hoy, nullptr, 0);
    std::optional<Box> panel;
    ASSERT_TRUE(waitFor([&] { return (panel = velumo.panel()).has_value(); }));
    EXPECT_EQ(panel->client, 0);  // a Wayland client
    EXPECT_EQ(shell("global.display.focus_window ? global.display.focus_window.get_frame_rect()"
                    ".width + '' : 'none'"),
              "380")
        << "the panel does not have the focus";
    // A click into the main window takes the focus away, and the panel closes.
    const auto main = box(
        shell("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() === " +
              std::to_string(velumo.pid()) +
              " && w.get_frame_rect().width !== 380).map(w => { const r = w.get_frame_rect();"
              " return [r.x, r.y, r.width, r.height].join(' '); })[0] || 'none'"));
    ASSERT_TRUE(main);
    const std::string x = std::to_string(main->x + main->width / 2),
                      y = std::to_string(main->y + main->height * 3 / 4);
    const gchar* argv[] = {"gs-click", x.c_str(), y.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(waitFor([&] { return !velumo.panel(); })) << "the panel stayed after losing focus";
}

// ---- The sessions ----------------------------------------------------------------------------

class TrayDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (inSession()) GTEST_SKIP() << "already inside a session";
        if (!onPath("gnome-shell") || !onPath("Xwayland"))
            GTEST_SKIP()
                << "GNOME Shell or Xwayland is not installed (scripts/setup installs them)";
        if (!fs::exists(fs::path("/usr/share/gnome-shell/extensions") / kExtension))
            GTEST_SKIP() << "the AppIndicator extension is not installed";
    }

    // Runs one Inside test in a new session; its exit status, or skips when no shell comes up.
    void inSessionRun(const std::string& test, bool appIndicator, const char* mode = nullptr) {
        char dir[] = "/tmp/velumo-desktop-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const fs::path out = dir;
        const std::string self = fs::read_symlink("/proc/self/exe");
        std::vector<std::string> args{VELUMO_SOURCE_DIR "/tests/desktop/session/gnome-headless.sh",
                                      "--secs", "400"};
        if (mode) args.emplace_back(mode);
        args.insert(args.end(), {out.string(), self, "--gtest_filter=Inside." + test});
        std::vector<gchar*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "VELUMO_DESKTOP_SESSION", "1", TRUE);
        if (appIndicator)
            env = g_environ_unsetenv(env, "NO_APPINDICATOR");
        else
            env = g_environ_setenv(env, "NO_APPINDICATOR", "1", TRUE);
        gint status = 0;
        gchar* printed = nullptr;
        const bool ran = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr,
                                      &printed, nullptr, &status, nullptr);
        g_strfreev(env);
        g_free(printed);
        const std::string session = slurp(out / "session.txt");
        const std::string log = slurp(out / "command.log");
        const std::string shellLog = slurp(out / "shell.log");
        fs::remove_all(out);
        ASSERT_TRUE(ran);
        if (session.find("did not come up") != std::string::npos)
            GTEST_SKIP() << "GNOME Shell does not start here: " << shellLog.substr(0, 2000);
        // Passed, and ran: a test that skipped inside also ends well.
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr) &&
                    log.find("[  PASSED  ] 1 test.") != std::string::npos &&
                    log.find("[  SKIPPED ]") == std::string::npos)
            << test << " failed in the session (" << session << "):\n"
            << log;
        if (getenv("VELUMO_DESKTOP_LOG")) std::cerr << log;
    }
};

TEST_F(TrayDesktop, TheItemIsThereInFiveOfFiveStartsWithTheExtension) {
    for (int start = 1; start <= 5 && !HasFailure() && !IsSkipped(); ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        inSessionRun("TheItemAppears", true);
    }
}

TEST_F(TrayDesktop, ThePanelOpensUnderTheItemThatComesBackAfterTheExtensionRestarts) {
    inSessionRun("ThePanelOpensUnderTheItemAndTheItemSurvivesTheExtensionsRestart", true);
}

TEST_F(TrayDesktop, OnStockGnomeAjustesSaysWhyAndHoyOpensThePanel) {
    inSessionRun("OnStockGnomeAjustesSaysWhyAndHoyOpensThePanel", false);
}

TEST_F(TrayDesktop, OnNativeWaylandThePanelIsAWindowThatClosesWhenItLosesFocus) {
    inSessionRun("OnNativeWaylandThePanelIsAWindowThatClosesWhenItLosesFocus", false);
}

}  // namespace
}  // namespace velumo
