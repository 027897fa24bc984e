#pragma once
// Map services on OpenStreetMap data over HTTP: place search with Nominatim, the fall-back
// geocoder with Photon, map pictures from an XYZ raster tile endpoint and street-level pictures
// from Panoramax (its STAC search API). Each endpoint is a setting with the public service as
// default. The public services' usage policies are kept: an identifying User-Agent, at most one
// request per second to the search service (one at a time, the next sent a second after the
// previous one was answered, so the pace holds on the wire), search answers, street-level
// lookups and tiles cached on disk for a week. Answers are read, pictures decoded and composed, and
// the cache read and written on the background queue; every answer comes back on the main thread.

#include <deque>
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

    Request searchPlace(const std::string& query, std::function<void(PlaceAnswer)> done) override;
    Request geocode(const std::string& query, std::function<void(PlaceAnswer)> done) override;
    Request mapPicture(const MapPictureSpec& spec,
                       std::function<void(std::optional<std::string>)> done) override;
    Request streetPicture(GeoPoint near,
                          std::function<void(std::optional<StreetPicture>)> done) override;
    Request streetPictureImage(const StreetPicture& picture, GeoPoint toward, int width, int height,
                               std::function<void(std::optional<std::string>)> done) override;
    Request streetSequence(const StreetPicture& picture,
                           std::function<void(std::vector<StreetPicture>)> done) override;

    // The readers of the services' answers, nullopt for anything that is not a valid result.
    static std::optional<FoundPlace> readNominatim(std::string_view body);
    static std::optional<FoundPlace> readPhoton(std::string_view body);
    static std::vector<StreetPicture> readPictures(std::string_view body);

  private:
    std::string endpoint(const char* key, const char* fallback) const;
    HttpRequest request(const std::string& url, size_t cap) const;
    // A call's handle, kept until it is over, and `done` made to answer it on the main thread.
    template <class T>
    Request start(std::function<void(T)>& done);
    // `work` on the background queue, then `done` on the main thread, cancelled with `call`.
    template <class Work, class Done>
    void afterWork(const Request& call, Work work, Done done);
    // GET of a JSON answer, from the cache when it is there; `body` is nullopt when no valid
    // answer came. The search service's requests (`spaced`) wait for their turn.
    void answer(const Request& call, const std::string& url, bool spaced,
                std::function<void(std::optional<std::string>)> done);
    // Sends the next waiting search when none is on the wire and its second has come.
    void sendNextSearch();

    Executor& executor_;
    HttpClient& http_;
    Settings& settings_;
    const std::filesystem::path answers_, tiles_;
    const std::string userAgent_;
    struct WaitingSearch {
        Request call;
        std::function<void()> send;
    };
    std::deque<WaitingSearch> searches_;
    bool searchOnWire_ = false, searchTimer_ = false;
    SteadyTime nextSearch_{};  // the earliest the next search may be sent
    InFlight inFlight_;
};

}  // namespace velumo
