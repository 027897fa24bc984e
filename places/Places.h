#pragma once
// Places for the page: a typed name or address resolved to one place with a map picture and a
// street-level picture saved in the images folder; Velumo's street-level window; the hand-off to
// the desktop's maps application. Every step runs on the main thread between the map services'
// answers; a `place` request gets exactly one push.

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bridge/PushChannel.h"
#include "platform/Maps.h"
#include "platform/Workspace.h"

namespace velumo {

class Dispatcher;

class Places {
  public:
    static constexpr const char* kNotFound = "No encuentro ese sitio en el mapa";
    static constexpr const char* kUnreachable = "No se puede conectar con el servicio de mapas";
    static constexpr const char* kDefaultTitle = "Ver el sitio";
    // Where street-level pictures are looked for after the place itself, in this order
    // (degrees of latitude, longitude).
    static constexpr GeoPoint kStreetOffsets[8] = {
        {0.0006, 0},      {-0.0006, 0},       {0, 0.0008},       {0, -0.0008},
        {0.0012, 0.0012}, {-0.0012, -0.0012}, {0.0012, -0.0012}, {-0.0012, 0.0012}};

    struct Deps {
        MapServices& maps;
        StreetViewWindow& window;
        Workspace& workspace;
        PushChannel& push;
        std::function<std::filesystem::path()> imagesFolder;
    };
    explicit Places(Deps deps);
    void registerOps(Dispatcher& dispatcher);

    void place(const std::string& query, const std::string& req, bool dark);
    void lookOpen(const std::string& title, GeoPoint point);
    void lookClose() { d_.window.hide(); }
    void mapsOpen(const std::string& title, GeoPoint point);

    // geo:LAT,LON?q=TITLE (RFC 5870), the numbers in their shortest form with a fractional digit.
    static std::string geoURI(const std::string& title, GeoPoint point);
    // The same place on openstreetmap.org, for a desktop without a maps application.
    static std::string osmLink(GeoPoint point);
    // The shortest decimal text that reads back as `value`, with at least one digit after the
    // point: 40.4168, -3.7038, 0.0.
    static std::string shortestNumber(double value);

  private:
    struct Lookup;  // one place request, through its steps
    void found(std::shared_ptr<Lookup> request, FoundPlace place);
    void pictureOfStreet(std::shared_ptr<Lookup> request);
    // The first picture found at the place, then at each offset in order; the nine lookups go
    // out together and the earliest point in that order that has a picture wins.
    void firstStreetPicture(GeoPoint point, std::function<void(std::optional<StreetPicture>)> done);
    void reply(const boost::json::object& body) { d_.push.push({{"place", body}}); }

    Deps d_;
    InFlight inFlight_;
};

}  // namespace velumo
