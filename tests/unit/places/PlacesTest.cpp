/*
 * Posts the place, street view and hand-off ops to Places and checks the replies, the picture
 * files and what reached the street window or the workspace. A place request tries the search,
 * then the geocoder, and for a place found gathers a map and a street picture before its single
 * reply, which carries the request's `req`. The fake map service answers at once unless `hold` is
 * set; then the steps wait in `held`, and a test can run them in an order of its own. Hand-offs
 * and street windows send no reply.
 */
#include "places/Places.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/AtomicFile.h"
#include "tests/support/OpFixture.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

class PlacesTest : public testing::OpFixture {
  protected:
    PlacesTest() { places.registerOps(dispatcher); }

    // The one reply of a request, its pictures checked against the images folder.
    bj::object onlyReply() {
        auto all = pushes();
        EXPECT_EQ(all.size(), 1u);
        // EXPECT lets the test go on after a failure, so the empty list is caught here before
        // all[0] would read past its end.
        if (all.empty()) return {};
        return all[0].at("place").as_object();
    }
    // Tells a missing key from a written picture: no key gives no value, otherwise the named
    // file's bytes are read from the images folder.
    std::optional<std::string> picture(const bj::object& reply, const char* key) {
        if (!reply.contains(key)) return std::nullopt;
        return readFile(images / std::string(reply.at(key).as_string()));
    }

    // Must stay above `images`, which is built from its path.
    testing::TempHome home;
    fs::path images = home.path() / "Imágenes";
    // The folder is handed over as a function that reads `images` when called, so a test can point
    // it elsewhere after construction.
    Places places{{.maps = fake.maps,
                   .window = fake.streetView,
                   .workspace = fake.workspace,
                   .push = channel,
                   .imagesFolder = [this] { return images; }}};
};

TEST_F(PlacesTest, FoundBySearchGivesCoordinatesNameAndBothPictures) {
    fake.maps.places["Museo del Prado"] = {{40.4138, -3.6921}, "Museo del Prado", "Madrid"};
    // The picture lies exactly on the place, so the first of the lookup points already finds it.
    fake.maps.pictures = {{.id = "p1", .point = {40.4138, -3.6921}}};
    post({{"op", "place"}, {"q", "Museo del Prado"}, {"req", "r1"}, {"dark", false}});
    const auto reply = onlyReply();
    EXPECT_EQ(reply.at("req"), "r1");
    EXPECT_EQ(reply.at("lat").as_double(), 40.4138);
    EXPECT_EQ(reply.at("lon").as_double(), -3.6921);
    // The place's name and its town, joined with a comma.
    EXPECT_EQ(reply.at("name"), "Museo del Prado, Madrid");
    EXPECT_FALSE(reply.contains("error"));
    // The bytes from the map service have to reach the file unchanged.
    EXPECT_EQ(picture(reply, "map"), "\xff\xd8map");
    EXPECT_EQ(picture(reply, "look"), "\xff\xd8street");
    const std::string file(reply.at("map").as_string());
    // 36 characters of generated name and four for ".jpg"; the reply gives the file name alone,
    // without the folder.
    EXPECT_EQ(file.size(), 36u + 4u);
    EXPECT_TRUE(file.ends_with(".jpg"));
    // Compares the name with its own lower-case copy, so one capital letter would fail it.
    EXPECT_EQ(file, [&] {
        std::string l = file;
        for (auto& c : l) c = std::tolower(c);
        return l;
    }());
    // The search found the place, so the geocoder must not be asked as well.
    EXPECT_TRUE(fake.maps.geocoded.empty());
    ASSERT_EQ(fake.maps.maps.size(), 1u);
    EXPECT_EQ(fake.maps.maps[0].width, 640);
    EXPECT_EQ(fake.maps.maps[0].height, 360);
    EXPECT_EQ(fake.maps.maps[0].spanMeters, 650);
    EXPECT_FALSE(fake.maps.maps[0].dark);
    ASSERT_EQ(fake.maps.images.size(), 1u);
    EXPECT_EQ(fake.maps.images[0].width, 800);
    EXPECT_EQ(fake.maps.images[0].height, 450);
}

TEST_F(PlacesTest, NamesDropEmptyAndRepeatedParts) {
    // Equal parts are said once and empty ones bring no comma. With both empty the name is empty
    // too, yet the place still counts as found.
    const std::pair<FoundPlace, const char*> cases[] = {
        {{{1, 1}, "Madrid", "Madrid"}, "Madrid"},
        {{{1, 1}, "", "Sevilla"}, "Sevilla"},
        {{{1, 1}, "Calle Mayor 5", ""}, "Calle Mayor 5"},
        {{{1, 1}, "", ""}, ""},
    };
    for (const auto& [found, name] : cases) {
        fake.maps.places["x"] = found;
        post({{"op", "place"}, {"q", "x"}});
        EXPECT_EQ(onlyReply().at("name"), name);
    }
}

TEST_F(PlacesTest, TheGeocoderIsTheFallBackAndNeitherFindingIsTheErrorText) {
    fake.maps.addresses["Calle de Alcalá 48"] = {{40.419, -3.695}, "Calle de Alcalá 48", "Madrid"};
    post({{"op", "place"}, {"q", "Calle de Alcalá 48"}, {"req", "a"}});
    auto reply = onlyReply();
    EXPECT_EQ(reply.at("lat").as_double(), 40.419);
    EXPECT_EQ(reply.at("name"), "Calle de Alcalá 48, Madrid");
    // Both services got the same text, the search first; the geocoder was needed because the
    // search knew no such place.
    EXPECT_EQ(fake.maps.searched, std::vector<std::string>{"Calle de Alcalá 48"});
    EXPECT_EQ(fake.maps.geocoded, std::vector<std::string>{"Calle de Alcalá 48"});
    ASSERT_EQ(fake.maps.maps.size(), 1u);
    EXPECT_TRUE(fake.maps.maps[0].dark);  // missing `dark` is a dark map

    // A missing `q` and an empty one both end as not found. The numeric `req` is not a string, so
    // it comes back empty instead of as 7.
    for (const bj::object& message : {bj::object{{"op", "place"}, {"req", 7}},
                                      bj::object{{"op", "place"}, {"q", ""}, {"req", "b"}}}) {
        post(message);
        EXPECT_EQ(onlyReply(), (bj::object{{"req", message.contains("q") ? "b" : ""},
                                           {"error", Places::kNotFound}}));
    }
}

TEST_F(PlacesTest, MapServicesThatCannotBeReachedAreSaidSoAndNotAPlaceThatIsNot) {
    struct Case {
        bool searchUnreachable, geocoderUnreachable;
        const char* error;
    };
    // Only silence from both is "cannot connect"; a service that answered nothing is believed.
    for (const auto& c :
         {Case{true, true, Places::kUnreachable}, Case{true, false, Places::kNotFound},
          Case{false, true, Places::kNotFound}, Case{false, false, Places::kNotFound}}) {
        // "Sol" is in neither of the fake's tables, so a service that can be reached truly answers
        // with nothing.
        fake.maps.searchUnreachable = c.searchUnreachable;
        fake.maps.geocoderUnreachable = c.geocoderUnreachable;
        post({{"op", "place"}, {"q", "Sol"}, {"req", "r"}});
        EXPECT_EQ(onlyReply(), (bj::object{{"req", "r"}, {"error", c.error}}))
            << c.searchUnreachable << c.geocoderUnreachable;
    }
    // Pins the wording, because this text itself is what the page receives as the error.
    EXPECT_STREQ(Places::kUnreachable, "No se puede conectar con el servicio de mapas");
}

TEST_F(PlacesTest, TheStreetPictureFacesThePlaceAndCarriesItsCredit) {
    fake.maps.places["Plaza"] = {{10, 20}, "Plaza", ""};
    fake.maps.pictures = {{.id = "p",
                           .point = {10.0006, 20},
                           .heading = 120,
                           .panorama = true,
                           .author = "Lucía Pérez",
                           .licence = "CC-BY-SA-4.0"}};
    post({{"op", "place"}, {"q", "Plaza"}});
    const auto reply = onlyReply();
    ASSERT_EQ(fake.maps.images.size(), 1u);
    EXPECT_EQ(fake.maps.images[0].toward.lat, 10);  // cut toward the place, not the camera
    EXPECT_EQ(fake.maps.images[0].toward.lon, 20);
    EXPECT_EQ(reply.at("lookAuthor"), "Lucía Pérez");
    EXPECT_EQ(reply.at("lookLicence"), "CC-BY-SA-4.0");

    // No picture, or none written: no credit.
    fake.maps.streetJPEG.reset();
    post({{"op", "place"}, {"q", "Plaza"}});
    // The picture itself was found, author and all; what is missing is its image, and the credit
    // goes with the image.
    EXPECT_FALSE(onlyReply().contains("lookAuthor"));
}

TEST_F(PlacesTest, StreetPicturesAreLookedForAtThePlaceThenTheOffsetsInOrder) {
    fake.maps.places["Plaza"] = {{10, 20}, "Plaza", ""};
    // Pictures at the third and fifth offsets: the third wins even when the fifth answers first.
    fake.maps.pictures = {{.id = "fifth", .point = {10.0012, 20.0012}},
                          {.id = "third", .point = {10, 20.0008}}};
    fake.maps.hold = true;
    post({{"op", "place"}, {"q", "Plaza"}, {"req", "r"}});
    fake.maps.release();  // search, map
    // The place itself and eight points around it, all asked before any of them is answered.
    ASSERT_EQ(fake.maps.lookups.size(), 9u);
    const GeoPoint expected[] = {{10, 20},          {10.0006, 20},      {9.9994, 20},
                                 {10, 20.0008},     {10, 19.9992},      {10.0012, 20.0012},
                                 {9.9988, 19.9988}, {10.0012, 19.9988}, {9.9988, 20.0012}};
    for (size_t i = 0; i < 9; ++i) {
        // Compared with a tolerance because adding an offset to a coordinate can leave a rounding
        // difference in the last digits.
        EXPECT_NEAR(fake.maps.lookups[i].lat, expected[i].lat, 1e-12) << i;
        EXPECT_NEAR(fake.maps.lookups[i].lon, expected[i].lon, 1e-12) << i;
    }
    // Answers out of order: the later points first.
    auto held = std::move(fake.maps.held);
    // A moved-from vector has no promised contents. Clearing it gives the next held step, the
    // image download, an empty list to land in.
    fake.maps.held.clear();
    // Testing before decrementing lets an unsigned index run down to 0 without wrapping. The fifth
    // offset therefore answers before the third, and the choice has to wait for the nearer one.
    for (size_t i = held.size(); i-- > 0;) held[i].second();
    fake.maps.release();  // the picture's image
    ASSERT_EQ(fake.maps.images.size(), 1u);
    EXPECT_EQ(fake.maps.images[0].id, "third");
    EXPECT_TRUE(onlyReply().contains("look"));
}

TEST_F(PlacesTest, FailedPicturesLeaveTheirKeyOutAndFailedWritesLeaveItEmpty) {
    fake.maps.places["Mar"] = {{30, -40}, "Mar", ""};
    fake.maps.mapJPEG.reset();
    post({{"op", "place"}, {"q", "Mar"}});
    auto reply = onlyReply();
    // A map that could not be made is left out of the reply, which still arrives as a found place.
    EXPECT_FALSE(reply.contains("map"));
    EXPECT_FALSE(reply.contains("look"));  // nowhere a picture: nine lookups, then the reply
    EXPECT_EQ(fake.maps.lookups.size(), 9u);
    EXPECT_TRUE(fake.maps.images.empty());

    fake.maps.mapJPEG = "jpeg";
    fake.maps.pictures = {{.id = "p", .point = {30, -40}}};
    // A picture is found this time but its image cannot be fetched, which ends the same way as
    // finding none.
    fake.maps.streetJPEG.reset();
    post({{"op", "place"}, {"q", "Mar"}});
    reply = onlyReply();
    EXPECT_TRUE(reply.contains("map"));
    EXPECT_FALSE(reply.contains("look"));

    fake.maps.streetJPEG = "jpeg";
    images = home.path() / "file";  // a file where the folder should be
    std::ofstream(images) << "x";
    post({{"op", "place"}, {"q", "Mar"}});
    reply = onlyReply();
    // An empty string says the picture was fetched but not stored; a missing key, as above, says
    // there was none to store.
    EXPECT_EQ(reply.at("map"), "");
    EXPECT_EQ(reply.at("look"), "");
    EXPECT_FALSE(reply.contains("lookAuthor"));  // a credit for no picture
}

TEST_F(PlacesTest, RequestsInFlightAreAnsweredInAnyOrderWithTheirOwnReq) {
    fake.maps.places["A"] = {{1, 1}, "A", ""};
    fake.maps.places["B"] = {{2, 2}, "B", ""};
    fake.maps.hold = true;
    post({{"op", "place"}, {"q", "A"}, {"req", "1"}});
    post({{"op", "place"}, {"q", "B"}, {"req", "2"}});
    auto held = std::move(fake.maps.held);
    fake.maps.held.clear();
    // Only the two searches are held. With this off, everything that follows each of them runs
    // straight through.
    fake.maps.hold = false;
    held[1].second();  // B's search first: all of B runs
    // A finishes after B although it was asked first, so each request has to carry its own `req`
    // and place instead of sharing them.
    held[0].second();
    const auto all = pushes();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].at("place").at("req"), "2");
    EXPECT_EQ(all[0].at("place").at("name"), "B");
    EXPECT_EQ(all[1].at("place").at("req"), "1");
    EXPECT_EQ(all[1].at("place").at("name"), "A");
}

TEST_F(PlacesTest, WhatIsInFlightWhenPlacesGoIsCancelled) {
    fake.maps.places["A"] = {{1, 2}, "A", ""};
    fake.maps.hold = true;
    {
        Places gone{{.maps = fake.maps,
                     .window = fake.streetView,
                     .workspace = fake.workspace,
                     .push = channel,
                     .imagesFolder = [this] { return images; }}};
        // Called directly because the dispatcher's ops belong to the fixture's own `places`, which
        // outlives this block.
        gone.place("A", "1", false);
        ASSERT_EQ(fake.maps.held.size(), 1u);
        EXPECT_FALSE(fake.maps.held[0].first.cancelled());
    }
    // Leaving the block destroyed `gone`, and that cancelled the token of its waiting search.
    EXPECT_TRUE(fake.maps.held[0].first.cancelled());
    // Runs the late answer after its owner is gone: it must neither ask for a map nor push a
    // reply.
    fake.maps.release();
    EXPECT_TRUE(pushes().empty());
    EXPECT_TRUE(fake.maps.maps.empty());
}

TEST_F(PlacesTest, HandOffIsAGeoURIWithTheMapLinkWhenNoApplicationTakesIt) {
    post({{"op", "mapsOpen"}, {"lat", 40.4168}, {"lon", -3.7038}, {"title", "Plaza Mayor"}});
    post({{"op", "mapsOpen"}});
    // A latitude sent as text counts as 0, while the whole number 1 is accepted and written as
    // 1.0. The title is escaped byte by byte in UTF-8, so "é" becomes %C3%A9.
    post({{"op", "mapsOpen"}, {"lat", "40"}, {"lon", 1}, {"title", "Café & Té, 2º"}});
    using Opened = std::pair<std::string, std::string>;
    EXPECT_EQ(fake.workspace.openedWith,
              (std::vector<Opened>{
                  {"geo:40.4168,-3.7038?q=Plaza%20Mayor", "x-scheme-handler/geo"},
                  {"geo:0.0,0.0?q=", "x-scheme-handler/geo"},
                  {"geo:0.0,1.0?q=Caf%C3%A9%20%26%20T%C3%A9%2C%202%C2%BA", "x-scheme-handler/geo"},
              }));
    // As long as an application takes the geo link, the web map stays closed.
    EXPECT_TRUE(fake.workspace.opened.empty());

    // Now nothing accepts geo links, so the same request falls back to the web map, which gets the
    // coordinates but not the title.
    fake.workspace.handlers = false;
    post({{"op", "mapsOpen"}, {"lat", 40.4168}, {"lon", -3.7038}, {"title", "Plaza Mayor"}});
    EXPECT_EQ(fake.workspace.opened,
              std::vector<std::string>{"https://www.openstreetmap.org/"
                                       "?mlat=40.4168&mlon=-3.7038#map=17/40.4168/-3.7038"});
    // As many digits as are needed to read back the same double, and no fewer: this sum is not
    // quite 0.3.
    EXPECT_EQ(Places::shortestNumber(0.1 + 0.2), "0.30000000000000004");
    // Written out without an exponent.
    EXPECT_EQ(Places::shortestNumber(1e-7), "0.0000001");
    // The sign of zero and the ".0" are both kept.
    EXPECT_EQ(Places::shortestNumber(-0.0), "-0.0");
}

TEST_F(PlacesTest, StreetWindowShowsTheSequenceOrHandsOffWithoutPictures) {
    post({{"op", "lookClose"}});  // before any window: nothing
    EXPECT_FALSE(fake.streetView.visible);

    // `a` sits at the third lookup offset from (5, 5), so the search around the place finds it.
    const StreetPicture a{.id = "a", .point = {5, 5.0008}}, b{.id = "b", .point = {5, 5.0009}};
    fake.maps.pictures = {a};
    fake.maps.sequence = {b, a};
    post({{"op", "lookOpen"}, {"lat", 5}, {"lon", 5}, {"title", ""}});
    post({{"op", "lookOpen"}, {"lat", 5}, {"lon", 5}, {"title", "Sol"}});
    ASSERT_EQ(fake.streetView.shown.size(), 2u);
    // An empty title gets the default one; the second request shows that a given title is kept.
    EXPECT_EQ(fake.streetView.shown[0].title, "Ver el sitio");
    EXPECT_EQ(fake.streetView.shown[1].title, "Sol");
    // `a` was found but stands second in its sequence, after `b`, so the window opens at index 1
    // with both pictures to move through.
    EXPECT_EQ(fake.streetView.shown[1].current, 1u);
    EXPECT_EQ(fake.streetView.shown[1].pictures.size(), 2u);
    post({{"op", "lookClose"}});
    EXPECT_FALSE(fake.streetView.visible);
    EXPECT_TRUE(pushes().empty());

    // Forgets the lookups of the two requests above, so the count below belongs to the next one
    // alone.
    fake.maps.lookups.clear();
    // The only picture is near (5, 5), so all nine points come back empty and the place is handed
    // to a map application instead.
    post({{"op", "lookOpen"}, {"lat", 36.0}, {"lon", -30.0}, {"title", "Alta mar"}});
    EXPECT_EQ(fake.maps.lookups.size(), 9u);
    // Still the two earlier windows: no empty one is opened when there is nothing to show.
    EXPECT_EQ(fake.streetView.shown.size(), 2u);
    ASSERT_EQ(fake.workspace.openedWith.size(), 1u);
    EXPECT_EQ(fake.workspace.openedWith[0].first, "geo:36.0,-30.0?q=Alta%20mar");
}

}  // namespace
}  // namespace velumo
