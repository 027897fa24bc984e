// Places for real: the HTTP client against stand-in search, geocoding, tile and street-level
// services on 127.0.0.1 (tests/support/map_server.py), the pictures decoded back and measured,
// Velumo's street-level window in GTK and WebKit, and the Agenda's "Lugar" in the page.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "places/Places.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "platform/linux/maps/MapPictures.h"
#include "platform/linux/maps/OsmMapServices.h"
#include "platform/linux/webkit/GtkStreetViewWindow.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/integration/AppPage.h"
#include "tests/integration/WebKitHarness.h"
#include "tests/support/HugeImage.h"
#include "tests/support/Pictures.h"
#include "tests/support/Pushes.h"
#include "tests/support/ScriptServer.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using testing::runUntil;

using testing::solidPicture;

// What the picture in `file` looks like.
testing::Look measure(const fs::path& file) {
    // A file that cannot be read is measured as empty bytes.
    return testing::look(readFile(file).value_or(""));
}

// The stand-in services and the answers they give, written by the tests.
class MapServer {
  public:
    // The folder is the channel between the tests and the server process: answers go in as files,
    // and the request log is read back from it. `dir` is declared before `server_`, so the folder
    // exists by the time its path is handed to the script.
    MapServer()
        : dir([] {
              // mkdtemp overwrites the six X's in place, so it needs a writable buffer of its own.
              std::string t = (fs::temp_directory_path() / "velumo-maps-XXXXXX").string();
              return fs::path(::mkdtemp(t.data()));
          }()),
          server_(VELUMO_SOURCE_DIR "/tests/support/map_server.py", {dir.string()}) {
        // An ofstream does not create missing folders, so `write` depends on these being there.
        for (const char* sub : {"search", "photon", "pictures", "files"})
            fs::create_directories(dir / sub);
        write("tile", solidPicture(256, 256, 0xf2efe9ff, "png"));  // a light map everywhere
    }
    ~MapServer() { fs::remove_all(dir); }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port); }
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the caller posts its next request. Writing a name again replaces the earlier answer.
    void write(const fs::path& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    void search(const std::string& q, double lat, double lon, const std::string& name,
                const std::string& city) const {
        // The query itself is the file name, so it must match what the client asks for letter by
        // letter. The coordinates go out as strings with six decimals: 40.4138 becomes
        // "40.413800".
        write("search/" + q + ".json",
              json::compact(bj::array{bj::object{{"lat", std::to_string(lat)},
                                                 {"lon", std::to_string(lon)},
                                                 {"name", name},
                                                 {"address", {{"city", city}}}}}));
    }
    // A picture whose search box is centred on (lat, lon), its image in files/<image>.
    void picture(double lat, double lon, const std::string& id, const std::string& image,
                 bool panorama) const {
        // The name carries the centre rounded to four decimals, so a lookup finds the picture only
        // if its own centre rounds the same way. For example, 40.4138 and -3.6921 + 0.0008 give
        // "pictures/40.4138,-3.6913.json".
        char key[64];
        std::snprintf(key, sizeof key, "pictures/%.4f,%.4f.json", lat, lon);
        write(key, json::compact(bj::object{
                       {"type", "FeatureCollection"},
                       {"features", bj::array{feature(lat, lon, id, image, panorama, "")}}}));
    }
    bj::object feature(double lat, double lon, const std::string& id, const std::string& image,
                       bool panorama, const std::string& taken) const {
        // GeoJSON puts longitude before latitude. A field of view of 360 marks a panorama and 70
        // an ordinary photo, both facing 120°. Both asset sizes lead to the same file, so the
        // request count for that file does not depend on which size the client picks.
        return {{"id", id},
                {"collection", "seq-1"},
                {"geometry", {{"type", "Point"}, {"coordinates", bj::array{lon, lat}}}},
                {"properties",
                 {{"datetime", taken},
                  {"license", "CC-BY-SA-4.0"},
                  {"view:azimuth", 120},
                  {"pers:interior_orientation", {{"field_of_view", panorama ? 360 : 70}}}}},
                {"providers", bj::array{bj::object{{"name", "Lucía Pérez"}}}},
                {"assets",
                 {{"hd", {{"href", base() + "/files/" + image}}},
                  {"sd", {{"href", base() + "/files/" + image}}}}}};
    }
    // The requests so far, one line each: "<seconds> <path> <user agent>".
    std::vector<std::string> requests(const std::string& prefix) const {
        std::vector<std::string> out;
        // With no log yet, the text is empty and so is the result.
        std::istringstream in(readFile(dir / "requests.log").value_or(""));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string time, path;
            fields >> time >> path;
            // The path is compared but the whole line is kept, because callers also read the time
            // at its start and the user agent at its end. The prefix "/" matches every request.
            if (path.starts_with(prefix)) out.push_back(line);
        }
        return out;
    }
    // Points all four services at this server. The braces in the tile address are placeholders for
    // the client to fill in, so they are passed on as they are.
    void configure(Settings& s) const {
        s.set(OsmMapServices::kSearchKey, base() + "/search");
        s.set(OsmMapServices::kGeocoderKey, base() + "/photon");
        s.set(OsmMapServices::kTilesKey, base() + "/tiles/{z}/{x}/{y}.png");
        s.set(OsmMapServices::kPicturesKey, base() + "/stac");
    }

    const fs::path dir;

  private:
    testing::ScriptServer server_;
};

class PlacesIntegrationTest : public ::testing::Test {
  protected:
    PlacesIntegrationTest() {
        server.configure(settings);
        places.registerOps(dispatcher);
    }
    // Sends the operation the way the app's own page would: from the main frame, with a file
    // address.
    void post(const bj::object& body) {
        dispatcher.handleMessage(
            {.body = body, .isMainFrame = true, .frameURL = "file:///p/index.html"}, Page::main);
    }
    // The `place` replies, once `count` have come.
    std::vector<bj::object> replies(size_t count) {
        // Pushes without a `place` are dropped. More than `count` can come back if several arrive
        // together, and fewer if the wait times out, so a caller that indexes the result should
        // check its size. The order is that of arrival, not of asking.
        std::vector<bj::object> got;
        runUntil([&] {
            for (auto& p : testing::takePushes(page.scripts))
                if (p.contains("place")) got.push_back(p.at("place").as_object());
            return got.size() >= count;
        });
        return got;
    }
    // A timeout gives an empty object, on which a later `at` throws and fails the test.
    bj::object reply() {
        auto all = replies(1);
        return all.empty() ? bj::object{} : all[0];
    }
    fs::path image(const bj::object& r, const char* key) {
        // The reply names its pictures relative to the images folder. `at` throws if the reply has
        // no such key.
        return images / std::string(r.at(key).as_string());
    }

    // The order of these members matters. Each is built from references to earlier ones: `http`
    // takes the executor, `maps` takes `http` and `settings`, and `places` takes `maps` and
    // `channel`. Destruction runs in reverse, so none outlives what it refers to.
    MapServer server;
    GlibExecutor executor;
    fakes::FakePlatform fake;
    fakes::MemorySettings settings;
    CurlHttpClient http{executor.main()};
    // The random suffix keeps answers cached by one test from serving the next, which would upset
    // the request counts.
    fs::path cache = fs::path(std::getenv("XDG_CACHE_HOME")) / ("maps-" + std::to_string(::rand()));
    OsmMapServices maps{{.executor = executor,
                         .http = http,
                         .settings = settings,
                         .cacheFolder = cache,
                         .userAgent = "Velumo/9.9"}};
    fakes::FakeWebView page{{}};
    // Whatever page a push is meant for, it lands in the one fake view, where `replies` collects
    // it.
    PushChannel channel{executor.main(), [this](Page) -> WebView* { return &page; }};
    Dispatcher dispatcher;
    fs::path images = fs::path(std::getenv("HOME")) / "Imágenes";
    Places places{{.maps = maps,
                   .window = fake.streetView,
                   .workspace = fake.workspace,
                   .push = channel,
                   .imagesFolder = [this] { return images; }}};
};

TEST_F(PlacesIntegrationTest, FoundByTheSearchWithALightMapAndTheStreetPictureAtTheThirdOffset) {
    server.search("Museo del Prado", 40.4138, -3.6921, "Museo del Prado", "Madrid");
    // A panorama: the part facing its heading is its middle.
    server.write("files/calle.jpg", solidPicture(3600, 1800, 0x3080d0ff, "jpeg"));
    // Nothing is placed at the spot itself, only at two of the points around it. Both pictures
    // share one image file, so the number of downloads below tells whether one or both were
    // loaded.
    server.picture(40.4138, -3.6921 + 0.0008, "pic-3", "calle.jpg", true);
    server.picture(40.4138 + 0.0012, -3.6921 + 0.0012, "pic-5", "calle.jpg", true);
    post({{"op", "place"}, {"q", "Museo del Prado"}, {"req", "r1"}, {"dark", false}});
    const auto r = reply();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.at("req"), "r1");
    EXPECT_NEAR(r.at("lat").as_double(), 40.4138, 1e-9);
    EXPECT_NEAR(r.at("lon").as_double(), -3.6921, 1e-9);
    EXPECT_EQ(r.at("name"), "Museo del Prado, Madrid");
    const auto map = measure(image(r, "map"));
    EXPECT_EQ(map.width, 640);
    EXPECT_EQ(map.height, 360);
    EXPECT_GT(map.brightness, 180);
    const auto look = measure(image(r, "look"));
    EXPECT_EQ(look.width, 800);
    EXPECT_EQ(look.height, 450);

    EXPECT_EQ(server.requests("/search").size(), 1u);
    EXPECT_TRUE(server.requests("/photon").empty());
    // The reply comes once the third offset has its picture; the farther offsets' lookups may
    // still be on their way, and each is kept on the disk once answered.
    const auto answersKept = [&] {
        size_t n = 0;
        // The folder may not exist yet. With an error code the iterator then simply comes out
        // empty instead of throwing, and the wait goes on.
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(cache / "lugares", ec))
            n += f.path().filename().string().size() == 64;  // a kept answer, not a partial one
        return n;
    };
    // One answer from the search and nine from the street-level lookups.
    EXPECT_TRUE(runUntil([&] { return answersKept() == 1 + 9; }));
    EXPECT_EQ(server.requests("/stac/search").size(), 9u);
    const auto tiles = server.requests("/tiles/16/").size();
    // A 640 × 360 view over tiles of 256 pixels touches 3 or 4 columns and 2 or 3 rows, depending
    // on where the place falls within its tile: from 3 × 2 = 6 to 4 × 3 = 12.
    EXPECT_GE(tiles, 6u);
    EXPECT_LE(tiles, 12u);
    EXPECT_EQ(server.requests("/files/calle.jpg").size(), 1u);  // only the third offset's
    for (const auto& line : server.requests("/"))
        EXPECT_TRUE(line.ends_with(" Velumo/9.9")) << line;

    // The same place again: its street-level lookups come from the disk like its search.
    post({{"op", "place"}, {"q", "Museo del Prado"}, {"req", "r2"}, {"dark", false}});
    EXPECT_TRUE(reply().contains("look"));
    EXPECT_EQ(server.requests("/search").size(), 1u);
    EXPECT_EQ(server.requests("/stac/search").size(), 9u);
}

TEST_F(PlacesIntegrationTest, TheStreetPanoramaIsCutTowardThePlace) {
    server.search("Puerta del Sol", 40.4169, -3.7035, "Puerta del Sol", "Madrid");
    // Taken 67 m north of the place with the camera facing 120°: the place, due south, is 60°
    // clockwise of the picture's middle, at its column 2400 of 3600. Green from 1800 to 3000,
    // red elsewhere (its middle included).
    auto pano = testing::solidPixbuf(3600, 1800, 0xd02020ff);
    auto band = testing::solidPixbuf(1200, 1800, 0x20c020ff);
    gdk_pixbuf_copy_area(band.get(), 0, 0, 1200, 1800, pano.get(), 1800, 0);
    server.write("files/sol.jpg", testing::encodedPicture(pano.get(), "jpeg"));
    server.picture(40.4169 + 0.0006, -3.7035, "norte", "sol.jpg", true);
    post({{"op", "place"}, {"q", "Puerta del Sol"}, {"req", "s"}});
    const auto look = measure(image(reply(), "look"));
    ASSERT_EQ(look.width, 800);
    // Both edges and the centre are sampled, along the middle row of 450, so a cut that is off to
    // one side shows red at one of them.
    for (int x : {5, 400, 794}) {
        // The shift binds tighter than the mask, so this reads the green byte and the next line
        // the red one. The band has green 192 and red 32, the rest green 32 and red 208; the
        // limits leave room for JPEG loss.
        EXPECT_GT(look.at(x, 225) >> 8 & 255, 150u) << x;
        EXPECT_LT(look.at(x, 225) >> 16 & 255, 90u) << x;
    }
}

TEST_F(PlacesIntegrationTest, MapServicesOutOfReachAreSaidSo) {
    // A port where nobody listens: both services refuse the connection.
    const std::string closed = [] {
        // The address has port 0, so bind picks a free port and getsockname tells which. Closing
        // the socket, which never listened, leaves a port that refuses connections.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // getsockname reads the buffer's size from `n` and writes the real length back.
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(s);
        return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }();
    // Only these two addresses are changed, after `maps` was built, so this relies on the settings
    // being read at each lookup.
    settings.set(OsmMapServices::kSearchKey, closed + "/search");
    settings.set(OsmMapServices::kGeocoderKey, closed + "/photon");
    post({{"op", "place"}, {"q", "Museo del Prado"}, {"req", "x"}});
    EXPECT_EQ(reply(), (bj::object{{"req", "x"},
                                   {"error", "No se puede conectar con el servicio de mapas"}}));
    // The geocoder back, knowing nothing of it: then it is not found.
    settings.set(OsmMapServices::kGeocoderKey, server.base() + "/photon");
    // The search address still refuses the connection, so one service that answers is enough to
    // turn the error into "not found". The query is the same as before, which also shows that the
    // earlier failure was not kept as an answer.
    post({{"op", "place"}, {"q", "Museo del Prado"}, {"req", "y"}});
    EXPECT_EQ(reply(), (bj::object{{"req", "y"}, {"error", "No encuentro ese sitio en el mapa"}}));
}

TEST_F(PlacesIntegrationTest, MissingDarkIsADarkMapAndNoPictureAnywhereLeavesLookOut) {
    server.search("Alta mar", 36.0, -30.0, "", "");
    server.write("tile.type", "text/html");  // tiles that are not images (nor kept): no map
    // No `dark` key is sent here or in the next request.
    post({{"op", "place"}, {"q", "Alta mar"}, {"req", "m"}});
    auto r = reply();
    EXPECT_EQ(r.at("lat").as_double(), 36.0);
    EXPECT_FALSE(r.contains("map"));
    EXPECT_FALSE(r.contains("look"));
    // With no picture at any point, all nine are asked before the reply leaves `look` out.
    EXPECT_EQ(server.requests("/stac/search").size(), 9u);
    EXPECT_EQ(r.at("name"), "");

    fs::remove(server.dir / "tile.type");
    post({{"op", "place"}, {"q", "Alta mar"}, {"req", "n"}});
    r = reply();
    // The tile served is still the light one, so a brightness this low can only come from
    // darkening it on this side.
    EXPECT_LT(measure(image(r, "map")).brightness, 80);
    // A picture of 20000 × 20000 pixels is refused: no `look`, no crash. (Elsewhere: the
    // lookups around the first place are cached.)
    server.search("Alta mar 2", 37.0, -30.0, "", "");
    // Decoded at four bytes a pixel, a picture of this size would take 1.6 GB, so it has to be
    // turned down by its stated dimensions.
    server.write("files/enorme.png", testing::pngHeader(20000, 20000));
    server.picture(37.0, -30.0, "huge", "enorme.png", false);
    post({{"op", "place"}, {"q", "Alta mar 2"}, {"req", "o"}});
    r = reply();
    EXPECT_EQ(r.at("req"), "o");
    EXPECT_FALSE(r.contains("look"));
    // The file was fetched once, so `look` is missing because of the picture itself and not
    // because the lookup failed to find it.
    EXPECT_EQ(server.requests("/files/enorme.png").size(), 1u);
}

TEST_F(PlacesIntegrationTest, TheGeocoderFindsWhatTheSearchDoesNotAndAnswersAreCached) {
    // No search file is written for this address, so the first service comes back without a place
    // and the geocoder gets its turn.
    server.write("photon/Calle de Alcalá 48.json",
                 R"({"type":"FeatureCollection","features":[{"geometry":{"type":"Point",
                     "coordinates":[-3.6952,40.4193]},"properties":{"street":"Calle de Alcalá",
                     "housenumber":"48","city":"Madrid"}}]})");
    post({{"op", "place"}, {"q", "Calle de Alcalá 48"}, {"req", "1"}});
    post({{"op", "place"}, {"q", "Ningún sitio"}, {"req", "2"}});
    auto both = replies(2);
    ASSERT_EQ(both.size(), 2u);
    // The two lookups are under way together and may finish in either order. Sorting by `req` puts
    // the found one at index 0.
    std::sort(both.begin(), both.end(),
              [](auto& a, auto& b) { return a.at("req").as_string() < b.at("req").as_string(); });
    EXPECT_NEAR(both[0].at("lat").as_double(), 40.4193, 1e-9);
    EXPECT_EQ(both[0].at("name"), "Calle de Alcalá 48, Madrid");
    EXPECT_EQ(both[1], (bj::object{{"req", "2"}, {"error", "No encuentro ese sitio en el mapa"}}));
    // An empty query gets the ordinary "not found" reply. The counts taken below stay at two each,
    // so it reached neither service.
    post({{"op", "place"}, {"q", ""}, {"req", "3"}});
    EXPECT_EQ(reply(), (bj::object{{"req", "3"}, {"error", "No encuentro ese sitio en el mapa"}}));

    // The counts are taken before the query is repeated, to be compared with those after it.
    const auto searches = server.requests("/search").size(),
               geocodes = server.requests("/photon").size();
    EXPECT_EQ(searches, 2u);
    EXPECT_EQ(geocodes, 2u);
    // The same query again: the search and the geocoder answer from the disk.
    post({{"op", "place"}, {"q", "Calle de Alcalá 48"}, {"req", "4"}});
    EXPECT_NEAR(reply().at("lon").as_double(), -3.6952, 1e-9);
    EXPECT_EQ(server.requests("/search").size(), searches);
    EXPECT_EQ(server.requests("/photon").size(), geocodes);
}

TEST_F(PlacesIntegrationTest, SearchRequestsKeepASecondApart) {
    // All three are posted at once, so any spacing in the log comes from the client. None has an
    // answer on file, but each still gets a reply.
    for (const char* q : {"uno", "dos", "tres"}) post({{"op", "place"}, {"q", q}});
    // Waiting for all the replies ensures that the three searches are in the log before it is
    // read.
    replies(3);
    const auto lines = server.requests("/search");
    ASSERT_EQ(lines.size(), 3u);
    // Each line starts with its time in seconds, and stod stops at the first space, so the whole
    // line can be passed to it.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_GE(std::stod(lines[i]) - std::stod(lines[i - 1]), 1.0) << lines[i];
}

// Velumo's own street-level window, in GTK with its web view.
TEST(StreetViewWindowTest, OneWindowReusedResizedAndCentredShowingTheSequence) {
    GlibExecutor executor;
    fakes::FakePlatform fake;
    GtkStreetViewWindow window;
    fakes::FakeWebView page{{}};
    PushChannel channel{executor.main(), [&](Page) -> WebView* { return &page; }};
    Places places{{.maps = fake.maps,
                   .window = window,
                   .workspace = fake.workspace,
                   .push = channel,
                   .imagesFolder = [] { return fs::path(std::getenv("HOME")); }}};
    const StreetPicture a{.id = "a",
                          .sequence = "s",
                          .imageURL = "https://img.example/a.jpg",
                          .point = {5, 5},
                          .author = "Ana",
                          .licence = "CC-BY-4.0"};
    StreetPicture b = a, c = a;
    b.id = "b", b.imageURL = "https://img.example/b.jpg";
    c.id = "c", c.imageURL = "javascript:alert(1)";  // not an image address: left out
    // The picture found is `a`, the last of its sequence. With `c` left out the window has `b` and
    // `a`, so it should open on the second of two.
    fake.maps.pictures = {a};
    fake.maps.sequence = {c, b, a};

    places.lookClose();  // before any window: nothing
    EXPECT_EQ(window.window(), nullptr);
    // With an empty title the window falls back to its own, "Ver el sitio".
    places.lookOpen("", {5, 5});
    GtkWindow* first = window.window();
    ASSERT_NE(first, nullptr);
    const auto geometry = [&] {
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(first, &x, &y);
        gtk_window_get_size(first, &w, &h);
        return std::array<int, 4>{x, y, w, h};
    };
    // Xvfb's screen is 1920 × 1080 and there is no panel: centred is (470, 230).
    const std::array<int, 4> centred{470, 230, 980, 620};
    // The X server applies size and position some time after they are asked for, so the geometry
    // is polled. The expected corner is (1920 - 980) / 2 = 470 and (1080 - 620) / 2 = 230.
    EXPECT_TRUE(runUntil([&] { return geometry() == centred; }));
    EXPECT_STREQ(gtk_window_get_title(first), "Ver el sitio");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(first)));
    // Runs a script in the window's page and waits for its result. A script that throws, or whose
    // value is not a string, gives an empty string, so scripts run only for their effect end in
    // ''.
    const auto script = [&](const std::string& js) {
        std::optional<std::string> out;
        bool done = false;
        webkit_web_view_evaluate_javascript(
            window.view(), js.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                // The callback is a plain function pointer and cannot capture, so it reaches
                // `done` and `out` through this pair of pointers. Both are locals of the waiting
                // lambda, which must not return before the callback has run.
                auto* slot = static_cast<std::pair<bool*, std::optional<std::string>*>*>(data);
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
                if (v && jsc_value_is_string(v)) {
                    // jsc_value_to_string hands over a new string, freed with g_free once it has
                    // been copied into `out`.
                    gchar* s = jsc_value_to_string(v);
                    *slot->second = s;
                    g_free(s);
                }
                if (v) g_object_unref(v);
                *slot->first = true;
            },
            new std::pair<bool*, std::optional<std::string>*>(&done, &out));
        runUntil([&] { return done; });
        return out.value_or("");
    };
    const auto counter = [&] { return script("document.getElementById('count').textContent"); };
    // The page loads on its own time. Until the counter element exists the script throws and gives
    // "", so the wait just tries again.
    EXPECT_TRUE(runUntil([&] { return counter() == "2 de 2"; }));
    EXPECT_EQ(script("document.getElementById('credit').textContent"),
              "Foto de Ana · licencia CC-BY-4.0 — Panoramax");
    script("document.getElementById('prev').click(), ''");
    // No wait is needed: the click handlers ran within the previous script, before its result came
    // back.
    EXPECT_EQ(counter(), "1 de 2");
    EXPECT_EQ(script("document.getElementById('pic').getAttribute('src')"),
              "https://img.example/b.jpg");

    // Moved and resized by the person, then asked again: the same window, back to its place.
    gtk_window_resize(first, 500, 300);
    gtk_window_move(first, 10, 10);
    // The move has to have taken effect first. Otherwise the check for the centred geometry could
    // pass on the old position without the window having been put back.
    runUntil([&] { return geometry() == std::array<int, 4>{10, 10, 500, 300}; });
    places.lookOpen("Museo del Prado", {5, 5});
    EXPECT_EQ(window.window(), first);
    EXPECT_TRUE(runUntil([&] { return geometry() == centred; }));
    EXPECT_STREQ(gtk_window_get_title(first), "Museo del Prado");
    // Closing only hides the window. The same GtkWindow is still there to be asked about its
    // visibility.
    places.lookClose();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(first)));
    EXPECT_TRUE(fake.workspace.openedWith.empty());
}

// The Agenda's "Lugar": looked up, its map and street picture shown through vimg, and the two
// buttons that send the place on.
TEST(PlacesPage, APlaceOnAnEventShowsItsMapAndStreetPictureAndItsButtonsWork) {
    MapServer server;
    server.search("Museo del Prado", 40.4138, -3.6921, "Museo del Prado", "Madrid");
    server.write("files/calle.jpg", solidPicture(1600, 900, 0x3080d0ff, "jpeg"));
    // An ordinary photo at the very spot of the event, so the lookup needs no offset.
    server.picture(40.4138, -3.6921, "p", "calle.jpg", false);
    GlibExecutor executor;
    CurlHttpClient http{executor.main()};
    fakes::MemorySettings settings;
    server.configure(settings);
    OsmMapServices maps{{.executor = executor,
                         .http = http,
                         .settings = settings,
                         .cacheFolder = fs::path(std::getenv("XDG_CACHE_HOME")) / "velumo",
                         .userAgent = "Velumo/test"}};
    fakes::FakeWorkspace workspace;
    fakes::FakeStreetViewWindow window;
    // The callback replaces three of the page's platform services before it starts: real maps,
    // talking to the local server, and fakes that record what is opened.
    testing::AppPage ui(executor, [&](Platform& p) {
        p.maps = maps;
        p.streetView = window;
        p.workspace = workspace;
    });
    ASSERT_TRUE(ui.waitReady());
    ui.evaluate(
        "document.querySelector('#event-form [name=place]').value = 'Museo del Prado',"
        "document.getElementById('place-find').click(), 'ok'");
    const auto loaded = [&](const char* id) {
        // Gives "false" while the image is hidden or still loading, "0" if it could not be
        // decoded, and its width in pixels once it is shown. Waiting for "640" therefore proves
        // that the picture really arrived.
        return ui.evaluate(std::string("(() => { const i = document.getElementById('") + id +
                           "'); return String(!i.hidden && i.complete && i.naturalWidth); })()");
    };
    EXPECT_TRUE(runUntil([&] { return loaded("place-map") == "640"; }));
    EXPECT_TRUE(runUntil([&] { return loaded("place-look") == "800"; }));
    // The card shows coordinates with five decimals, so 40.4138 reads 40.41380.
    EXPECT_EQ(ui.text("place-status"), "Museo del Prado, Madrid · 40.41380, -3.69210");
    EXPECT_EQ(ui.text("place-look-credit"),
              "Foto de Lucía Pérez · licencia CC-BY-SA-4.0 — Panoramax");

    ui.evaluate("document.getElementById('place-look-open').click(), 'ok'");
    ui.evaluate("document.getElementById('place-maps-open').click(), 'ok'");
    // The clicks return before the app has acted on them, so both recorded lists must have filled
    // before either is indexed.
    EXPECT_TRUE(runUntil([&] { return !window.shown.empty() && !workspace.openedWith.empty(); }));
    EXPECT_EQ(window.shown[0].title, "Museo del Prado, Madrid");
    // The label after `q=` is percent-encoded, spaces as %20 and the comma as %2C, while the comma
    // between the coordinates stays as it is.
    EXPECT_EQ(workspace.openedWith[0].first,
              "geo:40.4138,-3.6921?q=Museo%20del%20Prado%2C%20Madrid");

    // Not found: the error text, on the card and as a toast.
    ui.evaluate(
        "document.querySelector('#event-form [name=place]').value = 'Ningún sitio',"
        "document.getElementById('place-find').click(), 'ok'");
    // The card may still show the previous place when the click returns, so its text is polled
    // until the error replaces it.
    EXPECT_TRUE(
        runUntil([&] { return ui.text("place-status") == "No encuentro ese sitio en el mapa"; }));
}

}  // namespace
}  // namespace velumo
