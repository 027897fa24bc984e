// The map services' own logic on the fakes: the search service's pace, the answer cache, the
// readers of hostile answers, and the pictures made from tiles and photos.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/MapPictures.h"
#include "platform/linux/OsmMapServices.h"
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
        maps.searchPlace(q, [&](auto p) { found.push_back(p); });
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
    maps.searchPlace("Sol", [&](auto p) { found.push_back(p); });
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
    maps.searchPlace("", [&](auto p) { found.push_back(p); });
    maps.geocode("", [&](auto p) { found.push_back(p); });
    fake.executor.runUntilIdle();
    EXPECT_EQ(fake.http.requests.size(), 3u);
    ASSERT_EQ(found.size(), 6u);
    EXPECT_FALSE(found[4]);
    EXPECT_FALSE(found[5]);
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
