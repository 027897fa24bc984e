/*
 * Drives a WebViewHost as a web engine would, against fake views, workspace and dialogs, with a
 * real page folder in a temporary home. The fixture's callbacks and fakes record what the host
 * does, and the tests compare those records: URLs handed to the desktop, loads, scripts asked of
 * the page, dropped files, dialog answers. The watchdog tests set the page's answer, schedule a
 * probe and then move the clock by hand, so they run without real waiting.
 */
#include "app/WebViewHost.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/Url.h"
#include "tests/fakes/FakeShell.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// The callbacks that makeHost builds capture this fixture, so a host must not outlive it. The
// tests keep theirs as a local, which is destroyed before these members.
class WebViewHostTest : public ::testing::Test {
  protected:
    // The accent in the folder name makes its file URLs need percent-encoding. The files are
    // really written because a URL for a missing file is refused, which would spoil the rows that
    // expect allow.
    WebViewHostTest() {
        pageDir = home.path() / "página";
        std::filesystem::create_directories(pageDir);
        std::ofstream(pageDir / "index.html") << "<!DOCTYPE html>";
        std::ofstream(pageDir / "frame.html") << "<!DOCTYPE html>";
    }

    // The folder is a parameter so that a test can point the host at one without a page. The view
    // callback looks up mini on every call: it gives null until a test creates that view, which
    // may happen after the host is made.
    WebViewHost makeHost(std::filesystem::path folder) {
        return WebViewHost(
            ex, workspace, dialogs, std::move(folder),
            {.view = [this](Page p) -> WebView* { return p == Page::mini ? mini.get() : &main; },
             .storageScript =
                 [this] { return std::optional<std::string>("shim" + std::to_string(++shims)); },
             .message = [this](const ScriptMessage&, Page p) { senders.push_back(p); },
             .filesDropped =
                 [this](std::vector<std::filesystem::path> files) {
                     // One entry per call, so a comparison shows both how often the host called
                     // and with which files.
                     dropped.push_back(std::move(files));
                 },
             .isImage = [](const std::filesystem::path& f) { return f.extension() != ".pdf"; },
             .imagesDropped =
                 [this](std::vector<std::filesystem::path> images, std::vector<std::string> reqs) {
                     // Pairs image and req by position and stops at the shorter list, so an empty
                     // list of reqs records nothing.
                     for (size_t i = 0; i < images.size() && i < reqs.size(); ++i)
                         imagesSaved.push_back(images[i].string() + "=" + reqs[i]);
                 }});
    }
    // The file URL of a path under the page folder.
    std::string inPage(const std::string& relative) const {
        return url::fromPath(pageDir / relative);
    }

    testing::TempHome home;
    std::filesystem::path pageDir;
    fakes::ManualExecutor ex;
    fakes::FakeWorkspace workspace;
    fakes::FakeDialogs dialogs;
    fakes::FakeWebView main{{}};
    std::unique_ptr<fakes::FakeWebView> mini;
    // Numbers each shim as it is built: shim1, shim2 and so on, so a view's scripts tell which
    // build they hold.
    int shims = 0;
    std::vector<Page> senders;
    std::vector<std::vector<std::filesystem::path>> dropped;
    std::vector<std::string> imagesSaved;
};

// For each URL, three effects are checked together: the policy returned, whether the URL went to
// the desktop and whether the view's scripts were renewed.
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
        {inPage("index.html"), true, NavigationPolicy::allow, false, true},
        {inPage("index.html") + "?mini=1#hoy", true, NavigationPolicy::allow, false, true},
        {inPage("frame.html"), false, NavigationPolicy::allow, false, false},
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
        // The same workspace and view serve all the rows, so the opened list is emptied and
        // renewals are counted as a difference.
        workspace.opened.clear();
        const int renewalsBefore = main.scriptRenewals;
        const auto policy =
            host.decidePolicy(main, {.url = c.url, .targetsMainFrame = c.mainFrame});
        const auto label = c.url.value_or("(none)");
        EXPECT_EQ(policy, c.policy) << label;
        EXPECT_EQ(!workspace.opened.empty(), c.handedToSystem) << label;
        // The guard also protects the dereference: the row without a URL expects no hand-over.
        if (c.handedToSystem) {
            EXPECT_EQ(workspace.opened, std::vector<std::string>{*c.url});
        }
        EXPECT_EQ(main.scriptRenewals - renewalsBefore, c.renewsScripts ? 1 : 0) << label;
    }
    // Each main-frame load gets a freshly built shim: the second of two loads has the second.
    EXPECT_EQ(main.userScripts, std::vector<std::string>{"shim2"});
}

// A file dropped on the window, or a link to any file outside the page's folder, would replace the
// page: only the page's own files load.
TEST_F(WebViewHostTest, FileURLsLoadOnlyFromInsideThePageFolder) {
    auto host = makeHost(pageDir);
    std::filesystem::create_directories(pageDir / "js");
    std::ofstream(pageDir / "js/core.js") << "'use strict';";
    std::ofstream(home.path() / "factura.pdf") << "%PDF";
    // atajo sits inside the page folder but resolves to its parent, where factura.pdf does exist.
    // Its refusal must therefore come from where the link leads, not from a missing file.
    std::filesystem::create_symlink(home.path(), pageDir / "atajo");
    std::filesystem::create_symlink(pageDir / "js", pageDir / "scripts");
    // This sibling's path begins with the whole page folder path. Comparing plain string prefixes,
    // without a separator after the folder name, would let it through.
    std::filesystem::create_directories(pageDir.string() + "-otra");
    std::ofstream(pageDir.string() + "-otra/index.html") << "<!DOCTYPE html>";
    struct Case {
        std::string url;
        NavigationPolicy policy;
    };
    const std::string folder = url::fromPath(pageDir);
    const Case cases[] = {
        {inPage("js/core.js"), NavigationPolicy::allow},
        {inPage("scripts/core.js"), NavigationPolicy::allow},  // a link that stays inside
        {"file://localhost" + url::fromPath(pageDir / "index.html").substr(7),
         NavigationPolicy::allow},
        {url::fromPath(home.path() / "factura.pdf"), NavigationPolicy::cancel},
        {inPage("nueva.html"), NavigationPolicy::cancel},  // missing: the engine's error page
        {inPage("js"), NavigationPolicy::cancel},          // a folder: its listing
        {"file:///etc/passwd", NavigationPolicy::cancel},
        {folder, NavigationPolicy::cancel},
        {folder + "/", NavigationPolicy::cancel},
        {folder + "/../factura.pdf", NavigationPolicy::cancel},
        {folder + "/js/../../factura.pdf", NavigationPolicy::cancel},
        {folder + "/%2e%2e/factura.pdf", NavigationPolicy::cancel},
        {folder + "/no/existe/../../../factura.pdf", NavigationPolicy::cancel},
        {inPage("atajo/factura.pdf"), NavigationPolicy::cancel},  // a link that leads out
        {folder + "-otra/index.html", NavigationPolicy::cancel},  // a sibling with the same start
        {"file://otra-maquina" + url::fromPath(pageDir / "index.html").substr(7),
         NavigationPolicy::cancel},
        {folder + "/index.html%00.pdf", NavigationPolicy::cancel},
        {"file:index.html", NavigationPolicy::cancel},
    };
    // Each URL is asked twice, for the main frame and for a subframe, and must get the same
    // policy. Renewals are read between the two calls, so they measure the main-frame one: 1 if
    // allowed, 0 if not.
    for (const auto& c : cases) {
        const int renewalsBefore = main.scriptRenewals;
        EXPECT_EQ(host.decidePolicy(main, {.url = c.url, .targetsMainFrame = true}), c.policy)
            << c.url;
        EXPECT_EQ(main.scriptRenewals - renewalsBefore, c.policy == NavigationPolicy::allow)
            << c.url;
        EXPECT_EQ(host.decidePolicy(main, {.url = c.url, .targetsMainFrame = false}), c.policy)
            << c.url;
    }
    EXPECT_TRUE(workspace.opened.empty());  // refused files are not handed to the desktop
}

// The page says where dropped files fell: Archivos takes them all, Inspiración the images among
// them under the reqs the page gave their tiles, anywhere else nothing.
TEST_F(WebViewHostTest, DroppedFilesGoWhereThePageSaysTheyFell) {
    auto host = makeHost(pageDir);
    // One file that isnʼt an image and two that are, by the fixture's extension test.
    const std::vector<std::filesystem::path> files = {"/tmp/a.pdf", "/tmp/b.png", "/tmp/c.jpg"};
    std::string answer;
    // The lambda holds answer by reference, so changing the string in the loop changes what the
    // page says at the next drop.
    main.answer = [&](const std::string&) -> std::optional<std::string> { return answer; };
    for (const char* a : {R"({"section":"agenda","reqs":[]})", R"({"section":"","reqs":[]})",
                          R"({"section":"archivos","reqs":[]})", "no es JSON", "[]",
                          R"({"section":"inspiracion","reqs":[]})",
                          R"({"section":"inspiracion","reqs":["r1",2,"r2"]})"}) {
        answer = a;
        host.filesDropped(main, files, 300, 240);
    }
    // The script carries the drop point and the number of images, 2 of the 3 files. The typeof
    // guard gives an empty string when the page has no dropTarget, instead of an error.
    EXPECT_EQ(main.scripts.back(),
              "typeof dropTarget === 'function' ? dropTarget(300, 240, 2) : ''");
    // Of the seven answers, the archivos one alone delivers the files; text that isn't JSON, or
    // JSON that isn't an object, counts as nowhere.
    EXPECT_EQ(dropped, (std::vector<std::vector<std::filesystem::path>>{files}));
    // The number among the reqs is skipped before pairing: r1, 2, r2 becomes r1, r2, so c.jpg gets
    // r2. If the 2 kept its place, the second image would lose its req.
    EXPECT_EQ(imagesSaved, (std::vector<std::string>{"/tmp/b.png=r1", "/tmp/c.jpg=r2"}));
    // A page without an answer (reloading), and the panel's page, take none.
    main.answer = [](const std::string&) { return std::nullopt; };
    host.filesDropped(main, files, 1, 1);
    mini = std::make_unique<fakes::FakeWebView>(WebViewConfig{});
    mini->answer = [](const std::string&) { return R"({"section":"archivos"})"; };
    host.filesDropped(*mini, files, 1, 1);
    // The mini page isn't even asked, although its answer would have claimed the files.
    EXPECT_TRUE(mini->scripts.empty());
    EXPECT_EQ(dropped.size(), 1u);
}

// Narrower than the navigation policy: a tel: URL is handed over when navigated to, but not when
// it asks for a new window.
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
    // The á is two bytes in UTF-8, hence %C3%A1. The home path is joined as it is, so this
    // expectation needs a temporary path without characters to escape.
    const auto expected = "file://" + home.path().string() + "/p%C3%A1gina/index.html";
    EXPECT_EQ(main.loads, std::vector<std::string>{expected});
    EXPECT_EQ(mini->loads, std::vector<std::string>{expected + "?mini=1"});
    // Read access covers the whole folder, not just index.html.
    EXPECT_EQ(main.readAccess, pageDir);
}

// The folder vacía is never created, so there is no index.html to find and the view must not be
// asked to load.
TEST_F(WebViewHostTest, MissingPageLoadsNothing) {
    auto host = makeHost(home.path() / "vacía");
    host.loadPage(Page::main);
    EXPECT_TRUE(main.loads.empty());
}

TEST_F(WebViewHostTest, WatchdogStopsAtTheFirstBooleanAnswer) {
    auto host = makeHost(pageDir);
    int probes = 0;
    // The first probe hears "undefined", which leads to a reload; the second hears "boolean",
    // which ends the watch.
    main.answer = [&](const std::string& script) -> std::optional<std::string> {
        EXPECT_EQ(script, "typeof ready");
        return ++probes < 2 ? "undefined" : "boolean";
    };
    host.loadPage(Page::main);
    host.didFinishLoad(main);  // loaded, and its ready is not declared
    host.scheduleReadyProbe(Page::main, 0);
    // The first probe is due at exactly 4 s: nothing at 3999 ms, one a millisecond later. The next
    // comes 6 s after it, at 10 s.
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
    // didFinishLoad is called inside the answer because every reload puts the page back to
    // loading, and a page still loading is not loaded again. Without it the reloads would stop
    // short of four.
    main.answer = [&](const std::string&) -> std::optional<std::string> {
        probedAt.push_back(ex.clock().now() - start);
        host.didFinishLoad(main);
        return "function";  // a page whose ready is not a boolean
    };
    host.loadPage(Page::main);
    host.scheduleReadyProbe(Page::main, 0);
    ex.advance(10min);
    // The first wait is 4 s and the later ones 6 s: 4, 10, 16, 22. The loads add up to 5, the
    // initial one and four reloads.
    EXPECT_EQ(probedAt, (std::vector<Duration>{4s, 10s, 16s, 22s}));
    EXPECT_EQ(main.loads.size(), 5u);
}

TEST_F(WebViewHostTest, ErrorsAndMissingResultsCountAsNotAlive) {
    auto host = makeHost(pageDir);
    main.answer = [](const std::string&) { return std::nullopt; };
    host.didFinishLoad(main);
    // Starts at attempt 3, the last that probes, with its wait of 6 s. No loadPage came before, so
    // the one load counted is the watchdog's.
    host.scheduleReadyProbe(Page::main, 3);
    ex.advance(6s);
    EXPECT_EQ(main.loads.size(), 1u);
    ex.advance(1h);
    EXPECT_EQ(main.loads.size(), 1u);  // attempt 4 never probes
}

// Alive but slow: a page that said ready (its ready then unreadable), or a document still
// loading at the probe, is not loaded again.
TEST_F(WebViewHostTest, WatchdogLeavesAPageThatSaidReadyOrIsStillLoading) {
    mini = std::make_unique<fakes::FakeWebView>(WebViewConfig{});
    auto host = makeHost(pageDir);
    int probes = 0;
    // Both views share one counter, so a probe of either page would show in it.
    main.answer = mini->answer = [&](const std::string&) -> std::optional<std::string> {
        ++probes;
        return "undefined";
    };
    host.loadPage(Page::main);
    host.loadPage(Page::mini);
    host.scheduleReadyProbe(Page::main, 0);
    host.scheduleReadyProbe(Page::mini, 0);
    // The mini page's ready ends its watch before the first probe. The two probes counted below
    // are therefore the main page's, at 4 s and 10 s.
    host.didReceiveMessage(
        *mini, {.body = bj::object{{"op", "ready"}}, .isMainFrame = true, .frameURL = {}});
    ex.advance(10s);  // the main page's document is still loading: looked at twice
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(main.loads.size(), 1u);
    EXPECT_EQ(mini->loads.size(), 1u);
    host.didReceiveMessage(
        main, {.body = bj::object{{"op", "ready"}}, .isMainFrame = true, .frameURL = {}});
    host.didFinishLoad(main);
    ex.advance(1h);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(main.loads.size(), 1u);

    // Once loaded, a page that never says ready is loaded again.
    host.loadPage(Page::main);
    // A new load forgets the ready of the one before: this is load 2, and the probe at 4 s brings
    // load 3.
    host.didFinishLoad(main);
    host.scheduleReadyProbe(Page::main, 0);
    ex.advance(4s);
    EXPECT_EQ(main.loads.size(), 3u);
}

TEST_F(WebViewHostTest, ProbesDoNothingOnceTheHostIsGone) {
    {
        // The inner scope destroys the host while its probe still waits in the executor. When the
        // clock passes 4 s, that task must notice and leave the view alone.
        auto host = makeHost(pageDir);
        host.scheduleReadyProbe(Page::main, 0);
    }
    main.answer = [](const std::string&) { return std::nullopt; };
    ex.advance(1min);
    EXPECT_TRUE(main.scripts.empty());
}

TEST_F(WebViewHostTest, CrashedPageReloads) {
    auto host = makeHost(pageDir);
    // A dead web process is met with a reload of the view at once, with no probe scheduled.
    host.webProcessTerminated(main);
    EXPECT_EQ(main.reloads, 1);
}

TEST_F(WebViewHostTest, SenderIsTheMiniPageOnlyForTheMiniView) {
    auto host = makeHost(pageDir);
    fakes::FakeWebView stranger{{}};
    host.didReceiveMessage(main, {});
    // At this point the mini view is still null. An unknown view must not be taken for it, and
    // counts as the main page.
    host.didReceiveMessage(stranger, {});
    mini = std::make_unique<fakes::FakeWebView>(WebViewConfig{});
    host.didReceiveMessage(*mini, {});
    EXPECT_EQ(senders, (std::vector<Page>{Page::main, Page::main, Page::mini}));
}

TEST_F(WebViewHostTest, DialogsAnswerThePage) {
    auto host = makeHost(pageDir);
    dialogs.confirmAnswers = {true, false};
    // A cancelled prompt and an accepted empty one are different answers: the page must get null
    // for the first and an empty string for the second.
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
