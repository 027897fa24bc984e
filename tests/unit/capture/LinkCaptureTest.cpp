/*
 * Exercises the ways an image or a page's text gets into the program: pasting, saving bytes,
 * fetching a link and reading a page's preview tags. Calls on LinkCapture go to the fake HTTP
 * client or clipboard, files land in the images folder, and each reply returns through PushChannel
 * under the req it was sent with. Static helpers that read HTML are tested directly. The last
 * tests cover ImgScheme, which serves the stored images back to the page, and AppIcons, which
 * sends and sets application icons.
 */
#include "capture/LinkCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "capture/AppIcons.h"
#include "capture/ImgScheme.h"
#include "core/AtomicFile.h"
#include "core/Base64.h"
#include "core/Graphemes.h"
#include "core/Json.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pushes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

class CaptureTest : public ::testing::Test {
  protected:
    // Gives the newest push after the queued work is done, or an empty object when there is none.
    // Older scripts stay in the list, so tests that make several calls give them different reqs to
    // tell the replies apart.
    bj::object lastPush() {
        fake.executor.runUntilIdle();
        if (page.scripts.empty()) return {};
        const auto& s = page.scripts.back();
        return testing::pushed(s);
    }
    bj::object saved() { return lastPush().at("imgSaved").as_object(); }
    bj::object text() { return lastPush().at("text").as_object(); }
    // Sets the answer for one exact URL. A URL that was not set here behaves as a host that cannot
    // be reached, which the failure cases rely on.
    void serve(const std::string& url, long status, const std::string& type,
               const std::string& body) {
        fake.http.responses[url] = {.status = status, .body = body, .contentType = type};
    }
    fs::path images() const { return home.dataFolder() / "Inspiración"; }

    testing::TempHome home;
    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    // The images folder is passed as a function, so it is looked up when needed and not fixed at
    // construction.
    LinkCapture capture{{.executor = fake.executor,
                         .http = fake.http,
                         .clipboard = fake.clipboard,
                         .push = channel,
                         .imagesFolder = [this] { return images(); }}};
};

TEST_F(CaptureTest, APastedImageComesFromTheClipboard) {
    capture.imgPaste({{"req", "p1"}});
    EXPECT_EQ(saved(),
              (bj::object{{"req", "p1"}, {"error", "No hay ninguna imagen en el portapapeles"}}));
    // The eight-byte PNG signature followed by filler, enough for the data to be stored as .png.
    fake.clipboard.image = std::string("\x89PNG\r\n\x1a\nimagen");
    capture.imgPaste({{"req", "p2"}});
    const auto reply = saved();
    ASSERT_TRUE(reply.contains("file")) << reply;
    const std::string file(reply.at("file").as_string());
    EXPECT_TRUE(file.ends_with(".png"));
    EXPECT_EQ(readFile(images() / file), fake.clipboard.image);
}

TEST_F(CaptureTest, FetchTextOnlyTakesHttpsAsWritten) {
    // The scheme is compared as written, so upper case is refused, as are plain http and a space
    // in the host. A missing url is still answered, so the page is not left waiting, and none of
    // these links causes a request.
    for (const char* url : {"http://example.org/", "HTTPS://example.org/", "ftp://example.org/", "",
                            "https://a b/"}) {
        capture.fetchText({{"url", url}, {"req", "r1"}});
        EXPECT_EQ(text(), (bj::object{{"req", "r1"}, {"error", "Ese enlace no es válido"}})) << url;
    }
    capture.fetchText({{"req", "sin-url"}});
    EXPECT_EQ(text().at("req"), "sin-url");
    EXPECT_TRUE(fake.http.requests.empty());
}

TEST_F(CaptureTest, LinksWithAccentsAndSpacesAreFetchedAsURLs) {
    capture.fetchText({{"url", "https://es.wikipedia.org/wiki/España"}, {"req", "a"}});
    capture.imgFetch({{"url", "https://ejemplo.org/foto de mayo.jpg"}, {"req", "b"}});
    // The requests are recorded during the calls, before the executor runs. Spaces become %20 and
    // ñ its two UTF-8 bytes, %C3%B1.
    ASSERT_EQ(fake.http.requests.size(), 2u);
    EXPECT_EQ(fake.http.requests[0].url, "https://es.wikipedia.org/wiki/Espa%C3%B1a");
    EXPECT_EQ(fake.http.requests[1].url, "https://ejemplo.org/foto%20de%20mayo.jpg");
}

TEST_F(CaptureTest, FetchTextRepliesWithStatusBodyAndError) {
    // An HTTP error status is still an answer: the page gets the 404 and its body with an empty
    // error. The error text is for when no answer came at all, and then the status is 0.
    serve("https://example.org/no", 404, "text/html", "<h1>No está</h1>");
    capture.fetchText({{"url", "https://example.org/no"}, {"req", "a"}});
    EXPECT_EQ(
        text(),
        (bj::object{{"req", "a"}, {"status", 404}, {"body", "<h1>No está</h1>"}, {"error", ""}}));
    const auto& request = fake.http.requests.back();
    EXPECT_EQ(request.timeout, std::chrono::seconds(25));
    EXPECT_EQ(request.deadline, std::chrono::seconds(25));  // the whole request, not just silence
    EXPECT_EQ(request.userAgent, LinkCapture::kUserAgent);

    capture.fetchText({{"url", "https://nadie.invalid/"}, {"req", "b"}});
    EXPECT_EQ(text(),
              (bj::object{
                  {"req", "b"}, {"status", 0}, {"body", ""}, {"error", "No he podido conectar"}}));

    // The declared charset is not applied. The body is read as UTF-8, and each byte that is
    // invalid there, F1 and E1 here, becomes the replacement character. The literals are split
    // because a following "a" would be taken as part of the hex escape.
    serve("https://example.org/latin1", 200, "text/html; charset=iso-8859-1",
          "Espa\xF1"
          "a y m\xE1s");
    capture.fetchText({{"url", "https://example.org/latin1"}, {"req", "c"}});
    EXPECT_EQ(text().at("body"),
              "Espa\xEF\xBF\xBD"
              "a y m\xEF\xBF\xBD"
              "s");
}

TEST_F(CaptureTest, ALongBodyIsCutTo3000000Characters) {
    // The ñ takes two bytes, so the body is 4000004 bytes long but 3000003 characters. Cutting by
    // bytes would leave far fewer than the 3000000 characters expected, and three have to go.
    std::string body;
    for (int i = 0; i < 1000001; ++i)
        body +=
            "a\xC3\xB1"
            "b";  // 3000003 characters
    serve("https://example.org/largo", 200, "text/plain", body);
    capture.fetchText({{"url", "https://example.org/largo"}, {"req", "l"}});
    EXPECT_EQ(graphemes::count(std::string(text().at("body").as_string())), 3000000u);
}

TEST_F(CaptureTest, ImgSaveStoresUnderALowerCaseUuid) {
    capture.imgSave({{"req", "1"}, {"b64", base64::encode("\x89PNG...")}, {"ext", "png"}});
    const auto png = std::string(saved().at("file").as_string());
    EXPECT_TRUE(png.ends_with(".png"));
    EXPECT_EQ(png.size(), 36u + 4u);
    // Written as JSON, the name is the same between the quotes, so it holds nothing that needs
    // escaping.
    EXPECT_EQ(png, json::compact(bj::string(png)).substr(1, png.size()));
    for (char c : png) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(readFile(images() / png), "\x89PNG...");

    // Without "ext" the image is taken as JPEG.
    capture.imgSave({{"req", "2"}, {"b64", base64::encode("jpeg")}});
    EXPECT_TRUE(std::string(saved().at("file").as_string()).ends_with(".jpg"));

    // Base64 with a line break, none at all, a number in its place, and valid base64 whose
    // extension would lead out of the folder. In the last one the extension alone is the reason
    // for refusing.
    for (const bj::object& bad :
         {bj::object{{"req", "3"}, {"b64", "no\nvale"}}, bj::object{{"req", "3"}},
          bj::object{{"req", "3"}, {"b64", 5}},
          bj::object{{"req", "3"}, {"b64", "aGk="}, {"ext", "/../../fuera"}}}) {
        capture.imgSave(bad);
        EXPECT_EQ(saved(), (bj::object{{"req", "3"}, {"error", "No he podido guardar la imagen"}}));
    }
}

TEST_F(CaptureTest, ImgFetchRefusesAndReportsUnreachableLinks) {
    for (const char* url : {"ftp://example.org/a.png", "HTTP://example.org/", ""}) {
        capture.imgFetch({{"url", url}, {"req", "r"}});
        EXPECT_EQ(saved(), (bj::object{{"req", "r"}, {"error", "Ese enlace no es válido"}})) << url;
    }
    // Unlike fetchText, imgFetch accepts plain http, so this link passes the check and fails at
    // the connection, with a different text.
    capture.imgFetch({{"url", "http://nadie.invalid/"}, {"req", "r"}});
    EXPECT_EQ(saved(), (bj::object{{"req", "r"}, {"error", "No he podido abrir ese enlace"}}));
}

TEST_F(CaptureTest, AnImageLinkIsStoredWithItsType) {
    // The URL has no extension, so .webp can come only from the Content-Type. An image answers
    // with req, file and an empty title, and without desc or error.
    serve("https://example.org/foto", 200, "image/webp", "RIFFwebp");
    capture.imgFetch({{"url", "https://example.org/foto"}, {"req", "w"}});
    const auto reply = saved();
    EXPECT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply.at("title"), "");
    const auto file = std::string(reply.at("file").as_string());
    EXPECT_TRUE(file.ends_with(".webp"));
    EXPECT_EQ(readFile(images() / file), "RIFFwebp");
    EXPECT_EQ(fake.http.requests.back().timeout, std::chrono::seconds(20));
}

TEST_F(CaptureTest, APagesPreviewImageIsFoundResolvedAndStored) {
    serve("https://example.org/post/1", 200, "text/html",
          R"(<html><head><META content="/img/a.png" Property="og:image">
             <meta property="og:title" content="Tapas &amp; vinos"><meta name="description" content="Ruta &quot;buena&quot;">
             <title>Otro &amp; título</title></head></html>)");
    serve("https://example.org/img/a.png", 200, "", "imagen");
    capture.imgFetch({{"url", "https://example.org/post/1"}, {"req", "p"}});
    const auto reply = saved();
    EXPECT_EQ(reply.at("title"), "Tapas & vinos");
    EXPECT_EQ(reply.at("desc"), "Ruta \"buena\"");
    EXPECT_EQ(reply.at("error"), "");
    const auto file = std::string(reply.at("file").as_string());
    EXPECT_TRUE(file.ends_with(".jpg"));  // no Content-Type: taken as JPEG
    EXPECT_EQ(readFile(images() / file), "imagen");
    for (const auto& r : fake.http.requests) EXPECT_EQ(r.deadline, std::chrono::seconds(20));
    // The page was read, and the image written, off the main thread.
    const auto& ran = fake.executor.ranOn();
    // One task for reading the page and one for writing the image.
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "background.userInitiated"), 2);
}

TEST_F(CaptureTest, WhatIsInFlightWhenTheCaptureGoesIsCancelledAndNeverAnswers) {
    serve("https://example.org/post/1", 200, "text/html", "<title>Hola</title>");
    {
        LinkCapture gone{{.executor = fake.executor,
                          .http = fake.http,
                          .clipboard = fake.clipboard,
                          .push = channel,
                          .imagesFolder = [this] { return images(); }}};
        // Both requests have started, but no answer is delivered before the block ends. Destroying
        // the capture cancels their handles, and running the executor afterwards must push
        // nothing.
        gone.fetchText({{"url", "https://example.org/post/1"}, {"req", "t"}});
        gone.imgFetch({{"url", "https://example.org/post/1"}, {"req", "i"}});
    }
    fake.executor.runUntilIdle();
    EXPECT_TRUE(page.scripts.empty());
    ASSERT_EQ(fake.http.handles.size(), 2u);
    for (const auto& h : fake.http.handles) EXPECT_TRUE(h.cancelled());
}

TEST_F(CaptureTest, PagesWithoutAUsablePreview) {
    // With no preview image, a title is enough for a reply without error, and the file key is left
    // out. The line breaks and spaces around the title are trimmed.
    serve(
        "https://example.org/titulo", 200, "text/html",
        "<title>\n  Recetas &amp; más \n</title><meta name=\"twitter:description\" content=\"d\">");
    capture.imgFetch({{"url", "https://example.org/titulo"}, {"req", "t"}});
    EXPECT_EQ(saved(),
              (bj::object{{"req", "t"}, {"title", "Recetas & más"}, {"desc", "d"}, {"error", ""}}));

    // With neither image nor title there is nothing to offer, so the error is set.
    serve("https://example.org/nada", 200, "text/html", "<p>hola</p>");
    capture.imgFetch({{"url", "https://example.org/nada"}, {"req", "n"}});
    EXPECT_EQ(saved(), (bj::object{{"req", "n"},
                                   {"title", ""},
                                   {"desc", ""},
                                   {"error", "No he encontrado ninguna imagen en ese enlace"}}));

    // The page names an image, but that address is not served. The reply then has an empty file
    // and says the download failed, which is a different case from finding no image.
    serve("https://example.org/rota", 200, "text/html",
          "<meta property=\"og:image\" content=\"https://example.org/x.png\">");
    capture.imgFetch({{"url", "https://example.org/rota"}, {"req", "x"}});
    EXPECT_EQ(saved(), (bj::object{{"req", "x"},
                                   {"file", ""},
                                   {"title", ""},
                                   {"desc", ""},
                                   {"error", "No he podido descargar la imagen"}}));
}

TEST(MetaContent, PatternsKeysAndEntities) {
    // Keys are listed by preference: a later tag with the first key beats an earlier tag with the
    // second.
    const std::vector<std::string> keys = {"og:image:secure_url", "og:image"};
    EXPECT_EQ(LinkCapture::metaContent(R"(<meta property='og:image' content='a.png'>)", keys),
              "a.png");
    EXPECT_EQ(LinkCapture::metaContent(R"(<meta content="b.png" name="og:image" />)", keys),
              "b.png");
    EXPECT_EQ(
        LinkCapture::metaContent(
            R"(<meta property="og:image" content="a.png"><meta property="og:image:secure_url" content="s.png">)",
            keys),
        "s.png");  // keys in order, not document order
    // An empty content counts as no value, so the caller can go on to something else.
    EXPECT_EQ(LinkCapture::metaContent(R"(<meta property="og:image" content="">)", keys),
              std::nullopt);
    // The text holds &amp;quot;, which decodes to &quot; and stops there. A second pass would turn
    // it into a quotation mark.
    EXPECT_EQ(
        LinkCapture::metaContent(
            R"(<meta property="og:title" content="a &amp;quot; &#x27;b&#x27;">)", {"og:title"}),
        "a &quot; 'b'");  // decoded once, as a browser does
}

// What real pages write: apostrophes inside double quotes (and the reverse), and any character
// reference, named or numeric.
TEST(MetaContent, QuotedValuesAreReadWholeAndReferencesDecoded) {
    const std::vector<std::string> title = {"og:title"};
    // A quote of the other kind inside a value does not end it. Code point 0 and the surrogate
    // D800 are not valid characters and become U+FFFD. An unknown name, a lone ampersand and
    // "&amp" without its semicolon stay as they were written.
    const std::pair<const char*, const char*> cases[] = {
        {R"(<meta property="og:title" content="Ferris Bueller's Day Off">)",
         "Ferris Bueller's Day Off"},
        {R"(<meta content='El "mejor" bar' property='og:title'>)", "El \"mejor\" bar"},
        {R"(<meta property="og:title" content="Caf&eacute;&nbsp;Gij&oacute;n &#8212; Madrid">)",
         "Caf\u00e9\u00a0Gij\u00f3n \u2014 Madrid"},
        {R"(<meta property="og:title" content="&#x1F600; &#0; &#xD800; &bogus; & y &amp">)",
         "\U0001F600 \uFFFD \uFFFD &bogus; & y &amp"},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(LinkCapture::metaContent(html, title), expected) << html;
    // The title element goes through the same decoding, and its outer spaces are removed.
    EXPECT_EQ(LinkCapture::titleElement("<title> Tom &amp; Jerry&#39;s&hellip; </title>"),
              "Tom & Jerry's\u2026");
}

TEST_F(CaptureTest, TheImageSchemeServesTheFolderToTheMainViewOnly) {
    fakes::FakeWebView main{{}}, mini{{}};
    // The second function decides which view may read; here it compares against the main one.
    ImgScheme scheme([this] { return images(); }, [&](WebView* v) { return v == &main; });
    fs::create_directories(images());
    // Each file contains its own name, so the bytes of a reply show which file was served.
    for (const char* name : {"foto.PNG", "a.heic", "b.gif", "c.webp", "d"})
        ASSERT_FALSE(atomicWrite(images() / name, name));
    using E = SchemeReply::Error;
    const auto ok = scheme.respond(&main, "vimg://x/foto.PNG");
    EXPECT_EQ(ok.error, E::none);
    EXPECT_EQ(ok.mimeType, "image/png");
    EXPECT_EQ(ok.bytes, "foto.PNG");
    // Just the last part of the address names the file.
    EXPECT_EQ(scheme.respond(&main, "vimg:///otro/camino/foto.PNG").bytes,
              "foto.PNG");  // host and path ignored
    // The type follows the extension, in either case. Those without a type of their own here,
    // .heic and no extension, are sent as JPEG.
    EXPECT_EQ(scheme.respond(&main, "vimg://x/a.heic").mimeType, "image/jpeg");
    EXPECT_EQ(scheme.respond(&main, "vimg://x/b.gif").mimeType, "image/gif");
    EXPECT_EQ(scheme.respond(&main, "vimg://x/c.webp").mimeType, "image/webp");
    EXPECT_EQ(scheme.respond(&main, "vimg://x/d").mimeType, "image/jpeg");
    EXPECT_EQ(scheme.respond(&main, "vimg://x/foto%2EPNG").bytes, "foto.PNG");
    // The name is decoded before it is checked, so an encoded slash or an encoded ".." is caught
    // as if written plainly. A broken escape such as %zz is refused as well. A proper name with no
    // file behind it gets a different error.
    EXPECT_EQ(scheme.respond(&main, "vimg://x/..%2Fdatos.json").error, E::badURL);
    EXPECT_EQ(scheme.respond(&main, "vimg://x/%2E%2E").error, E::badURL);
    EXPECT_EQ(scheme.respond(&main, "vimg://x/bad%zz").error, E::badURL);
    EXPECT_EQ(scheme.respond(&main, "vimg://x/falta.png").error, E::fileDoesNotExist);
    EXPECT_EQ(scheme.respond(&mini, "vimg://x/foto.PNG").error, E::badURL);
    // Links planted in the folder: one to a file outside is refused, one inside is served.
    ASSERT_FALSE(atomicWrite(images().parent_path() / "secreto.png", "fuera"));
    fs::create_symlink(images().parent_path() / "secreto.png", images() / "enlace.png");
    fs::create_symlink(images() / "b.gif", images() / "alias.gif");
    // A link is judged by where it leads. The refusal reads the same as for a missing file, so the
    // reply does not tell that something is there.
    EXPECT_EQ(scheme.respond(&main, "vimg://x/enlace.png").error, E::fileDoesNotExist);
    EXPECT_EQ(scheme.respond(&main, "vimg://x/alias.gif").bytes, "b.gif");
}

TEST_F(CaptureTest, AppIconsCarryOnlyInstalledApplications) {
    // One calendar and one file manager are installed. Each icon goes out under two keys, and a
    // key whose application is not installed is absent from the reply.
    fake.icons.installed = {{"org.gnome.Calendar.desktop", "CAL"},
                            {"org.kde.dolphin.desktop", "DOL"}};
    AppIcons icons({.icons = fake.icons, .settings = fake.settings, .push = channel});
    icons.appIcons();
    const auto all = lastPush().at("appIcons").as_object();
    const auto cal = "data:image/png;base64," + base64::encode("CAL");
    const auto dol = "data:image/png;base64," + base64::encode("DOL");
    EXPECT_EQ(all, (bj::object{{"a", cal}, {"ics", cal}, {"finder", dol}, {"files", dol}}));
    for (int size : fake.icons.sizes) EXPECT_EQ(size, 96);
}

TEST_F(CaptureTest, AppIconSetsOrResetsTheProgramsIcon) {
    AppIcons icons({.icons = fake.icons, .settings = fake.settings, .push = channel});
    const std::string png = "\x89PNG\r\n";
    // Sets the icon now and stores it under dockIcon, so that applyStoredIcon() can restore it at
    // the next launch.
    icons.appIcon({{"reset", false}, {"png", base64::encode(png)}});
    EXPECT_EQ(fake.icons.current, png);
    EXPECT_EQ(fake.settings.data("dockIcon"), png);
    // Decodes to bytes that are not a PNG, so the stored icon stays as it was.
    icons.appIcon({{"png", base64::encode("no es imagen")}});
    EXPECT_EQ(fake.settings.data("dockIcon"), png);
    // "reset" wins over the image sent along with it: the program's own icon returns and the
    // setting is removed.
    icons.appIcon({{"reset", true}, {"png", base64::encode(png)}});
    EXPECT_EQ(fake.icons.current, "own");
    EXPECT_FALSE(fake.settings.value("dockIcon"));
    // At launch: bytes that are not an image fall back to the program's own icon.
    fake.settings.set("dockIcon", Bytes{"basura"});
    fake.icons.current.clear();
    icons.applyStoredIcon();
    EXPECT_EQ(fake.icons.current, "own");
    // A valid stored image is applied; together with the case above, this covers both outcomes at
    // launch.
    fake.settings.set("dockIcon", Bytes{png});
    icons.applyStoredIcon();
    EXPECT_EQ(fake.icons.current, png);
    EXPECT_TRUE(page.scripts.empty());  // never a reply
}

}  // namespace
}  // namespace velumo
