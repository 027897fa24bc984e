// The capture key under Xvfb with a window manager (openbox) and the private session's
// accessibility bus: the real grab, window list, accessibility reading and push.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>

#include "core/XdgDirs.h"
#include "menubar/ClipCapture.h"
#include "platform/linux/base/GObjectPtr.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/desktop/DesktopFrontWindows.h"
#include "platform/linux/desktop/GlobalHotKey.h"
#include "platform/linux/desktop/GtkPopupMenus.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/MemorySettings.h"
#include "tests/integration/WebKitHarness.h"
#include "tests/support/Pushes.h"
#include "tests/support/Spawn.h"

// Last: Xlib defines names such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using testing::runUntil;

pid_t spawn(std::vector<std::string> argv, bool accessible = false,
            testing::Environment environment = {}) {
    if (accessible) environment.insert(environment.begin(), {"NO_AT_BRIDGE", std::nullopt});
    return testing::spawnProgram(std::move(argv), environment);
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

// The X server as the window manager and the other programs see it, read on GDK's connection;
// windows may go at any moment, so their errors are ignored.
Display* xDisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

std::vector<unsigned long> cardinals(Window w, const char* property, Atom type) {
    Display* x = xDisplay();
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(x, w, XInternAtom(x, property, False), 0, 4096, False,
                                          type, &actual, &format, &count, &rest, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    std::vector<unsigned long> out;
    if (status == Success && data && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
}

// The window manager is up once it announces the active window.
bool windowManagerRuns() {
    const auto supported = cardinals(DefaultRootWindow(xDisplay()), "_NET_SUPPORTED", XA_ATOM);
    const Atom active = XInternAtom(xDisplay(), "_NET_ACTIVE_WINDOW", False);
    return std::find(supported.begin(), supported.end(), active) != supported.end();
}

Window activeWindow() {
    const auto active = cardinals(DefaultRootWindow(xDisplay()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : Window(active[0]);
}

// The window of that process that the window manager manages (so it is mapped); 0 until then.
Window managedWindowOf(pid_t pid) {
    for (unsigned long w :
         cardinals(DefaultRootWindow(xDisplay()), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto owner = cardinals(Window(w), "_NET_WM_PID", XA_CARDINAL);
        if (!owner.empty() && pid_t(owner[0]) == pid) return Window(w);
    }
    return 0;
}

// Asks the window manager to make `w` the active window, as a pager does.
void askToActivate(Window w) {
    Display* x = xDisplay();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: not subject to focus-stealing prevention
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XFlush(x);
}

// Whether a client holds Control-Alt-C on the root window: another client's grab of it is then
// refused. Asked from a connection of its own, which lets the key go again before it closes.
bool keyTaken() {
    static bool refused = false;
    refused = false;
    const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr),
                                                                 XCloseDisplay);
    Display* other = connection.get();
    if (!other) return false;
    XSync(other, False);
    auto* previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    const KeyCode c = XKeysymToKeycode(other, XK_c);
    XGrabKey(other, c, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    if (!refused) XUngrabKey(other, c, ControlMask | Mod1Mask, DefaultRootWindow(other));
    XSync(other, False);
    XSetErrorHandler(previous);
    return refused;
}

// Whether a process shows a page of that address on the accessibility bus (in any of its windows).
bool pageOnTheBus(pid_t pid, const std::string& address) {
    atspi_init();
    using Ref = GObjectPtr<AtspiAccessible>;
    Ref desktop(atspi_get_desktop(0));
    if (!desktop.get()) return false;
    std::deque<Ref> queue;
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app.get() && pid_t(atspi_accessible_get_process_id(app.get(), nullptr)) == pid)
            queue.push_back(std::move(app));
    }
    while (!queue.empty()) {
        Ref node = std::move(queue.front());
        queue.pop_front();
        if (atspi_accessible_get_role(node.get(), nullptr) == ATSPI_ROLE_DOCUMENT_WEB) {
            const GObjectPtr<AtspiDocument> doc(atspi_accessible_get_document_iface(node.get()));
            if (!doc) continue;
            std::string out;
            for (const char* name : {"DocURL", "URI"}) {  // the engines name it either way
                gchar* url = atspi_document_get_document_attribute_value(
                    doc.get(), const_cast<gchar*>(name), nullptr);
                if (out.empty() && url) out = url;
                g_free(url);
            }
            if (out == address) return true;
            continue;
        }
        const int n = atspi_accessible_get_child_count(node.get(), nullptr);
        for (int i = 0; i < n; ++i)
            if (AtspiAccessible* c = atspi_accessible_get_child_at_index(node.get(), i, nullptr))
                queue.emplace_back(c);
    }
    return false;
}

class CaptureKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        windowManager_ = spawn({"openbox", "--sm-disable"});
        ASSERT_TRUE(runUntil(windowManagerRuns));
        // Nobody holds the key before the capture grabs it, and then it does.
        ASSERT_FALSE(keyTaken());
        capture.installHotKey();
        ASSERT_TRUE(keyTaken());
        EXPECT_EQ(hotKey.state().route, CaptureKeyState::Route::x11);
        EXPECT_EQ(hotKey.state().keys, "Control+Alt+C");
        // Ajustes has been told so; the tests look at the captures.
        ASSERT_TRUE(runUntil([&] {
            return std::any_of(page.scripts.begin(), page.scripts.end(), [](const std::string& s) {
                return s.find("\"captureKey\"") != std::string::npos;
            });
        }));
        pushes();
    }
    ~CaptureKeyTest() override { end(windowManager_); }

    std::vector<bj::object> pushes() { return testing::takePushes(page.scripts); }
    bool hasClip() const {
        for (const auto& s : page.scripts)
            if (s.find("\"clip\"") != std::string::npos) return true;
        return false;
    }
    // Waits for the window manager to manage the program's window, makes it the active window
    // and waits until the window manager says it is.
    void bringToFront(pid_t program) {
        Window w = 0;
        ASSERT_TRUE(runUntil([&] { return (w = managedWindowOf(program)) != 0; }));
        askToActivate(w);
        ASSERT_TRUE(runUntil([&] { return activeWindow() == w; }));
    }
    // Control-Alt-C, from another process, as a person's would reach the X server.
    void pressTheKey() { ASSERT_EQ(run("xdotool key ctrl+alt+c"), 0); }

    // A page of this machine, for a browser.
    std::string localPage() {
        const fs::path file = xdg::cacheHome() / "articulo.html";
        fs::create_directories(file.parent_path());
        std::ofstream(file)
            << "<!DOCTYPE html><meta charset=\"utf-8\"><title>Un artículo</title><p>Texto</p>";
        return "file://" + file.string();
    }
    // Starts a real browser on `address`; false (the test skips) when it is not installed or
    // ends before it shows a window. Its window is then in front, its page on the bus or not.
    bool startBrowser(pid_t& browser, std::vector<std::string> argv,
                      const testing::Environment& environment = {}) {
        if (!g_find_program_in_path(argv[0].c_str())) return false;
        browser = spawn(std::move(argv), /*accessible=*/true, environment);
        bool ended = false;
        EXPECT_TRUE(runUntil([&] {
            ended = ::waitpid(browser, nullptr, WNOHANG) == browser;
            return ended || managedWindowOf(browser) != 0;
        }));
        if (ended) browser = -1;
        return !ended && managedWindowOf(browser) != 0;
    }
    // Presses the key until a capture comes (a browser slower to answer than the capture waits
    // for counts as not answering, and its window's title is saved then), and gives that clip.
    std::optional<bj::object> captureThePage() {
        std::optional<bj::object> read;
        EXPECT_TRUE(runUntil([&] {
            const size_t noticed = notices.size();
            pressTheKey();
            if (!runUntil([&] { return hasClip() || notices.size() > noticed; })) return true;
            if (!hasClip()) return false;
            auto clip = pushes().at(0).at("clip").as_object();
            if (clip.at("url").as_string().empty()) return false;
            read = std::move(clip);
            return true;
        }));
        return read;
    }
    // A browser's own profile in the temporary home.
    static fs::path profile(const char* name) {
        const fs::path folder = xdg::cacheHome() / name;
        fs::create_directories(folder);
        return folder;
    }

    pid_t windowManager_ = -1;
    GlibExecutor executor;
    fakes::MemorySettings settings;
    GlobalHotKey hotKey{"/usr/bin/velumo"};
    DesktopFrontWindows windows;
    GtkPopupMenus menus;
    fakes::FakeWebView page{{}};
    PushChannel channel{executor.main(), [this](Page) -> WebView* { return &page; }};
    std::vector<std::string> notices;
    ClipCapture capture{{.settings = settings,
                         .hotKey = hotKey,
                         .windows = windows,
                         .menus = menus,
                         .push = channel,
                         .notify = [this](const std::string& t, const std::string& b) {
                             notices.push_back(t + "|" + b);
                         }}};
};

TEST_F(CaptureKeyTest, TheKeyOverAnyWindowSavesItsTitle) {
    const pid_t other = spawn({VELUMO_BROWSER_STANDIN, "--plain", "Informe trimestral"});
    bringToFront(other);
    pressTheKey();
    ASSERT_TRUE(runUntil([&] { return hasClip(); }));
    const auto clip = pushes().at(0).at("clip").as_object();
    EXPECT_EQ(clip.at("title"), "Informe trimestral");
    EXPECT_EQ(clip.at("url"), "");
    EXPECT_EQ(clip.at("to"), "");
    // The notice once the page has kept it.
    EXPECT_TRUE(notices.empty());
    Dispatcher dispatcher;
    capture.registerOps(dispatcher);
    dispatcher.handleMessage({.body = {{"op", "clipKept"}, {"title", "Informe trimestral"}},
                              .isMainFrame = true,
                              .frameURL = "file:///index.html"},
                             Page::main);
    EXPECT_EQ(notices, (std::vector<std::string>{"Guardado en Velumo|Informe trimestral"}));
    end(other);
}

TEST_F(CaptureKeyTest, ABrowsersPageComesThroughTheAccessibilityBus) {
    // The desktop entry that names the stand-in as GNOME Web.
    const fs::path apps = xdg::dataHome() / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "org.gnome.Epiphany.desktop")
        << "[Desktop Entry]\nType=Application\nName=Web\nExec=true\n"
           "StartupWMClass=org.gnome.Epiphany\n";
    const fs::path pageFile = xdg::cacheHome() / "articulo.html";
    fs::create_directories(pageFile.parent_path());
    std::ofstream(pageFile)
        << "<!DOCTYPE html><meta charset=\"utf-8\"><title>Un artículo</title><p>Texto</p>";
    const std::string address = "file://" + pageFile.string();
    const pid_t browser = spawn({VELUMO_BROWSER_STANDIN, address}, /*accessible=*/true);
    // What the capture needs: the entry known to the desktop's application list, the page
    // loaded into the browser's accessibility tree, and the browser in front.
    ASSERT_TRUE(runUntil([] {
        GDesktopAppInfo* info = g_desktop_app_info_new("org.gnome.Epiphany.desktop");
        if (info) g_object_unref(info);
        return info != nullptr;
    }));
    ASSERT_TRUE(runUntil([&] { return pageOnTheBus(browser, address); }));
    bringToFront(browser);
    // A browser slower to answer than the capture waits for counts as not answering (the
    // window's title is saved then): on a busy machine the key may need pressing again.
    bool read = false;
    ASSERT_TRUE(runUntil([&] {
        const size_t noticed = notices.size();
        pressTheKey();
        if (!runUntil([&] { return hasClip() || notices.size() > noticed; })) return true;
        if (!hasClip()) return false;
        const auto clip = pushes().at(0).at("clip").as_object();
        read = !clip.at("url").as_string().empty();
        if (read) {
            EXPECT_EQ(std::string(clip.at("url").as_string()), address);
            EXPECT_EQ(clip.at("title"), "Un artículo");
            EXPECT_EQ(clip.at("app"), "Web");
        }
        return read;
    }));
    EXPECT_TRUE(read) << (notices.empty() ? "" : notices.back());
    end(browser);
}

// The real browsers from Debian. GNOME Web shows its pages on the accessibility bus as it is;
// Firefox and Chromium only with the desktop's accessibility on when they start (Chromium also
// with its web accessibility, which a person turns on in chrome://accessibility).

TEST_F(CaptureKeyTest, GnomeWebsPageIsReadAsTheDesktopComes) {
    ASSERT_TRUE(windows.setDesktopAccessibility(false));
    const std::string address = localPage();
    pid_t browser = -1;
    if (!startBrowser(browser, {"epiphany-browser", address},
                      {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}}))
        GTEST_SKIP() << "GNOME Web (epiphany-browser) is not installed or does not start here";
    ASSERT_TRUE(runUntil([&] { return pageOnTheBus(browser, address); }));
    bringToFront(browser);
    const auto clip = captureThePage();
    ASSERT_TRUE(clip) << (notices.empty() ? "" : notices.back());
    EXPECT_EQ(std::string(clip->at("url").as_string()), address);
    EXPECT_EQ(clip->at("title"), "Un artículo");
    EXPECT_EQ(clip->at("app"), "Web");
    end(browser);
}

TEST_F(CaptureKeyTest, FirefoxIsRefusedWithWhatWorksThenReadOnceTheSwitchIsOnAndItStartsAgain) {
    const std::string address = localPage();
    const fs::path folder = profile("firefox");
    // A profile that opens the page and nothing of its own.
    std::ofstream(folder / "user.js")
        << "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
           "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
           "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
           "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
           "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
           "user_pref(\"app.update.enabled\", false);\n";
    const std::vector<std::string> firefox = {"firefox-esr", "--no-remote", "--profile",
                                              folder.string(), address};
    // As a desktop comes: the switch off.
    ASSERT_TRUE(windows.setDesktopAccessibility(false));
    pid_t browser = -1;
    if (!startBrowser(browser, firefox))
        GTEST_SKIP() << "Firefox ESR (firefox-esr) is not installed or does not start here";
    bringToFront(browser);
    notices.clear();
    pressTheKey();
    ASSERT_TRUE(runUntil([&] { return !notices.empty() || hasClip(); }));
    EXPECT_FALSE(hasClip());
    ASSERT_EQ(notices.size(), 1u);
    // The name as the desktop entry gives it ("Firefox ESR", or its full name).
    const std::string prefix = "Velumo no puede leer ";
    ASSERT_EQ(notices[0].rfind(prefix + "Firefox ESR", 0), 0u) << notices[0];
    const std::string name = notices[0].substr(prefix.size(), notices[0].find('|') - prefix.size());
    EXPECT_EQ(notices[0], prefix + name + "|" +
                              ClipCapture::allowText(ClipCapture::Family::firefox, name, false));
    end(browser);

    // The switch of Ajustes, then the browser again.
    ASSERT_TRUE(windows.setDesktopAccessibility(true));
    EXPECT_EQ(windows.desktopAccessibility(), true);
    ASSERT_TRUE(startBrowser(browser, firefox));
    ASSERT_TRUE(runUntil([&] { return pageOnTheBus(browser, address); }));
    bringToFront(browser);
    const auto clip = captureThePage();
    ASSERT_TRUE(clip) << (notices.empty() ? "" : notices.back());
    EXPECT_EQ(std::string(clip->at("url").as_string()), address);
    EXPECT_EQ(clip->at("title"), "Un artículo");
    EXPECT_EQ(std::string(clip->at("app").as_string()), name);
    end(browser);
}

TEST_F(CaptureKeyTest, ChromiumsPageIsReadWithTheDesktopsAndItsOwnWebAccessibility) {
    ASSERT_TRUE(windows.setDesktopAccessibility(true));
    const std::string address = localPage();
    pid_t browser = -1;
    // --force-renderer-accessibility: what "Web accessibility" in chrome://accessibility turns
    // on. --no-sandbox: these tests run as root.
    if (!startBrowser(browser,
                      {"chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                       "--password-store=basic", "--disable-gpu", "--force-renderer-accessibility",
                       "--user-data-dir=" + profile("chromium").string(), address}))
        GTEST_SKIP() << "Chromium (chromium) is not installed or does not start here";
    ASSERT_TRUE(runUntil([&] { return pageOnTheBus(browser, address); }));
    bringToFront(browser);
    const auto clip = captureThePage();
    ASSERT_TRUE(clip) << (notices.empty() ? "" : notices.back());
    EXPECT_EQ(std::string(clip->at("url").as_string()), address);
    EXPECT_EQ(clip->at("title"), "Un artículo");
    end(browser);
}

}  // namespace
}  // namespace velumo
