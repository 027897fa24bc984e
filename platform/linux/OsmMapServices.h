#pragma once
// Map services on OpenStreetMap data over HTTP: place search with Nominatim, the fall-back
// geocoder with Photon, map pictures from an XYZ raster tile endpoint and street-level pictures
// from Panoramax (its STAC search API). Each endpoint is a setting with the public service as
// default. The public services' usage policies are kept: an identifying User-Agent, at most one
// request per second to the search service (queued), search answers and tiles cached on disk
// for a week. Downloads run on the HTTP client's threads, decoding and composing on the
// background queue; every answer comes back on the main thread.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Executor.h"
#include "platform/Http.h"
#include "platform/Maps.h"
#include "platform/Settings.h"

namespace velumo {

class OsmMapServices final : public MapServices {
  public:
    // Setting keys, and the public services used when they are not set.
    static constexpr const char* kSearchKey = "mapSearchEndpoint";
    static constexpr const char* kSearchDefault = "https://nominatim.openstreetmap.org/search";
    static constexpr const char* kGeocoderKey = "mapGeocoderEndpoint";
    static constexpr const char* kGeocoderDefault = "https://photon.komoot.io/api/";
    static constexpr const char* kTilesKey = "mapTilesEndpoint";
    static constexpr const char* kTilesDefault = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    // Empty (the default): the light tiles darkened.
    static constexpr const char* kDarkTilesKey = "mapDarkTilesEndpoint";
    static constexpr const char* kPicturesKey = "streetPicturesEndpoint";
    static constexpr const char* kPicturesDefault = "https://api.panoramax.xyz/api";

    struct Options {
        Executor& executor;
        HttpClient& http;
        Settings& settings;
        std::filesystem::path cacheFolder;  // …/velumo: answers in lugares/, tiles in teselas/
        std::string userAgent;              // "Velumo/<version>"
    };
    explicit OsmMapServices(Options options);
    ~OsmMapServices() override;

    void searchPlace(const std::string& query,
                     std::function<void(std::optional<FoundPlace>)> done) override;
    void geocode(const std::string& query,
                 std::function<void(std::optional<FoundPlace>)> done) override;
    void mapPicture(const MapPictureSpec& spec,
                    std::function<void(std::optional<std::string>)> done) override;
    void streetPicture(GeoPoint near,
                       std::function<void(std::optional<StreetPicture>)> done) override;
    void streetPictureImage(const StreetPicture& picture, int width, int height,
                            std::function<void(std::optional<std::string>)> done) override;
    void streetSequence(const StreetPicture& picture,
                        std::function<void(std::vector<StreetPicture>)> done) override;

    // The readers of the services' answers, nullopt for anything that is not a valid result.
    static std::optional<FoundPlace> readNominatim(std::string_view body);
    static std::optional<FoundPlace> readPhoton(std::string_view body);
    static std::vector<StreetPicture> readPictures(std::string_view body);

    struct Inner;

  private:
    std::string endpoint(const char* key, const char* fallback) const;
    std::shared_ptr<Inner> inner_;
    Settings& settings_;
};

}  // namespace velumo
