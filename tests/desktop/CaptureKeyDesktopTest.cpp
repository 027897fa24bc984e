// The capture key on a real GNOME Shell 43, headless, on Wayland (tests/desktop/session): GNOME's
// portal has no global shortcuts, so Ajustes offers GNOME's own keyboard shortcut; switched on
// there, Control-Alt-C pressed over GNOME Web (a native Wayland window, which X does not see)
// runs `velumo capturar`, the running Velumo opens its board menu over Web, and the page's
// address and title are saved into the board picked there.
//
// CaptureKeyDesktop starts the session and runs, inside it, this same program with the
// CaptureKeyInside test (VELUMO_DESKTOP_SESSION set), which drives the real `velumo`: Ajustes'
// switch through the accessibility bus, the key through the shell's virtual keyboard.

#include <atspi/atspi.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onPath(const char* program) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Checks `done` until it holds; the limit only guards against a hang (busy machines: generous).
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(50 * 1000);  // between two looks at another process
    }
    return true;
}

// ---- Inside the session ----------------------------------------------------------------------

// A program of the session, ended with the test.
class Child {
  public:
    explicit Child(std::vector<std::string> argv, std::vector<std::string> environment = {},
                   const fs::path& log = {}) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        for (auto& e : environment) ::putenv(e.data());
        if (!log.empty()) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool runs() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// Runs a program and gives its output, or nullopt when it failed.
std::optional<std::string> output(std::vector<std::string> argv) {
    std::vector<gchar*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
        g_free(out);
        return std::nullopt;
    }
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

// Runs JS in the shell; its result as the shell's JSON text (e.g. `"Web"` or `12`).
std::string shell(const std::string& js) {
    const auto text = output({"gs-eval", js}).value_or("");
    // (true, '"value"')
    const auto open = text.find('\''), close = text.rfind('\'');
    if (text.rfind("(true", 0) != 0 || open == std::string::npos || close <= open) return "";
    return text.substr(open + 1, close - open - 1);
}

bool nameOwned(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// The accessibility tree, read as a person's screen reader would.
struct Node {
    explicit Node(AtspiAccessible* adopt) : a(adopt) {}
    Node(Node&& o) noexcept : a(std::exchange(o.a, nullptr)) {}
    Node& operator=(Node&& o) noexcept {
        std::swap(a, o.a);
        return *this;
    }
    Node(const Node&) = delete;
    ~Node() {
        if (a) g_object_unref(a);
    }
    AtspiAccessible* a;
};

std::string nameOf(AtspiAccessible* a) {
    gchar* n = atspi_accessible_get_name(a, nullptr);
    std::string out = n ? n : "";
    g_free(n);
    return out;
}

bool showing(AtspiAccessible* a) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    const bool on = set && atspi_state_set_contains(set, ATSPI_STATE_SHOWING);
    if (set) g_object_unref(set);
    return on;
}

// The first node of that process with that role whose name contains `name` (and on screen, with
// `onScreen`; what the page hides is not on the bus at all).
std::optional<Node> find(pid_t pid, AtspiRole role, const std::string& name, bool onScreen = true) {
    Node desktop(atspi_get_desktop(0));
    std::deque<Node> queue;
    const int apps = atspi_accessible_get_child_count(desktop.a, nullptr);
    for (int i = 0; i < apps; ++i) {
        Node app(atspi_accessible_get_child_at_index(desktop.a, i, nullptr));
        if (app.a && pid_t(atspi_accessible_get_process_id(app.a, nullptr)) == pid)
            queue.push_back(std::move(app));
    }
    for (int seen = 0; !queue.empty() && seen < 20000; ++seen) {
        Node node = std::move(queue.front());
        queue.pop_front();
        if (atspi_accessible_get_role(node.a, nullptr) == role &&
            nameOf(node.a).find(name) != std::string::npos && (!onScreen || showing(node.a)))
            return node;
        const int n = atspi_accessible_get_child_count(node.a, nullptr);
        for (int i = 0; i < n; ++i)
            if (AtspiAccessible* c = atspi_accessible_get_child_at_index(node.a, i, nullptr))
                queue.emplace_back(c);
    }
    return std::nullopt;
}

// Its first action (a button's or a check box's "click"), as assistive technology does it.
bool press(const Node& node) {
    AtspiAction* action = atspi_accessible_get_action_iface(node.a);
    if (!action) return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
}

// A click in its middle, with the compositor's pointer.
bool click(const Node& node) {
    AtspiComponent* c = atspi_accessible_get_component_iface(node.a);
    if (!c) return false;
    AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(c);
    if (!r) return false;
    const int x = r->x + r->width / 2, y = r->y + r->height / 2;
    g_free(r);
    return output({"gs-click", std::to_string(x), std::to_string(y)}).has_value();
}

bool checked(const Node& node) {
    AtspiStateSet* set = atspi_accessible_get_state_set(node.a);
    const bool on = set && atspi_state_set_contains(set, ATSPI_STATE_CHECKED);
    if (set) g_object_unref(set);
    return on;
}

// GNOME's custom keyboard shortcuts: their paths, and one's key.
std::vector<std::string> customShortcuts() {
    GSettings* s = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
    gchar** v = g_settings_get_strv(s, "custom-keybindings");
    std::vector<std::string> out(v, v + g_strv_length(v));
    g_strfreev(v);
    g_object_unref(s);
    return out;
}

std::string shortcutKey(const std::string& path, const char* key) {
    GSettings* s = g_settings_new_with_path(
        "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding", path.c_str());
    gchar* v = g_settings_get_string(s, key);
    std::string out = v;
    g_free(v);
    g_object_unref(s);
    return out;
}

// The page's saved links, from Velumo's data file (one of them, or nullopt).
std::optional<bj::object> savedLink(const std::string& url) {
    const fs::path file = fs::path(g_get_user_data_dir()) / "Velumo" / "datos.json";
    boost::system::error_code ec;
    const bj::value data = bj::parse(slurp(file), ec);
    if (ec || !data.is_object()) return std::nullopt;
    const auto* board = data.as_object().if_contains("velumo.tablero");
    if (!board || !board->is_string()) return std::nullopt;
    const bj::value items = bj::parse(board->as_string(), ec);
    if (ec || !items.is_array()) return std::nullopt;
    for (const auto& item : items.as_array())
        if (item.is_object() && item.as_object().contains("url") &&
            item.as_object().at("url") == url.c_str())
            return item.as_object();
    return std::nullopt;
}

TEST(CaptureKeyInside, TheShortcutSetFromAjustesSavesGnomeWebsPage) {
    if (!std::getenv("VELUMO_DESKTOP_SESSION")) GTEST_SKIP() << "only inside the desktop session";
    const fs::path out = std::getenv("OUT");
    // What a GNOME session runs: its keyboard shortcuts' service.
    Child keys({"/usr/libexec/gsd-media-keys"}, {}, out / "gsd-media-keys.log");
    ASSERT_TRUE(waitFor([] { return nameOwned("org.gnome.SettingsDaemon.MediaKeys"); }));

    // A page of this machine, served on 127.0.0.1.
    const fs::path site = out / "sitio";
    fs::create_directories(site);
    std::ofstream(site / "articulo.html")
        << "<!DOCTYPE html><meta charset=\"utf-8\"><title>Un artículo</title><p>Texto</p>";
    Child server({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                  site.string()},
                 {}, out / "servidor.log");
    std::string port;
    ASSERT_TRUE(waitFor([&] {
        const std::string log = slurp(out / "servidor.log");
        const auto at = log.find(" port ");
        if (at == std::string::npos) return false;
        port = log.substr(at + 6, log.find(' ', at + 6) - at - 6);
        return !port.empty();
    }));
    const std::string address = "http://127.0.0.1:" + port + "/articulo.html";

    // A board of the person's, which the capture offers in its menu.
    const fs::path data = fs::path(g_get_user_data_dir()) / "Velumo";
    fs::create_directories(data);
    std::ofstream(data / "datos.json")
        << bj::serialize(bj::object{{"velumo.tableros", R"([{"id":"b1","titulo":"Viajes"}])"}});

    atspi_init();
    Child velumo({VELUMO_PROGRAM}, {}, out / "velumo.log");
    // Ajustes, as a person reaches it, tells why and offers GNOME's shortcut.
    std::optional<Node> nav;
    ASSERT_TRUE(waitFor(
        [&] { return (nav = find(velumo.pid(), ATSPI_ROLE_PUSH_BUTTON, "Ajustes")).has_value(); }));
    ASSERT_TRUE(press(*nav));
    std::optional<Node> offer;
    ASSERT_TRUE(waitFor([&] {
        return (offer =
                    find(velumo.pid(), ATSPI_ROLE_CHECK_BOX, "atajos de teclado de GNOME", false))
            .has_value();
    }));
    EXPECT_FALSE(checked(*offer));
    EXPECT_TRUE(customShortcuts().empty());  // nothing without consent
    ASSERT_TRUE(press(*offer));
    ASSERT_TRUE(waitFor([] { return !customShortcuts().empty(); }));
    const std::string ours = customShortcuts().front();
    EXPECT_EQ(shortcutKey(ours, "binding"), "<Control><Alt>c");
    EXPECT_EQ(shortcutKey(ours, "command"), std::string("'") + VELUMO_PROGRAM + "' capturar");
    // GNOME has taken the key (keycode 54 is C; 12, Control and Alt).
    ASSERT_TRUE(waitFor([] {
        const std::string action = shell("global.display.get_keybinding_action(54, 12)");
        return !action.empty() && action != "0";
    }));

    // GNOME Web in front, natively on Wayland, with the page loaded.
    Child web({"epiphany-browser", "--new-window", address},
              {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"}, out / "epiphany.log");
    ASSERT_TRUE(waitFor([&] {
        const std::string front = shell(
            "const w = global.display.focus_window; w ? w.get_title() + '|' + "
            "w.get_client_type() : ''");
        if (front.find("Un artículo") != std::string::npos)
            return front.find("|0") != std::string::npos;
        // Not given the focus at its start (GNOME may keep it where it was): as a click would.
        shell(
            "const w = global.get_window_actors().map(a => a.meta_window).find(w => "
            "(w.get_title() || '').includes('Un artículo')); if (w) "
            "imports.ui.main.activateWindow(w); 'ok'");
        return false;
    }));

    // The key, and the board picked with the pointer in the menu that opens over Web; the key
    // again if Web was slower to answer than the capture waits (its title is then saved
    // without the address, and no menu opens).
    ASSERT_TRUE(waitFor([&] {
        output({"gs-key", "Control_L", "Alt_L", "c"});
        std::optional<Node> item;
        waitFor(
            [&] {
                return (item = find(velumo.pid(), ATSPI_ROLE_MENU_ITEM, "Tablero · Viajes")) ||
                       !velumo.runs();
            },
            20s);
        return item && click(*item);
    }));
    ASSERT_TRUE(waitFor([&] { return savedLink(address).has_value() || !velumo.runs(); }));
    ASSERT_TRUE(velumo.runs());
    const auto link = savedLink(address);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->at("titulo"), "Un artículo");
    EXPECT_EQ(link->at("tablero"), "b1");
}

// ---- The session -----------------------------------------------------------------------------

TEST(CaptureKeyDesktop, OnGnomeWaylandTheShortcutFromAjustesSavesGnomeWebsPage) {
    for (const char* program : {"gnome-shell", "epiphany-browser", "python3"})
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/setup)";
    if (!fs::exists("/usr/libexec/gsd-media-keys"))
        GTEST_SKIP() << "gnome-settings-daemon is not installed (scripts/setup)";
    gchar* tmp = g_dir_make_tmp("velumo-gnome-XXXXXX", nullptr);
    ASSERT_TRUE(tmp);
    const fs::path out = tmp;
    g_free(tmp);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command =
        std::string(VELUMO_DESKTOP_SESSION_DIR) + "/gnome-headless.sh --secs 600 " + out.string() +
        " env VELUMO_DESKTOP_SESSION=1 " + self + " --gtest_filter=CaptureKeyInside.*";
    const int status = std::system(command.c_str());
    const std::string session = slurp(out / "session.txt");
    const std::string log = slurp(out / "command.log");
    if (session.find("did not come up") != std::string::npos) {
        fs::remove_all(out);
        GTEST_SKIP() << "GNOME Shell does not start here: " << session;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session << "\n"
                                                               << log << "\n--- velumo ---\n"
                                                               << slurp(out / "velumo.log");
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    if (!HasFailure()) fs::remove_all(out);
}

}  // namespace
}  // namespace velumo
