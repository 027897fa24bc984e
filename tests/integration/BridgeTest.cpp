// The bridge in a real WebKitGTK: who may post, what a push delivers, and the web view host's
// navigation policy, crash recovery and dialogs.

#include <dirent.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "core/Json.h"
#include "core/Url.h"
#include "core/XdgDirs.h"
#include "platform/linux/desktop/GioWorkspace.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;
using testing::runFor;
using testing::runUntil;

// Object.assign lays the caller's fields over {op:'probe'}, so post({from:'main'}) sends
// {op:'probe', from:'main'}. The tests later look such messages up by a field and its value.
constexpr char kPost[] =
    "function "
    "post(o){window.webkit.messageHandlers.velumo.postMessage(Object.assign({op:'probe'},o))}";

// The head script comes before the body, so post() exists by the time a script in the body runs.
// The body goes in as it is, markup and all.
std::string page(const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><script>var ready=true;" +
           std::string(kPost) + "</script></head><body>" + body + "</body></html>";
}

// googletest builds a new fixture for each test, so pages, probes and opened links of one test are
// not seen by the next.
class BridgeTest : public ::testing::Test {
  protected:
    testing::WebKitHarness h;
};

// A refused post leaves no trace to wait for. The test therefore waits for a message that must
// come last, then looks through all that came before it.
TEST_F(BridgeTest, OnlyTheMainFrameOfAFilePageReachesAnOp) {
    // A file iframe, an about:blank iframe and a srcdoc iframe all try to post, directly and
    // through their parent; only the main page's own message may arrive.
    h.writePage("child.html", R"JS(<script>
        for (const w of [window, parent]) {
          try { w.webkit.messageHandlers.velumo.postMessage({op:'probe',from:'iframe'}) } catch (e) {}
        }
        parent.postMessage('child-done', '*');
      </script>)JS");
    h.writePage("index.html", page(R"JS(
      <iframe id=f src="child.html"></iframe><iframe id=blank></iframe>
      <iframe id=doc srcdoc="<script>try{webkit.messageHandlers.velumo.postMessage({op:'probe',from:'srcdoc'})}catch(e){}</script>"></iframe>
      <script>
        const blank = document.getElementById('blank').contentWindow;
        let blankHas = typeof blank.webkit;
        try { blank.webkit.messageHandlers.velumo.postMessage({op:'probe',from:'blank'}) } catch (e) {}
        try { blank.eval("webkit.messageHandlers.velumo.postMessage({op:'probe',from:'blank-eval'})") } catch (e) {}
        // Once every frame has loaded (their scripts have run): the frames' messages, had any
        // got through, reach the host before this one.
        window.addEventListener('load', () => post({from:'main', blankHas}));
      </script>)JS"));
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "main"));
    // at() throws on a missing key, so a probe that came without "from" fails the test as well.
    for (const auto& p : h.probes) EXPECT_EQ(p.at("from"), "main") << json::compact(p);
    // The type was read from outside, on the blank frame's own window: "undefined" means the frame
    // was given no webkit object, which is more than a post being refused.
    EXPECT_EQ(h.probe("from", "main")->at("blankHas"), "undefined");
}

TEST_F(BridgeTest, SameOriginSubFramesReachingThroughTheirParentAreRefused) {
    // srcdoc, about:blank and blob: frames share the page's origin and can call the parent's
    // function; what they post is made in their own realm and is refused.
    h.writePage("index.html", page(R"JS(
      <iframe id=doc srcdoc="<script>try{parent.webkit.messageHandlers.velumo.postMessage({op:'probe',from:'srcdoc'})}catch(e){}</script>"></iframe>
      <iframe id=blank></iframe>
      <script>
        const blank = document.getElementById('blank').contentWindow;
        blank.eval("try{parent.webkit.messageHandlers.velumo.postMessage({op:'probe',from:'blank'})}catch(e){}");
        blank.eval(`try{parent.webkit.messageHandlers.velumo.postMessage(JSON.parse('{"op":"probe","from":"blank-json"}'))}catch(e){}`);
        const src = URL.createObjectURL(new Blob(["<script>try{parent.webkit.messageHandlers.velumo.postMessage({op:'probe',from:'blob'})}catch(e){}<\/script>"], {type: 'text/html'}));
        const f = document.createElement('iframe');
        f.src = src;
        document.body.appendChild(f);
        window.addEventListener('load', () => post({from:'main'}));  // after every frame
      </script>)JS"));
    // The pages must be on disk before this and the load below. The frames here go through the
    // parent's handler, which does exist, so it is the refusal that is tested and not a missing
    // object.
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "main"));
    for (const auto& p : h.probes) EXPECT_EQ(p.at("from"), "main") << json::compact(p);
}

TEST_F(BridgeTest, APageNotLoadedFromAFileHasNoChannel) {
    // A view without the host's policy, so that the page can come from elsewhere.
    WebKitView bare(WebViewConfig{});
    // An offscreen window gives the view a realized parent without showing anything on the screen.
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), bare.widget());
    gtk_widget_show_all(window);
    // The HTML comes from memory and the address is only its base, which gives the page an http
    // origin. Nothing has to listen on that port.
    webkit_web_view_load_html(bare.webKitView(),
                              "<script>var ready=true;try{window.webkit.messageHandlers.velumo."
                              "postMessage({op:'probe',from:'remote'})}catch(e){}</script>",
                              "http://127.0.0.1:9/");
    // WebKit answers a script through a callback on the main loop. This wrapper runs the loop
    // until the callback has come, so that the checks below can read the answer as a plain return
    // value.
    auto evaluate = [&](const char* script) {
        std::optional<std::string> result;
        bool done = false;
        bare.evaluate(script, [&](auto r) {
            result = r;
            done = true;
        });
        runUntil([&] { return done; });
        return result;
    };
    // The type is "undefined" until the page's script has run. As no other script can run in the
    // middle of that one, "boolean" also means that its attempt to post is over.
    ASSERT_TRUE(runUntil([&] { return evaluate("typeof ready") == "boolean"; }));
    EXPECT_EQ(evaluate("typeof window.webkit"), "undefined");
    // The window goes first, while the view object still lives; bare is destroyed at the end of
    // the scope.
    gtk_widget_destroy(window);
}

TEST_F(BridgeTest, PushFromABackgroundThreadArrivesOnceAndEqual) {
    h.writePage("index.html", page(R"JS(<script>
        window.velumoNative = m => post({from:'push', got:m});
        post({from:'loaded'});
      </script>)JS"));
    h.createViews();
    h.host.loadPage(Page::main);
    // The page sets velumoNative before it posts 'loaded', so from here on a push finds its
    // receiver.
    ASSERT_TRUE(h.waitForProbe("from", "loaded"));

    // Text that breaks when a value is pasted into a script: quotes, backslashes, control
    // characters, the two Unicode line separators, a closing script tag and four-byte UTF-8. The
    // other fields cover a fraction, a negative number, null and nesting.
    boost::json::object message{
        {"text",
         "comillas \" barra \\ salto\nretorno\r tab\t \xE2\x80\xA8 \xE2\x80\xA9 </script> "
         "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ñ"},
        {"n", 12.5},
        {"list", boost::json::array{true, nullptr, "x", boost::json::object{{"k", -3}}}},
    };
    // join() blocks the main thread, so push() has to return without waiting for the main loop. It
    // also fixes the order: the first push is made before the second one starts.
    std::thread([&] { h.push.push(message); }).join();
    // Pushes arrive in order: anything the first brought comes before a second one.
    const boost::json::object last{{"ultimo", true}};
    h.push.push(last);
    ASSERT_TRUE(h.waitForProbe("from", "push", 2));
    // Were the first push delivered twice, the probes would run message, message, last. Stopping
    // at the second would leave the count right but the last probe wrong, so the count and the
    // check of back() are both needed.
    EXPECT_EQ(h.countProbes("from", "push"), 2u);
    EXPECT_EQ(h.probe("from", "push")->at("got"), message);
    EXPECT_EQ(h.probes.back().at("got"), last);
}

TEST_F(BridgeTest, AValueSentToThePageIsDataNeverScript) {
    h.writePage("index.html", page(R"JS(<script>
        window.pwned = false;
        window.velumoNative = m => post({from:'push', got:m, pwned:window.pwned});
        post({from:'loaded'});
      </script>)JS"));
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "loaded"));
    // Pasted unescaped between the quotes of {"x":"..."}, this would give
    // velumoNative({"x":""});window.pwned=true;({"a":""}), which is valid script: it closes the
    // call, sets the flag and opens a new object for what is left.
    const char* hostile = "\"});window.pwned=true;({\"a\":\"";
    h.push.push({{"x", hostile}});
    ASSERT_TRUE(h.waitForProbe("from", "push"));
    // velumoNative reads the flag while it runs, before any script placed after the call. A string
    // cut off at its first quote therefore shows here, as an x that differs from what was sent.
    EXPECT_EQ(h.probe("from", "push")->at("got").at("x"), hostile);
    EXPECT_EQ(h.probe("from", "push")->at("pwned"), false);
}

TEST_F(BridgeTest, HttpsLinksGoToTheSystemAndThePageStays) {
    h.writePage("index.html", page(R"JS(
      <a id=s href="https://example.org/ruta">s</a><a id=p href="http://example.org/">p</a>
      <script>post({from:'loaded'})</script>)JS"));
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "loaded"));
    // The http link is clicked first, while the list is still empty, so an entry found later can
    // only come from the https one. The trailing 'ok' gives the evaluation a string as its result.
    h.evaluate(Page::main, "document.getElementById('p').click(); 'ok'");
    // Something that must not happen cannot be waited for, so the loop runs for a fixed time in
    // which a wrongly opened link would show.
    runFor(300ms);
    EXPECT_TRUE(h.workspace.opened.empty());
    h.evaluate(Page::main, "document.getElementById('s').click(); 'ok'");
    ASSERT_TRUE(runUntil([&] { return !h.workspace.opened.empty(); }));
    EXPECT_EQ(h.workspace.opened, std::vector<std::string>{"https://example.org/ruta"});
    runFor(300ms);
    // Had the click navigated away and back, or reloaded the page, its script would have posted
    // 'loaded' a second time.
    EXPECT_EQ(h.countProbes("from", "loaded"), 1u);
    const auto uri = std::string(webkit_web_view_get_uri(h.main->webKitView()));
    EXPECT_TRUE(uri.starts_with("file://")) << uri;
}

TEST_F(BridgeTest, WindowOpenHandsTheLinkOnAndMakesNoWindow) {
    h.writePage("index.html", page("<script>post({from:'loaded'})</script>"));
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "loaded"));
    // window.open returns null when no window was made; String() turns that into text that
    // evaluate can hand back.
    EXPECT_EQ(
        h.evaluate(Page::main, "String(window.open('https://example.org/abierta', '_blank'))"),
        "null");
    ASSERT_TRUE(runUntil([&] { return !h.workspace.opened.empty(); }));
    EXPECT_EQ(h.workspace.opened, std::vector<std::string>{"https://example.org/abierta"});
    h.evaluate(Page::main, "window.open('http://example.org/'); 'ok'");
    runFor(300ms);
    // The list still holds the https link from above, so a size of 1 means that the http one added
    // nothing.
    EXPECT_EQ(h.workspace.opened.size(), 1u);
}

TEST_F(BridgeTest, AFileIframeLoadsWithoutRenewingTheUserScripts) {
    h.writePage("child.html", "<script>parent.postMessage('child-loaded','*')</script>");
    h.writePage("index.html", page(R"JS(<iframe src="child.html"></iframe><script>
        addEventListener('message', e => post({from:e.data}));
      </script>)JS"));
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "child-loaded"));
    // One request for the storage script, made for the main page. The iframe's navigation, which
    // has finished by now, must not add a second.
    EXPECT_EQ(h.storageScripts, 1);
    EXPECT_EQ(h.main->userScriptGeneration(), 0);  // the hook gave no script
}

TEST_F(BridgeTest, AMainFrameReloadGetsAFreshUserScript) {
    int generation = 0;
    // The hook must be replaced before the load that asks for it. Each call gives a new number:
    // the first load runs "window.generation=1;" and the reload "window.generation=2;".
    h.storageScript = [&] {
        return std::optional<std::string>("window.generation=" + std::to_string(++generation) +
                                          ";");
    };
    h.writePage("index.html",
                page("<script>post({from:'loaded', g:String(window.generation)})</script>"));
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "loaded"));
    EXPECT_EQ(h.probes.back().at("g"), "1");
    h.evaluate(Page::main, "location.reload(); 'ok'");
    ASSERT_TRUE(h.waitForProbe("from", "loaded", 2));
    // back() is the probe of the reloaded page. A script kept from the first load would give "1"
    // again.
    EXPECT_EQ(h.probes.back().at("g"), "2");
}

// The web processes this test program started.
std::vector<pid_t> webProcesses() {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        // atoi gives 0 for names that are not numbers, such as "self" or "meminfo", and the next
        // line skips them.
        const pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        // A process may end between the listing and this read. The line then stays empty, no ')'
        // is found and the entry is skipped.
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name stands in parentheses and may itself hold spaces or parentheses, so the last
        // ')' is the one that ends it.
        const auto close = line.rfind(')');
        // The kernel keeps 15 characters of a process name, so "WebKitWebProcess", which has 16,
        // reads without its last letter. The name has to be searched for in that short form.
        if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        // Two characters past the ')' comes the state. For "4321 (WebKitWebProces) S 4000 ..."
        // this reads 'S' and the parent 4000.
        std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
        if (ppid == getpid()) out.push_back(pid);
    }
    closedir(proc);
    return out;
}

TEST_F(BridgeTest, AKilledWebProcessReloadsThePage) {
    h.writePage("index.html", page("<script>post({from:'loaded'})</script>"));
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "loaded"));
    const auto pids = webProcesses();
    // With nothing to kill the wait below would say nothing about recovery, so an empty list ends
    // the test here.
    ASSERT_FALSE(pids.empty());
    // SIGKILL cannot be caught, so the process ends without any goodbye to the host, as in a
    // crash.
    for (pid_t pid : pids) kill(pid, SIGKILL);
    // The test does not load the page again itself: a second 'loaded' can only come from the
    // host's recovery.
    ASSERT_TRUE(h.waitForProbe("from", "loaded", 2));
}

TEST_F(BridgeTest, ScriptDialogsAnswerThroughTheHost) {
    // One answer for each prompt, in the order the page asks: cancelled, accepted while empty, and
    // a name. JavaScript evaluates the fields of an object in the order written, so p1, p2 and p3
    // take them in turn.
    h.dialogs.promptAnswers = {std::nullopt, std::string(), std::string("Ana")};
    h.dialogs.confirmAnswers = {true, false};
    h.writePage("index.html", page(R"JS(<script>
        alert('Aviso');
        post({from:'dialogs', p1: JSON.stringify(prompt('¿Nombre?')), p2: JSON.stringify(prompt('¿Nombre?', 'x')),
              p3: JSON.stringify(prompt('¿Nombre?')), c1: confirm('¿Seguro?'), c2: confirm('¿Seguro?')});
      </script>)JS"));
    h.createViews();
    h.host.loadPage(Page::main);
    ASSERT_TRUE(h.waitForProbe("from", "dialogs"));
    const auto& p = *h.probe("from", "dialogs");
    EXPECT_EQ(p.at("p1"), "null");
    // An accepted empty answer stays an empty string: it becomes neither null, as when cancelled,
    // nor the default 'x' that this prompt offers. JSON.stringify in the page keeps the three
    // cases apart.
    EXPECT_EQ(p.at("p2"), "\"\"");
    EXPECT_EQ(p.at("p3"), "\"Ana\"");
    EXPECT_EQ(p.at("c1"), true);
    EXPECT_EQ(p.at("c2"), false);
    EXPECT_EQ(h.dialogs.messages.front(), "Aviso");
}

TEST_F(BridgeTest, TheMiniViewSpeaksAsTheMiniPageAndHasNoDialogs) {
    h.writePage("index.html", page(R"JS(<script>
        if (location.search === '?mini=1') post({from:'mini', c: confirm('x'), p: prompt('y')});
        else post({from:'main'});
      </script>)JS"));
    h.createViews(true);
    h.host.loadPage(Page::main);
    h.host.loadPage(Page::mini);
    ASSERT_TRUE(h.waitForProbe("from", "mini"));
    ASSERT_TRUE(h.waitForProbe("from", "main"));
    const auto& m = *h.probe("from", "mini");
    // The page did not send this field; it is added on the way to the host's handler, so the
    // handler can tell the two pages apart.
    EXPECT_EQ(m.at("fromMini"), true);
    // confirm and prompt return at once as if cancelled, false and null, and the empty list of
    // messages below shows that the dialogs were not asked.
    EXPECT_EQ(m.at("c"), false);
    EXPECT_TRUE(m.at("p").is_null());
    EXPECT_FALSE(h.probe("from", "main")->contains("fromMini"));
    EXPECT_TRUE(h.dialogs.messages.empty());
}

// window.open from a script that no click started (here a timer of the page's own start) reaches
// the host too, which hands mailto: to the desktop's mail application and makes no window. A
// script evaluated by the host would count as a click, so the page starts the timer itself.
TEST(NewWindows, WindowOpenWithoutAGestureReachesTheMailApplication) {
    namespace fs = std::filesystem;
    // A mail application that writes down what it is given.
    const fs::path record = xdg::cacheHome() / "abierto.txt";
    const fs::path apps = xdg::dataHome() / "applications";
    fs::create_directories(apps);
    fs::create_directories(record.parent_path());
    // The entry passes two readers. GIO turns %%s into %s, the doubled backslash into one and %u
    // into the link; sh then runs printf "%s\n" "$1", with the link as $1. The temporary stream
    // closes at the end of the statement, so the file is complete.
    std::ofstream(apps / "velumo-test-mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Correo de prueba\n"
           "Exec=sh -c 'printf \"%%s\\\\n\" \"$1\" >> "
        << record.string() << "' sh %u\nMimeType=x-scheme-handler/mailto;\n";
    std::ofstream(xdg::configHome() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/mailto=velumo-test-mail.desktop\n";
    // Reads the record afresh at each call; until the application has run there is no file, and
    // the result is an empty string.
    const auto recorded = [&] {
        std::ifstream in(record);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // The accent makes the path differ from its URI, so the load and the address check at the end
    // also cover a path that needs encoding.
    const fs::path folder = xdg::cacheHome() / "página";
    fs::create_directories(folder);
    std::ofstream(folder / "index.html")
        << "<!DOCTYPE html><script>var ready = true; setTimeout(() => { window.opened = "
           "String(window.open('mailto:ana@example.org?subject=Hola')); }, 0);</script>";
    testing::WebKitHarness::factory();
    GlibExecutor executor;
    GioWorkspace workspace;
    fakes::FakeDialogs dialogs;
    std::unique_ptr<WebKitView> view;
    // Host and view need each other. The host comes first and asks for the view through the
    // lambda, which captures the pointer by reference and gives null until the view is made below.
    WebViewHost host(
        executor, workspace, dialogs, folder,
        {.view = [&](Page p) -> WebView* { return p == Page::main ? view.get() : nullptr; },
         .storageScript = [] { return std::optional<std::string>(); },
         .message = [](const ScriptMessage&, Page) {}});
    view = std::make_unique<WebKitView>(WebViewConfig{.delegate = &host, .uiDelegate = &host});
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show_all(window);
    host.loadPage(Page::main);

    // The newline is the last thing the application writes, so waiting for it avoids reading half
    // a line. A second launch would append another line and fail the comparison below.
    EXPECT_TRUE(runUntil([&] { return recorded().find('\n') != std::string::npos; }));
    EXPECT_EQ(recorded(), "mailto:ana@example.org?subject=Hola\n");
    std::optional<std::string> opened;
    // Evaluating comes only after the record has been checked, so it cannot have lent the page's
    // window.open a gesture. The question is repeated until the page has stored its result.
    ASSERT_TRUE(runUntil([&] {
        bool done = false;
        view->evaluate("window.opened", [&](std::optional<std::string> r) {
            opened = std::move(r);
            done = true;
        });
        runUntil([&] { return done; });
        return opened.has_value();
    }));
    EXPECT_EQ(opened, "null");  // no window
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view->webKitView())),
              url::fromPath(folder / "index.html"));
    // The view holds the host as its delegate. Locals are destroyed in reverse order, which would
    // end the host first, so the view is dropped here by hand.
    view.reset();
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace velumo
