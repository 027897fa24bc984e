// Web capture for real: the HTTP client against a local HTTPS server whose certificate comes from a
// test authority that only these tests trust, and the vimg scheme in real WebKitGTK.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <netinet/in.h>

#include <fstream>
#include <thread>

#include "capture/ImgScheme.h"
#include "capture/LinkCapture.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/desktop/DesktopServices.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/integration/AppPage.h"
#include "tests/integration/WebKitHarness.h"
#include "tests/support/HttpsServer.h"
#include "tests/support/Pushes.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using testing::runUntil;

// These tests drive the capture code the way the app does: a request goes to LinkCapture or
// straight to the HTTP client, the executor's loop runs, and the answer returns as a script pushed
// into a page. In the fixture that page is a fake which stores its scripts, and waitPush turns the
// loop until one of them carries the wanted key. Requests made on the client itself answer through
// callbacks instead, watched with runUntil. The last two tests use real pages and read the result
// from the DOM or from messages the page posts back.
class CaptureIntegrationTest : public ::testing::Test {
  protected:
    // Returns the first stored push that has the key and then clears all the scripts, so other
    // pushes waiting there are lost. For this reason the tests wait for one answer before they
    // send the next request. When the wait runs out the result is an empty object, and a following
    // at() throws, which fails the test.
    bj::object waitPush(const char* key) {
        bj::object found;
        runUntil([&] {
            for (const auto& s : page.scripts) {
                const auto v = testing::pushed(s);
                if (v.contains(key)) {
                    found = v.at(key).as_object();
                    page.scripts.clear();
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Built on first use and shared by the fixture's tests. The http member asks it for its
    // authority while the fixture is being constructed, so the server exists before any test body
    // runs.
    static testing::HttpsServer& server() {
        static testing::HttpsServer s;
        return s;
    }
    fakes::FakePlatform fake;  // only the HTTP client below is real
    // Declared ahead of http, channel and capture, which are built from it, so that it is
    // destroyed after them.
    GlibExecutor main;
    CurlHttpClient http{main.main(), server().ca()};
    fakes::FakeWebView page{{}};
    PushChannel channel{main.main(), [this](Page) -> WebView* { return &page; }};
    // The process id keeps two test runs on one machine out of each other's folder.
    fs::path images = fs::temp_directory_path() / ("velumo-images-" + std::to_string(getpid()));
    LinkCapture capture{{.executor = main,
                         .http = http,
                         .clipboard = fake.clipboard,
                         .push = channel,
                         .imagesFolder = [this] { return images; }}};
};

TEST_F(CaptureIntegrationTest, FetchesThroughVerifiedTlsWithRedirectsAndTheUserAgent) {
    ASSERT_NE(server().port, 0);
    // A 404 counts as an answer: its status and body are delivered and the error stays empty.
    // Compare the closed port further down, which gives status 0 and an error text.
    capture.fetchText({{"url", server().url("/no")}, {"req", "1"}});
    EXPECT_EQ(
        waitPush("text"),
        (bj::object{{"req", "1"}, {"status", 404}, {"body", "<h1>No está</h1>"}, {"error", ""}}));
    capture.fetchText({{"url", server().url("/latin1")}, {"req", "2"}});
    // Each byte that is not valid UTF-8 arrives as U+FFFD, the bytes EF BF BD. The escapes can run
    // straight into "ol" and "s" because those letters are not hex digits; a letter from a to f
    // there would be read as part of the escape.
    EXPECT_EQ(waitPush("text").at("body"), "Espa\xEF\xBF\xBDol y m\xEF\xBF\xBDs");
    capture.fetchText({{"url", server().url("/redirect")}, {"req", "3"}});
    const auto redirected = waitPush("text");
    EXPECT_EQ(redirected.at("status"), 200);
    EXPECT_NE(redirected.at("body").as_string().find("Tapas"), std::string::npos);
    capture.fetchText({{"url", server().url("/agente")}, {"req", "4"}});
    EXPECT_EQ(waitPush("text").at("body"), LinkCapture::kUserAgent);
}

// The time-out is the time without data, the deadline the whole request's, and bodies are
// capped. Answers come on the main thread.
TEST_F(CaptureIntegrationTest, ASlowBodyThatKeepsComingIsNotCutAndALargeOneIsCapped) {
    const auto mainThread = std::this_thread::get_id();
    // Waits for the answer before it returns, because the callback writes to a local variable. The
    // Request that get() returns is dropped at once and the answer still comes, so dropping it
    // does not cancel.
    auto fetch = [&](const std::string& path, std::chrono::milliseconds timeout, size_t cap,
                     std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        std::optional<HttpResponse> out;
        http.get({.url = server().url(path),
                  .timeout = timeout,
                  .deadline = deadline,
                  .userAgent = "",
                  .maxBodyBytes = cap},
                 [&](HttpResponse r) {
                     EXPECT_EQ(std::this_thread::get_id(), mainThread);
                     out = r;
                 });
        EXPECT_TRUE(runUntil([&] { return out.has_value(); }));
        return out.value_or(HttpResponse{});
    };
    // Four seconds in all, never two without data: a 2 s limit does not cut it.
    const auto slow = fetch("/lento", std::chrono::seconds(2), 1000);
    EXPECT_FALSE(slow.failed);
    EXPECT_EQ(slow.body, std::string(16, 'x'));
    // Silence for longer than the limit fails.
    EXPECT_TRUE(fetch("/mudo", std::chrono::seconds(2), 1000).failed);
    // The cap is 1 << 20, or 1,048,576 bytes. Going over it is not a failure: the body is cut at
    // exactly that size and marked truncated.
    const auto big = fetch("/grande", std::chrono::seconds(5), 1 << 20);
    EXPECT_FALSE(big.failed);
    EXPECT_TRUE(big.truncated);
    EXPECT_EQ(big.body.size(), size_t(1) << 20);
    // A byte a second is never silent for 2 s, but the request still ends at its deadline.
    const auto dripping =
        fetch("/goteo", std::chrono::seconds(2), 1000, std::chrono::milliseconds(2500));
    // About two or three bytes arrive in 2.5 s, far below the 1000-byte cap, so the deadline is
    // what ends this request.
    EXPECT_TRUE(dripping.failed);
}

TEST_F(CaptureIntegrationTest, ACancelledRequestNeverAnswersAndOthersGoOn) {
    bool silentAnswered = false;
    Request silent = http.get({.url = server().url("/mudo"), .userAgent = ""},
                              [&](HttpResponse) { silentAnswered = true; });
    // Cancelled before the loop has run for it. The second request then keeps the loop turning
    // until its own answer comes, which gives a late answer to the first one the chance to show
    // up.
    silent.cancel();
    std::optional<HttpResponse> other;
    http.get({.url = server().url("/no"), .userAgent = ""}, [&](HttpResponse r) { other = r; });
    ASSERT_TRUE(runUntil([&] { return other.has_value(); }));
    EXPECT_EQ(other->status, 404);
    EXPECT_FALSE(silentAnswered);
}

TEST_F(CaptureIntegrationTest, AnUntrustedCertificateOrAClosedPortCannotConnect) {
    CurlHttpClient systemTrust{main.main()};  // does not know the test authority
    bool done = false;
    HttpResponse r;
    systemTrust.get(
        {.url = server().url("/no"), .timeout = std::chrono::seconds(5), .userAgent = "x"},
        [&](HttpResponse resp) {
            r = resp;
            done = true;
        });
    ASSERT_TRUE(runUntil([&] { return done; }));
    // The fixture's client gets a 404 from this same address, so what fails here is the trust in
    // the certificate.
    EXPECT_TRUE(r.failed);

    // Finds a port with no listener: sin_port stays 0, so bind takes a free port chosen by the
    // kernel, and getsockname writes it back in network byte order, hence the ntohs below.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);  // nothing listens there now
    capture.fetchText(
        {{"url", "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"}, {"req", "c"}});
    EXPECT_EQ(waitPush("text"),
              (bj::object{
                  {"req", "c"}, {"status", 0}, {"body", ""}, {"error", "No he podido conectar"}}));
}

TEST_F(CaptureIntegrationTest, APreviewImageIsDownloadedFromTheResolvedAddress) {
    capture.imgFetch({{"url", server().url("/post/1")}, {"req", "p"}});
    const auto reply = waitPush("imgSaved");
    EXPECT_EQ(reply.at("title"), "Tapas & vinos");
    EXPECT_EQ(reply.at("error"), "");
    const auto file = std::string(reply.at("file").as_string());
    EXPECT_TRUE(file.ends_with(".png"));
    // The reply names the file without its folder. A PNG starts with the byte 0x89 followed by the
    // letters PNG, so the check skips one character.
    EXPECT_EQ(readFile(images / file)->substr(1, 3), "PNG");

    // This address has no extension, so the .webp has to come from what the server sends.
    capture.imgFetch({{"url", server().url("/foto")}, {"req", "w"}});
    EXPECT_TRUE(std::string(waitPush("imgSaved").at("file").as_string()).ends_with(".webp"));
}

TEST_F(CaptureIntegrationTest, ManyFetchesInFlightAllComeBack) {
    for (int i = 0; i < 30; ++i)
        capture.fetchText(
            {{"url", server().url(i % 2 ? "/no" : "/latin1")}, {"req", std::to_string(i)}});
    // Answers may come in any order, so they are matched by their req. The set lives outside the
    // polling function and gathers them over several turns, while the scripts already read are
    // cleared.
    std::set<std::string> reqs;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& s : page.scripts) {
            reqs.insert(std::string(testing::pushed(s).at("text").at("req").as_string()));
        }
        page.scripts.clear();
        return reqs.size() == 30;
    }));
}

// Inspiración in the page: a link is kept at once and stays whether or not its page answers
// (under its host name while it has no title of its own), once; a link on its way says so; an
// image pasted from the desktop's clipboard is saved and shown.
TEST(InspirationPage, LinksAreKeptWhetherOrNotTheirPageAnswersAndAPastedImageIsSaved) {
    static testing::HttpsServer server;
    GlibExecutor executor;
    CurlHttpClient http{executor.main(), server.ca()};
    DesktopClipboard clipboard;
    testing::AppPage ui(executor, [&](Platform& p) {
        p.http = http;
        p.clipboard = clipboard;
    });
    ASSERT_TRUE(ui.waitReady());
    ui.evaluate("document.querySelector('[data-view=inspiracion]').click(), 'ok'");
    const auto tiles = [&] {
        return ui.evaluate(
            "Array.from(document.querySelectorAll('#board .tile')).map((t) => "
            "t.ariaBusy + ':' + t.textContent).join(' | ')");
    };
    // Nothing listens on port 9 of this machine. The tile is read in the same turn of the page,
    // before the host can answer.
    EXPECT_EQ(ui.evaluate("saveLink('https://127.0.0.1:9/'); (() => { const t = "
                          "document.querySelector('#board .tile'); return t.ariaBusy + ':' + "
                          "t.textContent; })()"),
              "true:127.0.0.1https://127.0.0.1:9/Quitar");
    ASSERT_TRUE(runUntil([&] { return tiles() == "false:127.0.0.1https://127.0.0.1:9/Quitar"; }))
        << tiles();
    EXPECT_EQ(ui.evaluate("String(board().length)"), "1");

    ui.evaluate("saveLink('" + server.url("/post/1") + "'), 'ok'");
    ASSERT_TRUE(runUntil([&] { return tiles().find("Tapas & vinos") != std::string::npos; }))
        << tiles();
    // The same link again: not added, brought to the top.
    ui.evaluate("saveLink('https://127.0.0.1:9/'), 'ok'");
    // Read without waiting: the tile is first again and not busy.
    EXPECT_TRUE(tiles().starts_with("false:127.0.0.1")) << tiles();
    EXPECT_NE(ui.text("toasts").find("Ya estaba guardado"), std::string::npos);
    EXPECT_EQ(ui.evaluate("String(board().length)"), "2");

    // An image on the clipboard, pasted with nothing in the paste event itself.
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    // A new pixbuf's memory is not cleared, so it has to be filled. It has no alpha channel, so
    // the last byte of the colour is unused.
    gdk_pixbuf_fill(image, 0x3366ffff);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
    // The clipboard holds its own reference to the image.
    g_object_unref(image);
    ui.evaluate("document.dispatchEvent(new ClipboardEvent('paste')), 'ok'");
    // Empty until the image has finished loading. A broken image also counts as complete but has
    // width 0, so only a decoded one gives the 64 of the pixbuf.
    const auto pastedWidth = [&] {
        return ui.evaluate(
            "(() => { const i = document.querySelector('#board .tile img'); "
            "return i && i.complete ? String(i.naturalWidth) : ''; })()");
    };
    EXPECT_TRUE(runUntil([&] { return pastedWidth() == "64"; })) << tiles() << ui.text("toasts");
    EXPECT_EQ(ui.evaluate("String(board().length)"), "3");
}

TEST(ImageScheme, SavedImagesShowInTheMainPageAndNotInTheMiniPage) {
    testing::WebKitHarness h;
    const fs::path images = h.pageDir() / "Inspiración";
    fs::create_directories(images);
    {
        // A 2×1 PNG, written by the test itself.
        const unsigned char png[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
            0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
            0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00, 0x0f, 0x49, 0x44, 0x41, 0x54, 0x78,
            0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x56, 0xc7,
            0x2f, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        // The temporary stream closes at the end of this statement, so the file is fully written
        // before a page asks for it.
        std::ofstream(images / "ab12.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png), sizeof png);
    }
    // The scheme is registered once per process on the shared factory, but each run of the test
    // has its own ImgScheme. The handler therefore captures nothing and goes through this pointer,
    // which is set before the pages load and reset at the end.
    static ImgScheme* current = nullptr;
    ImgScheme scheme([&] { return images; }, [&](WebView* v) { return v && v == h.main.get(); });
    current = &scheme;
    static bool registered = false;
    if (!registered) {
        registered = true;
        testing::WebKitHarness::factory().registerScheme(
            "vimg", [](WebView* v, const std::string& url) { return current->respond(v, url); });
    }
    // Both views load this same page and tell themselves apart by the query. In the third address
    // the slash is written %2F, because a plain "../" would be resolved by the URL parser before
    // the handler saw it.
    h.writePage("index.html", R"JS(<!DOCTYPE html><script>var ready=true;
        function post(o){window.webkit.messageHandlers.velumo.postMessage(Object.assign({op:'probe'},o))}
        const from = location.search === '?mini=1' ? 'mini' : 'main';
        for (const [id, src] of [['ok','vimg://velumo/ab12.png'], ['missing','vimg:///x/none.png'], ['escaped','vimg://v/..%2Fsecret.png']]) {
          const img = new Image();
          img.onload = () => post({from, id, w: String(img.naturalWidth)});
          img.onerror = () => post({from, id, w: 'error'});
          img.src = src;
        }</script>)JS");
    h.createViews(true);
    h.host.loadPage(Page::main);
    h.host.loadPage(Page::mini);
    // Two pages with three images each, and every image reports either its load or its error, so
    // six probes mean all have settled.
    ASSERT_TRUE(runUntil([&] { return h.probes.size() == 6; }));
    std::map<std::string, std::string> results;
    for (const auto& p : h.probes)
        results[std::string(p.at("from").as_string()) + ":" + std::string(p.at("id").as_string())] =
            std::string(p.at("w").as_string());
    EXPECT_EQ(results["main:ok"], "2");
    EXPECT_EQ(results["main:missing"], "error");
    EXPECT_EQ(results["main:escaped"], "error");
    // The main page shows this same address, so the refusal comes from the view test given to
    // ImgScheme.
    EXPECT_EQ(results["mini:ok"], "error");
    current = nullptr;
}

}  // namespace
}  // namespace velumo
