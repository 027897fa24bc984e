/*
 * Resolves a typed place into one JSON reply through a chain of asynchronous map lookups, and
 * opens a street-level or map view for a given point. A place request tries a place search, then
 * geocoding, and the point found leads on to a map picture and a street-level picture. The
 * callbacks of one request share a Lookup, which gathers the reply until the last step pushes it.
 * Opening the street-level view uses the same nearby-picture search and falls back to the maps
 * application when nothing is found.
 */
#include "places/Places.h"

#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Url.h"

namespace velumo {

namespace bj = boost::json;

struct Places::Lookup {
    // Starts with req and grows at each step; map, look and the credit stay absent when their
    // picture does not arrive.
    bj::object reply;
    bool dark = true;
    // Set in found(), before the map and street-level steps read it.
    GeoPoint point;
};

Places::Places(Deps deps) : d_(std::move(deps)) {}

void Places::registerOps(Dispatcher& d) {
    d.addMainOp("place", [this](const bj::object& m) {
        place(readField<std::string>(m, "q", ""), readField<std::string>(m, "req", ""),
              readField<bool>(m, "dark", true));
    });
    // Captures nothing, so the handlers can hold copies that outlive this call. An absent
    // coordinate defaults to 0.
    const auto where = [](const bj::object& m) {
        return GeoPoint{readField<double>(m, "lat", 0), readField<double>(m, "lon", 0)};
    };
    d.addMainOp("lookOpen", [this, where](const bj::object& m) {
        lookOpen(readField<std::string>(m, "title", ""), where(m));
    });
    d.addMainOp("lookClose", [this](const bj::object&) { lookClose(); });
    d.addMainOp("mapsOpen", [this, where](const bj::object& m) {
        mapsOpen(readField<std::string>(m, "title", ""), where(m));
    });
}

void Places::place(const std::string& query, const std::string& req, bool dark) {
    auto request = std::make_shared<Lookup>();
    request->reply["req"] = req;
    request->dark = dark;
    inFlight_.add(d_.maps.searchPlace(query, [this, request, query](PlaceAnswer hit) {
        if (hit.place) {
            found(request, std::move(*hit.place));
            return;
        }
        // The search's unreachable flag is copied into the callback, because `hit` is gone by the
        // time geocoding answers.
        inFlight_.add(d_.maps.geocode(
            query, [this, request, searchUnreachable = hit.unreachable](PlaceAnswer address) {
                if (!address.place) {
                    // "Not found" only when a service said so; silence from both is no verdict.
                    const bool unreachable = searchUnreachable && address.unreachable;
                    // A fresh object, so a failure carries just req and error. If the search was
                    // unreachable but geocoding answered without a place, the error is kNotFound.
                    reply({{"req", request->reply.at("req")},
                           {"error", unreachable ? kUnreachable : kNotFound}});
                    return;
                }
                found(request, std::move(*address.place));
            }));
    }));
}

void Places::found(std::shared_ptr<Lookup> request, FoundPlace place) {
    request->point = place.point;
    request->reply["lat"] = place.point.lat;
    request->reply["lon"] = place.point.lon;
    // The name and the locality, without empty or repeated parts.
    std::string name = place.name;
    // "Prado" with "Madrid" gives "Prado, Madrid"; "Madrid" with "Madrid" stays "Madrid"; an empty
    // name leaves the locality alone, without a comma.
    if (!place.locality.empty() && place.locality != place.name)
        name += (name.empty() ? "" : ", ") + place.locality;
    request->reply["name"] = name;
    inFlight_.add(d_.maps.mapPicture({.centre = place.point, .dark = request->dark},
                                     [this, request](std::optional<std::string> jpeg) {
                                         // A missing map picture does not end the request: the
                                         // street-level step follows either way.
                                         if (jpeg)
                                             request->reply["map"] =
                                                 writeUnderNewName(d_.imagesFolder(), "jpg", *jpeg);
                                         pictureOfStreet(request);
                                     }));
}

void Places::pictureOfStreet(std::shared_ptr<Lookup> request) {
    firstStreetPicture(request->point, [this, request](std::optional<StreetPicture> picture) {
        if (!picture) {
            reply(request->reply);
            return;
        }
        inFlight_.add(d_.maps.streetPictureImage(
            *picture, request->point, 800, 450,
            [this, request, author = picture->author,
             licence = picture->licence](std::optional<std::string> jpeg) {
                if (jpeg) {
                    const std::string file = writeUnderNewName(d_.imagesFolder(), "jpg", *jpeg);
                    request->reply["look"] = file;
                    // The photo's credit goes wherever it is shown.
                    if (!file.empty()) {
                        request->reply["lookAuthor"] = author;
                        request->reply["lookLicence"] = licence;
                    }
                }
                // Also reached without an image, so the page still gets the place and whatever was
                // gathered before.
                reply(request->reply);
            }));
    });
}

void Places::firstStreetPicture(GeoPoint point,
                                std::function<void(std::optional<StreetPicture>)> done) {
    constexpr size_t kPoints = 1 + std::size(kStreetOffsets);
    struct Search {
        // The outer optional tells whether a point has answered, the inner one whether it had a
        // picture.
        std::vector<std::optional<std::optional<StreetPicture>>> answers{kPoints};
        std::function<void(std::optional<StreetPicture>)> done;
        bool settled = false;
    };
    auto search = std::make_shared<Search>();
    search->done = std::move(done);
    for (size_t i = 0; i < kPoints; ++i) {
        // Index 0 is the place itself, so offsets are shifted by one: for latitude 40.4168, i = 1
        // asks at 40.4174.
        const GeoPoint at = i == 0 ? point
                                   : GeoPoint{point.lat + kStreetOffsets[i - 1].lat,
                                              point.lon + kStreetOffsets[i - 1].lon};
        inFlight_.add(d_.maps.streetPicture(at, [search, i](std::optional<StreetPicture> picture) {
            search->answers[i] = std::move(picture);
            if (search->settled) return;
            // Decided once every earlier point has answered: the first with a picture wins.
            for (auto& answer : search->answers) {
                // An unanswered earlier point holds back later ones: if only point 2 has answered,
                // with a picture, it waits until 0 and 1 have come back empty.
                if (!answer) return;
                if (*answer) {
                    // The slot still counts as filled after the move below, so without this flag a
                    // later answer would call done again with a moved-from picture.
                    search->settled = true;
                    search->done(std::move(**answer));
                    return;
                }
            }
            // Reached only when all nine points have answered without a picture.
            search->settled = true;
            search->done(std::nullopt);
        }));
    }
}

void Places::lookOpen(const std::string& title, GeoPoint point) {
    firstStreetPicture(point, [this, title, point](std::optional<StreetPicture> picture) {
        if (!picture) {
            mapsOpen(title, point);
            return;
        }
        inFlight_.add(d_.maps.streetSequence(
            *picture, [this, title, id = picture->id](std::vector<StreetPicture> pictures) {
                // Stays at the first picture when the sequence does not contain the one that was
                // found.
                size_t current = 0;
                for (size_t i = 0; i < pictures.size(); ++i)
                    if (pictures[i].id == id) current = i;
                d_.window.show(title.empty() ? kDefaultTitle : title, pictures, current);
            }));
    });
}

void Places::mapsOpen(const std::string& title, GeoPoint point) {
    // The web map is opened only when the geo: link could not be handed to a default application.
    if (!d_.workspace.openWithDefaultFor(geoURI(title, point), "x-scheme-handler/geo"))
        d_.workspace.openURL(osmLink(point));
}

std::string Places::shortestNumber(double value) {
    char buf[400];  // the longest fixed form of a double fits
    // Without a precision argument, to_chars writes the fewest digits that read back exactly, and
    // fixed rules out an exponent. 40 comes out as "40" and gets its ".0" below.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, r.ec == std::errc() ? r.ptr : buf);
    if (text.empty()) return "0.0";
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string Places::geoURI(const std::string& title, GeoPoint point) {
    return "geo:" + shortestNumber(point.lat) + "," + shortestNumber(point.lon) +
           "?q=" + url::component(title);
}

std::string Places::osmLink(GeoPoint point) {
    const std::string lat = shortestNumber(point.lat), lon = shortestNumber(point.lon);
    // The coordinates appear twice: mlat and mlon place the marker, while the fragment centres the
    // view at zoom 17.
    return "https://www.openstreetmap.org/?mlat=" + lat + "&mlon=" + lon + "#map=17/" + lat + "/" +
           lon;
}

}  // namespace velumo
