#pragma once
// Map services on open map data: finding a place by text, a map picture of its surroundings and
// street-level pictures near it. Called on the main thread; every `done` runs on the main thread,
// after the call has returned. Each call returns a request that, cancelled, drops its answer and
// stops its downloads.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Executor.h"

namespace velumo {

struct GeoPoint {
    double lat = 0, lon = 0;
};

// A place a search found: where it is, its own name and its locality (city, town or village);
// either text may be empty.
struct FoundPlace {
    GeoPoint point;
    std::string name = {};
    std::string locality = {};
};

// One street-level picture of a picture service.
struct StreetPicture {
    std::string id;
    std::string sequence = {};  // the sequence (a capture trip) it belongs to
    std::string imageURL = {};  // the picture itself, large
    GeoPoint point = {};
    double heading = 0;     // degrees from north the camera faced
    bool panorama = false;  // a 360° picture in equirectangular form
    std::string author = {};
    std::string licence = {};
    std::string taken = {};  // when, as the service writes it (ISO 8601)
};

// What a search service gave: the place it found, or none. `unreachable` says that no answer
// came at all (no connection, a failed transfer, an answer that is not one), so that "nothing
// found" is only said when a service said so.
struct PlaceAnswer {
    std::optional<FoundPlace> place = {};
    bool unreachable = false;
};

struct MapPictureSpec {
    GeoPoint centre;
    double spanMeters = 650;  // north-south and east-west, all of it visible
    int width = 640, height = 360;
    bool dark = false;
};

class MapServices {
  public:
    virtual ~MapServices() = default;
    // The natural-language search: its first result, none when nothing matched.
    virtual Request searchPlace(const std::string& query,
                                std::function<void(PlaceAnswer)> done) = 0;
    // The fall-back geocoder, independent of the search.
    virtual Request geocode(const std::string& query, std::function<void(PlaceAnswer)> done) = 0;
    // The map picture as JPEG, nullopt when it could not be made.
    virtual Request mapPicture(const MapPictureSpec& spec,
                               std::function<void(std::optional<std::string>)> done) = 0;
    // A street-level picture taken within a few tens of metres of `near`, nullopt when none.
    virtual Request streetPicture(GeoPoint near,
                                  std::function<void(std::optional<StreetPicture>)> done) = 0;
    // The picture scaled and cropped to width × height, as JPEG; a panorama gives the part that
    // faces `toward` from where it was taken (its heading when taken there). Nullopt when it
    // could not be fetched or decoded.
    virtual Request streetPictureImage(const StreetPicture& picture, GeoPoint toward, int width,
                                       int height,
                                       std::function<void(std::optional<std::string>)> done) = 0;
    // The pictures of its sequence around it, in order, the picture itself among them; the
    // picture alone when the sequence cannot be read.
    virtual Request streetSequence(const StreetPicture& picture,
                                   std::function<void(std::vector<StreetPicture>)> done) = 0;
};

// Velumo's own window for street-level pictures: created on first use, hidden on close. Main
// thread only.
class StreetViewWindow {
  public:
    virtual ~StreetViewWindow() = default;
    // Shows `pictures` with `current` in front, titled `title`: the window at 980 × 620, centred
    // and brought forward, also when it was already visible.
    virtual void show(const std::string& title, const std::vector<StreetPicture>& pictures,
                      size_t current) = 0;
    // Hides it; nothing when it was never shown.
    virtual void hide() = 0;
};

}  // namespace velumo
