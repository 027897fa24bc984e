// The capture key under Xvfb with a window manager (openbox) and the private session's
// accessibility bus: the real grab, window list, accessibility reading and push.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/XdgDirs.h"
#include "menubar/ClipCapture.h"
#include "platform/linux/DesktopFrontWindows.h"
#include "platform/linux/GlibExecutor.h"
#include "platform/linux/GlobalHotKey.h"
#include "platform/linux/GtkPopupMenus.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/MemorySettings.h"
#include "tests/integration/WebKitHarness.h"
#include "tests/support/Pushes.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using testing::runUntil;

pid_t spawn(std::vector<std::string> argv, bool accessible = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (accessible) ::unsetenv("NO_AT_BRIDGE");
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

class CaptureKeyTest : public ::testing::Test {
  protected:
    CaptureKeyTest() {
        windowManager_ = spawn({"openbox", "--sm-disable"});
        // The window manager is up once it announces the active window.
        runUntil(
            [] {
                return run("xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW") ==
                       0;
            },
            std::chrono::seconds(10));
        capture.installHotKey();
    }
    ~CaptureKeyTest() override { end(windowManager_); }

    std::vector<bj::object> pushes() { return testing::takePushes(page.scripts); }
    bool hasClip() const {
        for (const auto& s : page.scripts)
            if (s.find("\"clip\"") != std::string::npos) return true;
        return false;
    }
    bool waitForClip() {
        return runUntil([&] { return hasClip(); }, std::chrono::seconds(20));
    }
    // Brings the window with that title to the front and presses Control-Alt-C there.
    void pressOver(const std::string& title) {
        ASSERT_EQ(run("xdotool search --sync --name '" + title + "' windowactivate --sync"), 0);
        // The key goes to the X server from another process, as a person's would.
        ASSERT_EQ(run("xdotool key ctrl+alt+c"), 0);
    }

    pid_t windowManager_ = -1;
    GlibExecutor executor;
    fakes::MemorySettings settings;
    GlobalHotKey hotKey;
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
    pressOver("Informe trimestral");
    ASSERT_TRUE(waitForClip());
    const auto clip = pushes().at(0).at("clip").as_object();
    EXPECT_EQ(clip.at("title"), "Informe trimestral");
    EXPECT_EQ(clip.at("url"), "");
    EXPECT_EQ(clip.at("to"), "");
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
    const pid_t browser =
        spawn({VELUMO_BROWSER_STANDIN, "file://" + pageFile.string()}, /*accessible=*/true);
    // The page is in the accessibility tree once loaded; until then the browser is not on the
    // bus (a refusal notice) or its document has no address yet.
    bool read = false;
    for (int attempt = 0; attempt < 40 && !read; ++attempt) {
        const size_t noticed = notices.size();
        pressOver("Navegador de prueba");
        runUntil([&] { return hasClip() || notices.size() > noticed; }, std::chrono::seconds(10));
        if (hasClip()) {
            const auto clip = pushes().at(0).at("clip").as_object();
            read = !clip.at("url").as_string().empty();
            if (read) {
                EXPECT_EQ(std::string(clip.at("url").as_string()), "file://" + pageFile.string());
                EXPECT_EQ(clip.at("title"), "Un artículo");
                EXPECT_EQ(clip.at("app"), "Web");
            }
        }
        if (!read) testing::runFor(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(read) << (notices.empty() ? "" : notices.back());
    end(browser);
}

}  // namespace
}  // namespace velumo
