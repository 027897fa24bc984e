// The map services' own logic on the fakes: the search service's pace, the answer cache, the
// readers of hostile answers, and the pictures made from tiles and photos.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/maps/MapPictures.h"
#include "platform/linux/maps/OsmMapServices.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/FileModes.h"
#include "tests/support/HugeImage.h"
#include "tests/support/Pictures.h"
#include "tests/support/TempHome.h"

// Pango's font map fills fontconfig's caches from a thread of its own and keeps them until exit,
// and GLib's and gdk-pixbuf's locks are invisible to the sanitizers: neither a leak nor a race of
// the program (as tests/tsan.supp says for the integration suites).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\ncalled_from_lib:libfontconfig.so\n"
           "called_from_lib:libglib-2.0.so\ncalled_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgio-2.0.so\nmutex:libgdk_pixbuf-2.0.so\nmutex:libpangoft2-1.0.so\n";
}

namespace velumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::encodedPicture;
using testing::look;
using testing::solidPixbuf;

// A stand-in for the network: each request reaches the server `toWire` after it was made (one
// delay per request, in turn), and is answered `answerAfter` later with an empty result. It notes
// when each request arrived, as a server's log would.
class WireHttp final : public HttpClient {
  public:
    WireHttp(Executor& executor, std::vector<Duration> toWire)
        : executor_(executor), toWire_(std::move(toWire)) {}
    Request get(const HttpRequest&, std::function<void(HttpResponse)> done) override {
        Request handle = Request::start();
        const Duration delay = toWire_[std::min(made_++, toWire_.size() - 1)];
        auto answer = answerOnMain(executor_.main(), handle, std::move(done));
        pending_.push_back(executor_.main().postAfter(
            delay, [this] { arrived.push_back(executor_.clock().now()); }));
        pending_.push_back(executor_.main().postAfter(delay + answerAfter, [answer] {
            answer({.status = 200, .body = "[]", .contentType = "application/json"});
        }));
        return handle;
    }
    Duration answerAfter = 50ms;
    std::vector<SteadyTime> arrived;

  private:
    Executor& executor_;
    std::vector<Duration> toWire_;
    size_t made_ = 0;
    std::vector<WorkItem> pending_;
};

class MapServicesTest : public ::testing::Test {
  protected:
    void answer(const std::string& url, const std::string& body) {
        fake.http.responses[url] = {.status = 200, .body = body, .contentType = "application/json"};
    }
    std::string searchURL(const std::string& q) {
        return "https://nominatim.openstreetmap.org/search?q=" + q +
               "&format=jsonv2&limit=1&addressdetails=1&accept-language=es";
    }
    testing::TempHome home;
    fakes::FakePlatform fake;
    OsmMapServices maps{{.executor = fake.executor,
                         .http = fake.http,
                         .settings = fake.settings,
                         .cacheFolder = home.path() / "cache",
                         .userAgent = "Velumo/1.0"}};
};

TEST_F(MapServicesTest, SearchesKeepASecondApartAndTheSameQueryComesFromTheCache) {
    answer(searchURL("Sol"), R"([{"lat":"40.4169","lon":"-3.7035","name":"Puerta del Sol",
        "address":{"city":"Madrid"}}])");
    std::vector<std::optional<FoundPlace>> found;
    for (const char* q : {"Sol", "Prado", "Retiro"})
        maps.searchPlace(q, [&](auto p) { found.push_back(p.place); });
    fake.executor.runUntilIdle();
    ASSERT_EQ(fake.http.requests.size(), 1u);
    EXPECT_EQ(fake.http.requests[0].url, searchURL("Sol"));
    EXPECT_EQ(fake.http.requests[0].userAgent, "Velumo/1.0");
    fake.executor.advance(999ms);
    EXPECT_EQ(fake.http.requests.size(), 1u);
    fake.executor.advance(1ms);
    EXPECT_EQ(fake.http.requests.size(), 2u);
    fake.executor.advance(1s);
    ASSERT_EQ(fake.http.requests.size(), 3u);
    ASSERT_EQ(found.size(), 3u);
    ASSERT_TRUE(found[0]);
    EXPECT_EQ(found[0]->name, "Puerta del Sol");
    EXPECT_EQ(found[0]->locality, "Madrid");
    EXPECT_FALSE(found[1]);  // the fake fails unknown addresses

    // Answered from the disk, without a request and without waiting its turn.
    maps.searchPlace("Sol", [&](auto p) { found.push_back(p.place); });
    fake.executor.runUntilIdle();
    EXPECT_EQ(fake.http.requests.size(), 3u);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[3]->point.lat, 40.4169);
    // What the person looked for is theirs alone.
    const fs::path answers = home.path() / "cache/lugares";
    EXPECT_EQ(testing::modeOf(home.path() / "cache"), 0700);
    EXPECT_EQ(testing::modeOf(answers), 0700);
    for (const auto& e : fs::directory_iterator(answers))
        EXPECT_EQ(testing::modeOf(e.path()), 0600) << e.path();
    // An empty query asks nobody.
    maps.searchPlace("", [&](auto p) { found.push_back(p.place); });
    maps.geocode("", [&](auto p) { found.push_back(p.place); });
    fake.executor.runUntilIdle();
    EXPECT_EQ(fake.http.requests.size(), 3u);
    ASSERT_EQ(found.size(), 6u);
    EXPECT_FALSE(found[4]);
    EXPECT_FALSE(found[5]);
}

TEST_F(MapServicesTest, TheSearchPaceHoldsOnTheWireWhateverTheWayThereTakes) {
    // The first request takes 100 ms to reach the server, the others 40 ms: paced when they are
    // made, the first two would arrive 0.94 s apart.
    WireHttp wire(fake.executor, {100ms, 40ms});
    OsmMapServices paced{{.executor = fake.executor,
                          .http = wire,
                          .settings = fake.settings,
                          .cacheFolder = home.path() / "paced",
                          .userAgent = "Velumo/1.0"}};
    int answered = 0;
    for (const char* q : {"uno", "dos", "tres", "cuatro"})
        paced.searchPlace(q, [&](PlaceAnswer a) {
            EXPECT_FALSE(a.place);
            EXPECT_FALSE(a.unreachable);
            ++answered;
        });
    fake.executor.advance(10s);
    EXPECT_EQ(answered, 4);
    ASSERT_EQ(wire.arrived.size(), 4u);
    for (size_t i = 1; i < wire.arrived.size(); ++i)
        EXPECT_GE(wire.arrived[i] - wire.arrived[i - 1], 1s) << i;

    // A slow answer holds the next request back: one search on the wire at a time.
    wire.answerAfter = 3s;
    const SteadyTime before = fake.executor.clock().now();
    paced.searchPlace("cinco", [&](PlaceAnswer) { ++answered; });
    paced.searchPlace("seis", [&](PlaceAnswer) { ++answered; });
    fake.executor.advance(3s);
    EXPECT_EQ(wire.arrived.size(), 5u);
    fake.executor.advance(10s);
    EXPECT_EQ(answered, 6);
    ASSERT_EQ(wire.arrived.size(), 6u);
    EXPECT_GE(wire.arrived[5] - before, 4s);  // 40 ms there, 3 s for the answer, a second after

    // A search given up on while it waits its turn is never sent.
    wire.answerAfter = 50ms;
    paced.searchPlace("siete", [&](PlaceAnswer) { ++answered; });
    Request dropped = paced.searchPlace("ocho", [&](PlaceAnswer) { ++answered; });
    fake.executor.runUntilIdle();
    dropped.cancel();
    fake.executor.advance(10s);
    EXPECT_EQ(answered, 7);
    EXPECT_EQ(wire.arrived.size(), 7u);
}

TEST_F(MapServicesTest, StreetLookupsComeFromTheCacheWhenAPlaceIsAskedAgain) {
    const std::string box = "https://api.panoramax.xyz/api/search?bbox=";
    const auto lookupURL = [&](GeoPoint p) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%s%.7f,%.7f,%.7f,%.7f&limit=1", box.c_str(), p.lon - 0.0003,
                      p.lat - 0.0003, p.lon + 0.0003, p.lat + 0.0003);
        return std::string(buf);
    };
    answer(lookupURL({10, 20}), R"({"features":[{"id":"p","geometry":{"coordinates":[20,10]},
        "properties":{"license":"CC-BY-4.0"},"providers":[{"name":"Ana"}],
        "assets":{"sd":{"href":"https://p/p.jpg"}}}]})");
    answer(lookupURL({11, 20}), R"({"type":"FeatureCollection","features":[]})");
    std::vector<std::optional<StreetPicture>> found;
    for (int round = 0; round < 2; ++round) {
        for (GeoPoint at : {GeoPoint{10, 20}, GeoPoint{11, 20}, GeoPoint{12, 20}})
            maps.streetPicture(at, [&](auto p) { found.push_back(p); });
        fake.executor.runUntilIdle();
    }
    // The picture and the empty answer are asked once; the failure is asked again.
    ASSERT_EQ(fake.http.requests.size(), 4u);
    EXPECT_EQ(fake.http.requests[0].url, lookupURL({10, 20}));
    EXPECT_EQ(fake.http.requests[3].url, lookupURL({12, 20}));
    ASSERT_EQ(found.size(), 6u);
    ASSERT_TRUE(found[0] && found[3]);
    EXPECT_EQ(found[3]->id, "p");
    EXPECT_EQ(found[3]->author, "Ana");
    EXPECT_FALSE(found[1] || found[2] || found[4] || found[5]);
}

TEST_F(MapServicesTest, ServicesThatGiveNoAnswerAreUnreachableAndAnEmptyAnswerIsNotFound) {
    const std::string photon = "https://photon.komoot.io/api/?q=";
    answer(searchURL("Nada"), "[]");
    answer(photon + "Nada&limit=1", R"({"features":[]})");
    fake.http.responses[searchURL("Roto")] = {
        .status = 500, .body = "[]", .contentType = "application/json"};
    fake.http.responses[photon + "Roto&limit=1"] = {
        .status = 200, .body = "<html>", .contentType = "text/html"};
    struct Case {
        const char* query;
        bool unreachable;
    };
    std::vector<PlaceAnswer> got;
    // "Lejos" has no answer at all: the stand-in fails it.
    for (const auto& c : {Case{"Nada", false}, Case{"Roto", true}, Case{"Lejos", true}}) {
        maps.searchPlace(c.query, [&](PlaceAnswer a) { got.push_back(a); });
        maps.geocode(c.query, [&](PlaceAnswer a) { got.push_back(a); });
        fake.executor.advance(2s);
        ASSERT_EQ(got.size(), 2u) << c.query;
        for (const auto& a : got) {
            EXPECT_FALSE(a.place) << c.query;
            EXPECT_EQ(a.unreachable, c.unreachable) << c.query;
        }
        got.clear();
    }
}

TEST_F(MapServicesTest, HostileAnswersGiveNoPlaceAndNoPicture) {
    for (const char* body : {"", "nope", "{}", "[]", "[1]", R"([{"lat":"x","lon":"1"}])",
                             R"([{"lat":"91","lon":"0"}])", R"([{"lat":0,"lon":-180.5}])",
                             R"([{"lat":"1e400","lon":"0"}])", R"([{"lat":null,"lon":0}])"})
        EXPECT_FALSE(OsmMapServices::readNominatim(body)) << body;
    const auto address = OsmMapServices::readNominatim(
        R"([{"lat":40.4,"lon":"-3.7","display_name":"Calle Mayor, 5, Madrid","address":{"town":"Getafe"}}])");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->name, "Calle Mayor");
    EXPECT_EQ(address->locality, "Getafe");
    // A house is named by its road and number, not by the number that leads its display name.
    const auto house = OsmMapServices::readNominatim(
        R"([{"lat":40.42,"lon":-3.69,"name":"","display_name":"42, Calle de Alcalá, Madrid",
            "address":{"house_number":"42","road":"Calle de Alcalá","city":"Madrid"}}])");
    ASSERT_TRUE(house);
    EXPECT_EQ(house->name, "Calle de Alcalá 42");
    EXPECT_EQ(house->locality, "Madrid");

    for (const char* body : {"[]", R"({"features":{}})", R"({"features":[{"geometry":{}}]})",
                             R"({"features":[{"geometry":{"coordinates":[200,0]}}]})",
                             R"({"features":[{"geometry":{"coordinates":["a",0]}}]})"})
        EXPECT_FALSE(OsmMapServices::readPhoton(body)) << body;
    const auto photon = OsmMapServices::readPhoton(
        R"({"features":[{"geometry":{"coordinates":[-3.69,40.42]},
            "properties":{"street":"Calle de Alcalá","housenumber":"48","city":"Madrid"}}]})");
    ASSERT_TRUE(photon);
    EXPECT_EQ(photon->point.lat, 40.42);
    EXPECT_EQ(photon->name, "Calle de Alcalá 48");

    // Pictures without an id, a place, or a web address for their image are left out.
    const auto pictures = OsmMapServices::readPictures(R"({"features":[
        {"id":"a","geometry":{"coordinates":[1,2]},"properties":{},"assets":{"sd":{"href":"file:///etc/passwd"}}},
        {"geometry":{"coordinates":[1,2]},"properties":{},"assets":{"sd":{"href":"https://p/b.jpg"}}},
        {"id":"c","geometry":{"coordinates":[1,"x"]},"properties":{},"assets":{"sd":{"href":"https://p/c.jpg"}}},
        {"id":"d","collection":"s","geometry":{"coordinates":[1,2]},
         "properties":{"view:azimuth":90,"pers:interior_orientation":{"field_of_view":360},
                       "license":"CC-BY-SA-4.0","datetime":"2024-05-01T10:00:00Z"},
         "providers":[{"name":"Ana"}],
         "assets":{"sd":{"href":"https://p/d-sd.jpg"},"hd":{"href":"https://p/d-hd.jpg"}}}]})");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].id, "d");
    EXPECT_TRUE(pictures[0].panorama);
    EXPECT_EQ(pictures[0].imageURL, "https://p/d-hd.jpg");  // a panorama is cut from the large one
    EXPECT_EQ(pictures[0].author, "Ana");
    EXPECT_EQ(pictures[0].licence, "CC-BY-SA-4.0");
    EXPECT_EQ(pictures[0].heading, 90);
    EXPECT_TRUE(OsmMapServices::readPictures("[[[[").empty());
}

TEST_F(MapServicesTest, TheMapFitsTheRegionInSixToTwelveTilesAndWrapsColumns) {
    const auto g = mappictures::gridFor({.centre = {40.4138, -3.6921}});
    EXPECT_EQ(g.zoom, 16);  // 1.83 m a pixel: 650 m in 355 of the 360 rows
    const int tiles = (g.lastColumn - g.firstColumn + 1) * (g.lastRow - g.firstRow + 1);
    EXPECT_GE(tiles, 6);
    EXPECT_LE(tiles, 12);
    EXPECT_EQ(mappictures::tileURL("https://t/{z}/{x}/{y}.png", 2, -1, 3), "https://t/2/3/3.png");
    EXPECT_EQ(mappictures::gridFor({.centre = {0, 0}, .spanMeters = 1}).zoom, 19);
    EXPECT_EQ(mappictures::gridFor({.centre = {0, 0}, .spanMeters = 1e9}).zoom, 0);
    const auto pole = mappictures::gridFor({.centre = {90, 0}});  // clamped to the map's edge
    EXPECT_GE(pole.firstRow, 0);
    EXPECT_LE(pole.lastRow, (1 << pole.zoom) - 1);
}

TEST_F(MapServicesTest, LightTilesGiveALightMapAndDarkenedOnesADarkOne) {
    const MapPictureSpec light{.centre = {40.4138, -3.6921}, .dark = false};
    const auto grid = mappictures::gridFor(light);
    std::map<std::pair<int, int>, std::string> tiles;
    const std::string tile = encodedPicture(solidPixbuf(256, 256, 0xf2efe9ff).get(), "png");
    for (int r = grid.firstRow; r <= grid.lastRow; ++r)
        for (int c = grid.firstColumn; c <= grid.lastColumn; ++c) tiles[{c, r}] = tile;
    tiles.begin()->second = "<html>not a tile</html>";  // left blank, the rest still drawn

    const auto day = mappictures::composeMap(light, grid, tiles, false);
    MapPictureSpec darkSpec = light;
    darkSpec.dark = true;
    const auto night = mappictures::composeMap(darkSpec, grid, tiles, true);
    ASSERT_TRUE(day && night);
    const auto d = look(*day), n = look(*night);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 360);
    EXPECT_GT(d.brightness, 200);
    EXPECT_LT(n.brightness, 60);
    const uint32_t marker = d.at(320, 180);
    EXPECT_GT(marker >> 16 & 255, 150u);  // the red marker at the place
    EXPECT_LT(marker >> 8 & 255, 90u);
    for (auto& [at, bytes] : tiles) bytes = "not a tile";
    EXPECT_FALSE(mappictures::composeMap(light, grid, tiles, false));
}

TEST_F(MapServicesTest, TheCropOfAPanoramaTurnsFromItsHeadingTowardThePlace) {
    // The bearing to the place, north, east, south and west of (40, -3).
    const std::pair<GeoPoint, double> bearings[] = {
        {{40.001, -3}, 0}, {{40, -2.999}, 90}, {{39.999, -3}, 180}, {{40, -3.001}, 270}};
    for (const auto& [to, expected] : bearings)
        EXPECT_NEAR(mappictures::bearing({40, -3}, to), expected, 0.01) << expected;
    EXPECT_NEAR(mappictures::bearing({40, -3}, {40.001, -3.0000001}), 360,
                0.01);  // just west of north

    struct Case {
        double heading, facing, turn, column;  // the column of a panorama 3600 pixels wide
    };
    const Case cases[] = {
        {0, 0, 0, 1800},     {0, 90, 90, 2700},     {0, 180, 180, 0},     {0, 270, -90, 900},
        {350, 10, 20, 2000}, {10, 350, -20, 1600},  {90, 270, 180, 0},    {270, 90, 180, 0},
        {0, 360, 0, 1800},   {359.5, 0.5, 1, 1810}, {120, 180, 60, 2400}, {120, 0, -120, 600},
    };
    for (const auto& c : cases) {
        const double t = mappictures::turnBetween(c.heading, c.facing);
        EXPECT_NEAR(t, c.turn, 1e-9) << c.heading << " → " << c.facing;
        EXPECT_NEAR(mappictures::panoramaColumn(3600, t), c.column, 1e-9)
            << c.heading << " → " << c.facing;
    }

    // Facing its seam: the frame is made of both of its ends.
    auto pano = solidPixbuf(3600, 1800, 0xd02020ff);
    auto end = solidPixbuf(700, 1800, 0x20c020ff);
    gdk_pixbuf_copy_area(end.get(), 0, 0, 700, 1800, pano.get(), 0, 0);
    gdk_pixbuf_copy_area(end.get(), 0, 0, 700, 1800, pano.get(), 2900, 0);
    const std::string bytes = encodedPicture(pano.get(), "jpeg");
    const auto seam = mappictures::streetFrame(bytes, true, 800, 450, 180);
    ASSERT_TRUE(seam);
    const auto f = look(*seam);
    EXPECT_EQ(f.width, 800);
    for (int x : {5, 390, 410, 794}) {
        EXPECT_GT(f.at(x, 225) >> 8 & 255, 150u) << x;  // green
        EXPECT_LT(f.at(x, 225) >> 16 & 255, 90u) << x;
    }
    // Facing its middle: red.
    const auto middle = look(*mappictures::streetFrame(bytes, true, 800, 450, 0));
    for (int x : {5, 400, 794}) EXPECT_GT(middle.at(x, 225) >> 16 & 255, 150u) << x;
}

TEST_F(MapServicesTest, PhotosAreCroppedToTheFrameAndHugeOrBrokenOnesRefused) {
    // A panorama: green in the middle third (where it faces its heading), red around.
    auto pano = solidPixbuf(3600, 1800, 0xd02020ff);
    auto middle = solidPixbuf(1200, 1800, 0x20c020ff);
    gdk_pixbuf_copy_area(middle.get(), 0, 0, 1200, 1800, pano.get(), 1200, 0);
    const auto frame = mappictures::streetFrame(encodedPicture(pano.get(), "jpeg"), true, 800, 450);
    ASSERT_TRUE(frame);
    const auto f = look(*frame);
    EXPECT_EQ(f.width, 800);
    EXPECT_EQ(f.height, 450);
    for (int x : {5, 400, 794}) EXPECT_GT(f.at(x, 225) >> 8 & 255, 150u) << x;  // all green

    const auto flat = mappictures::streetFrame(
        encodedPicture(solidPixbuf(1000, 1000, 0x808080ff).get(), "png"), false, 800, 450);
    ASSERT_TRUE(flat);
    EXPECT_EQ(look(*flat).width, 800);

    EXPECT_FALSE(mappictures::decode(testing::pngHeader(20000, 20000)));
    EXPECT_FALSE(mappictures::streetFrame(testing::pngHeader(20000, 20000), false, 800, 450));
    EXPECT_FALSE(mappictures::streetFrame("<html>", false, 800, 450));
    EXPECT_FALSE(mappictures::streetFrame("", true, 800, 450));
    EXPECT_TRUE(mappictures::decode(encodedPicture(solidPixbuf(64, 64, 0xffffffff).get(), "png")));
}

}  // namespace
}  // namespace velumo
