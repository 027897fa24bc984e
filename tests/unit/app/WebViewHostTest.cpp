#include "app/WebViewHost.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/fakes/FakeShell.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;

class WebViewHostTest : public ::testing::Test {
  protected:
    WebViewHostTest() {
        pageDir = home.path() / "página";
        std::filesystem::create_directories(pageDir);
        std::ofstream(pageDir / "index.html") << "<!DOCTYPE html>";
    }

    WebViewHost makeHost(std::filesystem::path folder) {
        return WebViewHost(
            ex, workspace, dialogs, std::move(folder),
            {.view = [this](Page p) -> WebView* { return p == Page::mini ? mini.get() : &main; },
             .storageScript =
                 [this] { return std::optional<std::string>("shim" + std::to_string(++shims)); },
             .message = [this](const ScriptMessage&, Page p) { senders.push_back(p); }});
    }

    testing::TempHome home;
    std::filesystem::path pageDir;
    fakes::ManualExecutor ex;
    fakes::FakeWorkspace workspace;
    fakes::FakeDialogs dialogs;
    fakes::FakeWebView main{{}};
    std::unique_ptr<fakes::FakeWebView> mini;
    int shims = 0;
    std::vector<Page> senders;
};

TEST_F(WebViewHostTest, NavigationPolicyTable) {
    auto host = makeHost(pageDir);
    struct Case {
        std::optional<std::string> url;
        bool mainFrame;
        NavigationPolicy policy;
        bool handedToSystem;
        bool renewsScripts;
    };
    const Case cases[] = {
        {std::nullopt, true, NavigationPolicy::cancel, false, false},
        {"", true, NavigationPolicy::cancel, false, false},
        {"file:///x/index.html", true, NavigationPolicy::allow, false, true},
        {"file:///x/frame.html", false, NavigationPolicy::allow, false, false},
        {"about:blank", true, NavigationPolicy::allow, false, false},
        {"blob:file:///1234", false, NavigationPolicy::allow, false, false},
        {"https://example.org/", true, NavigationPolicy::cancel, true, false},
        {"mailto:ana@example.org", true, NavigationPolicy::cancel, true, false},
        {"tel:+34600000000", true, NavigationPolicy::cancel, true, false},
        {"facetime:ana", true, NavigationPolicy::cancel, true, false},
        {"sms:+34600000000", false, NavigationPolicy::cancel, true, false},
        {"http://example.org/", true, NavigationPolicy::cancel, false, false},
        {"HTTPS://example.org/", true, NavigationPolicy::cancel, false, false},
        {"obsidian://open", true, NavigationPolicy::cancel, false, false},
        {"data:text/html,hola", true, NavigationPolicy::cancel, false, false},
        {"no-scheme-here", true, NavigationPolicy::cancel, false, false},
    };
    for (const auto& c : cases) {
        workspace.opened.clear();
        const int renewalsBefore = main.scriptRenewals;
        const auto policy =
            host.decidePolicy(main, {.url = c.url, .targetsMainFrame = c.mainFrame});
        const auto label = c.url.value_or("(none)");
        EXPECT_EQ(policy, c.policy) << label;
        EXPECT_EQ(!workspace.opened.empty(), c.handedToSystem) << label;
        if (c.handedToSystem) {
            EXPECT_EQ(workspace.opened, std::vector<std::string>{*c.url});
        }
        EXPECT_EQ(main.scriptRenewals - renewalsBefore, c.renewsScripts ? 1 : 0) << label;
    }
    // Each main-frame load gets a freshly built shim.
    EXPECT_EQ(main.userScripts, std::vector<std::string>{"shim1"});
}

TEST_F(WebViewHostTest, NewWindowsOnlyHandHttpsAndMailtoToTheSystem) {
    auto host = makeHost(pageDir);
    for (const char* url :
         {"https://example.org/", "mailto:a@b.c", "tel:1", "http://x/", "file:///x"})
        host.newWindowRequested(main, url);
    EXPECT_EQ(workspace.opened, (std::vector<std::string>{"https://example.org/", "mailto:a@b.c"}));
}

TEST_F(WebViewHostTest, LoadsThePageWithTheMiniQuery) {
    mini = std::make_unique<fakes::FakeWebView>(WebViewConfig{});
    auto host = makeHost(pageDir);
    host.loadPage(Page::main);
    host.loadPage(Page::mini);
    const auto expected = "file://" + home.path().string() + "/p%C3%A1gina/index.html";
    EXPECT_EQ(main.loads, std::vector<std::string>{expected});
    EXPECT_EQ(mini->loads, std::vector<std::string>{expected + "?mini=1"});
    EXPECT_EQ(main.readAccess, pageDir);
}

TEST_F(WebViewHostTest, MissingPageLoadsNothing) {
    auto host = makeHost(home.path() / "vacía");
    host.loadPage(Page::main);
    EXPECT_TRUE(main.loads.empty());
}

TEST_F(WebViewHostTest, WatchdogStopsAtTheFirstBooleanAnswer) {
    auto host = makeHost(pageDir);
    int probes = 0;
    main.answer = [&](const std::string& script) -> std::optional<std::string> {
        EXPECT_EQ(script, "typeof ready");
        return ++probes < 2 ? "undefined" : "boolean";
    };
    host.loadPage(Page::main);
    host.scheduleReadyProbe(Page::main, 0);
    ex.advance(3999ms);
    EXPECT_EQ(probes, 0);
    ex.advance(1ms);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(main.loads.size(), 2u);  // reloaded once
    ex.advance(6s);
    EXPECT_EQ(probes, 2);
    ex.advance(1h);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(main.loads.size(), 2u);
}

TEST_F(WebViewHostTest, WatchdogReloadsAtMostFourTimesAt4_10_16_22Seconds) {
    auto host = makeHost(pageDir);
    const auto start = ex.clock().now();
    std::vector<Duration> probedAt;
    main.answer = [&](const std::string&) -> std::optional<std::string> {
        probedAt.push_back(ex.clock().now() - start);
        return "function";  // a page whose ready is not a boolean
    };
    host.loadPage(Page::main);
    host.scheduleReadyProbe(Page::main, 0);
    ex.advance(10min);
    EXPECT_EQ(probedAt, (std::vector<Duration>{4s, 10s, 16s, 22s}));
    EXPECT_EQ(main.loads.size(), 5u);
}

TEST_F(WebViewHostTest, ErrorsAndMissingResultsCountAsNotAlive) {
    auto host = makeHost(pageDir);
    main.answer = [](const std::string&) { return std::nullopt; };
    host.scheduleReadyProbe(Page::main, 3);
    ex.advance(6s);
    EXPECT_EQ(main.loads.size(), 1u);
    ex.advance(1h);
    EXPECT_EQ(main.loads.size(), 1u);  // attempt 4 never probes
}

TEST_F(WebViewHostTest, ProbesDoNothingOnceTheHostIsGone) {
    {
        auto host = makeHost(pageDir);
        host.scheduleReadyProbe(Page::main, 0);
    }
    main.answer = [](const std::string&) { return std::nullopt; };
    ex.advance(1min);
    EXPECT_TRUE(main.scripts.empty());
}

TEST_F(WebViewHostTest, CrashedPageReloads) {
    auto host = makeHost(pageDir);
    host.webProcessTerminated(main);
    EXPECT_EQ(main.reloads, 1);
}

TEST_F(WebViewHostTest, SenderIsTheMiniPageOnlyForTheMiniView) {
    auto host = makeHost(pageDir);
    fakes::FakeWebView stranger{{}};
    host.didReceiveMessage(main, {});
    host.didReceiveMessage(stranger, {});
    mini = std::make_unique<fakes::FakeWebView>(WebViewConfig{});
    host.didReceiveMessage(*mini, {});
    EXPECT_EQ(senders, (std::vector<Page>{Page::main, Page::main, Page::mini}));
}

TEST_F(WebViewHostTest, DialogsAnswerThePage) {
    auto host = makeHost(pageDir);
    dialogs.confirmAnswers = {true, false};
    dialogs.promptAnswers = {std::nullopt, std::string()};
    std::vector<std::string> results;
    host.runConfirm(main, "¿Seguro?", [&](bool b) { results.push_back(b ? "true" : "false"); });
    host.runConfirm(main, "¿Seguro?", [&](bool b) { results.push_back(b ? "true" : "false"); });
    host.runPrompt(main, "Nombre", "x",
                   [&](auto t) { results.push_back(t ? "'" + *t + "'" : "null"); });
    host.runPrompt(main, "Nombre", "x",
                   [&](auto t) { results.push_back(t ? "'" + *t + "'" : "null"); });
    EXPECT_EQ(results, (std::vector<std::string>{"true", "false", "null", "''"}));
}

}  // namespace
}  // namespace velumo
