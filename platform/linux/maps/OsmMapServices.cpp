/*
 * Finds places, draws their maps and fetches street-level pictures through OpenStreetMap-style web
 * services. Each request first passes its callback through start(), then hops between a background
 * queue for files and images and the main thread for state and transfers. Answers read through
 * answer() and map tiles are cached on disk under the hash of their address; photos and sequences
 * are not. Searches from searchPlace share one queue, with one transfer at a time and a pause
 * after each answer, so searchOnWire_, searchTimer_, nextSearch_ and searches_ belong to the main
 * thread.
 */
#include "platform/linux/maps/OsmMapServices.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Url.h"
#include "platform/linux/maps/MapPictures.h"

namespace velumo {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counted from a file's modification time, so a new download of the same address starts it again.
constexpr auto kCacheLife = std::chrono::hours(24 * 7);
constexpr auto kSearchSpacing = 1s;
constexpr size_t kAnswerBytes = 2u << 20;
constexpr size_t kTileBytes = 2u << 20;
constexpr size_t kPictureBytes = 40u << 20;
// Half the side of the box searched for street-level pictures around a point, in degrees.
constexpr double kPictureRadius = 0.0003;
// About 330 m north and south, ten times the box above; east and west it narrows with the cosine
// of the latitude.
constexpr double kSequenceRadius = 0.003;

// Lets a configured endpoint carry parameters of its own: the query is then joined with & instead
// of ?.
std::string withQuery(const std::string& endpoint, const std::string& query) {
    return endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + query;
}

// to_chars ignores the locale, so the decimal mark is a point, and fixed notation avoids
// exponents. Seven decimals are about a centimetre; -180.0000000 takes 12 characters.
std::string number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 7);
    return std::string(buf, r.ptr);
}

// A search box around a point, as STAC writes it: west,south,east,north.
std::string boxAround(GeoPoint c, double radius) {
    return number(c.lon - radius) + "," + number(c.lat - radius) + "," + number(c.lon + radius) +
           "," + number(c.lat + radius);
}

// A whole answer of the service: no failure, 200, nothing cut.
bool whole(const HttpResponse& r) {
    return !r.failed && r.status == 200 && !r.truncated;
}

// Accepts a JSON number, or a string that is a number to its last character: "40.4" passes and
// "40.4N" does not. from_chars also reads "nan" and "inf", hence the finite check.
std::optional<double> coordinate(const bj::value* v) {
    if (!v) return std::nullopt;
    double d;
    if (v->is_double()) {
        d = v->as_double();
    } else if (v->is_int64()) {
        d = double(v->as_int64());
    } else if (v->is_string()) {
        const auto& s = v->as_string();
        const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

std::optional<GeoPoint> point(const bj::value* lat, const bj::value* lon) {
    const auto a = coordinate(lat), o = coordinate(lon);
    if (!a || !o || std::abs(*a) > 90 || std::abs(*o) > 180) return std::nullopt;
    return GeoPoint{*a, *o};
}

// A missing key and a value that is not a string both read as empty, which the readers below treat
// as absent.
std::string text(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

const bj::object* object(const bj::value* v) {
    return v ? v->if_object() : nullptr;
}

std::string firstText(const bj::object& o, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (auto t = text(o, key); !t.empty()) return t;
    return {};
}

bool webAddress(const std::string& u) {
    const auto s = url::scheme(u);
    return s && (*s == "https" || *s == "http") && url::parses(u);
}

// Gives 64 hex digits, a file name of fixed length without the slashes an address contains.
std::string sha256(std::string_view s) {
    gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                             reinterpret_cast<const guchar*>(s.data()), s.size());
    std::string out(sum);
    g_free(sum);
    return out;
}

// A fresh cached copy of the answer to `url` in `folder` (any thread).
std::optional<std::string> cached(const fs::path& folder, const std::string& url) {
    const fs::path file = folder / sha256(url);
    std::error_code ec;
    // A missing file sets ec and counts as a miss. An expired one is left in place until keep
    // writes the same address again.
    const auto written = fs::last_write_time(file, ec);
    if (ec || fs::file_time_type::clock::now() - written > kCacheLife) return std::nullopt;
    return readFile(file);
}

// No outcome is passed on: the caller already holds the body, and one that was not stored is
// downloaded again next time.
void keep(const fs::path& folder, const std::string& url, const std::string& body) {
    makePrivateFolder(folder);
    atomicWrite(folder / sha256(url), body, Access::ownerOnly);
}

}  // namespace

OsmMapServices::OsmMapServices(Options o)
    : executor_(o.executor),
      http_(o.http),
      settings_(o.settings),
      answers_(o.cacheFolder / "lugares"),
      tiles_(o.cacheFolder / "teselas"),
      userAgent_(o.userAgent) {}

OsmMapServices::~OsmMapServices() = default;

HttpRequest OsmMapServices::request(const std::string& url, size_t cap) const {
    return {
        .url = url, .timeout = 20s, .deadline = 30s, .userAgent = userAgent_, .maxBodyBytes = cap};
}

// Runs work in the background and then done on the main thread, tied to call so that cancelling it
// also cancels this step. work must not touch members: the lambdas passed here copy what they
// need, such as the folder.
template <class Work, class Done>
void OsmMapServices::afterWork(const Request& call, Work work, Done done) {
    call.cancelsAlso(runThenAnswer(executor_.background(Priority::userInitiated), executor_.main(),
                                   std::move(work), std::move(done)));
}

// Looks in the cache, then fetches at once or, with spaced, queues the fetch. done gets the body,
// or nothing when the transfer failed, was cut or was not JSON; such answers are not cached, so an
// error page does not last a week. A cached answer takes no turn in the search queue.
void OsmMapServices::answer(const Request& call, const std::string& url, bool spaced,
                            std::function<void(std::optional<std::string>)> done) {
    // The body kept when it is a whole JSON answer, off the main thread.
    auto read = [this, call, url, done](HttpResponse r) {
        afterWork(
            call,
            [folder = answers_, url, r = std::move(r)]() -> std::optional<std::string> {
                if (!whole(r) || !json::parse(r.body)) return std::nullopt;
                keep(folder, url, r.body);
                return std::move(r.body);
            },
            done);
    };
    afterWork(
        call, [folder = answers_, url] { return cached(folder, url); },
        [this, call, url, spaced, done, read](std::optional<std::string> hit) {
            if (hit) return done(std::move(hit));
            if (!spaced) {
                call.cancelsAlso(http_.get(request(url, kAnswerBytes), read));
                return;
            }
            // The transfer is the service's, not the caller's: a search given up on still
            // holds its turn until it is answered, since it is on the wire.
            searches_.push_back(
                {call, [this, call, url, read] {
                     inFlight_.add(
                         http_.get(request(url, kAnswerBytes), [this, call, read](HttpResponse r) {
                             // The order matters: sendNextSearch reads both the flag and the time,
                             // and the queue must move on even when this caller has cancelled and
                             // its answer is dropped.
                             searchOnWire_ = false;
                             nextSearch_ = executor_.clock().now() + kSearchSpacing;
                             sendNextSearch();
                             if (!call.cancelled()) read(std::move(r));
                         }));
                 }});
            sendNextSearch();
        });
}

void OsmMapServices::sendNextSearch() {
    while (!searches_.empty() && searches_.front().call.cancelled()) searches_.pop_front();
    // A transfer or a timer already pending is enough, as each calls back here when it ends.
    if (searchOnWire_ || searchTimer_ || searches_.empty()) return;
    const SteadyTime now = executor_.clock().now();
    // An answer at 10.0 s sets nextSearch_ to 11.0, so a search queued at 10.4 waits 0.6 s. The
    // timer comes back through the whole function because queued searches may have been cancelled
    // meanwhile.
    if (now < nextSearch_) {
        searchTimer_ = true;
        inFlight_.add(executor_.main().postAfter(nextSearch_ - now, [this] {
            searchTimer_ = false;
            sendNextSearch();
        }));
        return;
    }
    // Moved out before the pop, which destroys the entry. The flag is raised before send() so that
    // the answer's callback cannot clear it first.
    const auto send = std::move(searches_.front().send);
    searches_.pop_front();
    searchOnWire_ = true;
    send();
}

// Replaces the caller's done with one that answers on the main thread for this call. It works
// through the reference, so it has to run before any lambda copies done.
template <class T>
Request OsmMapServices::start(std::function<void(T)>& done) {
    Request call = inFlight_.add(Request::start());
    done = answerOnMain(executor_.main(), call, std::move(done));
    return call;
}

// An empty setting counts as unset. With "" as the fallback, an empty result tells mapPicture that
// no dark tiles are configured.
std::string OsmMapServices::endpoint(const char* key, const char* fallback) const {
    auto set = settings_.string(key);
    return set && !set->empty() ? *set : fallback;
}

// Reads the first element of the array. A valid answer without a place gives nothing, which
// searchPlace reports apart from an unreachable service. The pointers lead into v, which has to
// live until the result is built.
std::optional<FoundPlace> OsmMapServices::readNominatim(std::string_view body) {
    const auto v = json::parse(body);
    const auto* list = v ? v->if_array() : nullptr;
    const auto* first = list && !list->empty() ? (*list)[0].if_object() : nullptr;
    if (!first) return std::nullopt;
    const auto at = point(first->if_contains("lat"), first->if_contains("lon"));
    if (!at) return std::nullopt;
    FoundPlace found{.point = *at, .name = text(*first, "name")};
    const auto* address = object(first->if_contains("address"));
    if (found.name.empty() && address) {  // an address: its road and house number
        found.name = text(*address, "road");
        // A number without a road is ignored, and the name then falls through to the display name.
        if (auto n = text(*address, "house_number"); !n.empty() && !found.name.empty())
            found.name += " " + n;
    }
    if (found.name.empty()) {  // else the first part of its display name
        const std::string display = text(*first, "display_name");
        // "Gran Vía, Madrid, España" gives "Gran Vía"; without a comma, find returns npos and
        // substr keeps the whole text.
        found.name = display.substr(0, display.find(','));
    }
    if (address) found.locality = firstText(*address, {"city", "town", "village"});
    return found;
}

std::optional<FoundPlace> OsmMapServices::readPhoton(std::string_view body) {
    const auto v = json::parse(body);
    const auto* root = v ? v->if_object() : nullptr;
    const auto* features =
        root && root->if_contains("features") ? root->at("features").if_array() : nullptr;
    const auto* first = features && !features->empty() ? (*features)[0].if_object() : nullptr;
    if (!first) return std::nullopt;
    const auto* geometry = object(first->if_contains("geometry"));
    const auto* coords = geometry && geometry->if_contains("coordinates")
                             ? geometry->at("coordinates").if_array()
                             : nullptr;
    if (!coords || coords->size() < 2) return std::nullopt;
    // GeoJSON puts longitude first, so [-3.7, 40.4] is latitude 40.4 and longitude −3.7, and the
    // elements are swapped for point(). A feature without properties still gives this position,
    // with an empty name.
    const auto at = point(&(*coords)[1], &(*coords)[0]);
    if (!at) return std::nullopt;
    FoundPlace found{.point = *at};
    if (const auto* p = object(first->if_contains("properties"))) {
        found.name = text(*p, "name");
        if (found.name.empty()) {
            found.name = text(*p, "street");
            if (auto n = text(*p, "housenumber"); !n.empty() && !found.name.empty())
                found.name += " " + n;
        }
        found.locality = firstText(*p, {"city", "town", "village"});
    }
    return found;
}

// Skips an item that lacks an id, a valid position, properties, assets or a usable image address,
// and keeps the others in the service's order.
std::vector<StreetPicture> OsmMapServices::readPictures(std::string_view body) {
    std::vector<StreetPicture> out;
    const auto v = json::parse(body);
    const auto* root = v ? v->if_object() : nullptr;
    const auto* features =
        root && root->if_contains("features") ? root->at("features").if_array() : nullptr;
    if (!features) return out;
    for (const auto& f : *features) {
        const auto* item = f.if_object();
        if (!item) continue;
        StreetPicture p{.id = text(*item, "id"), .sequence = text(*item, "collection")};
        const auto* geometry = object(item->if_contains("geometry"));
        const auto* coords = geometry && geometry->if_contains("coordinates")
                                 ? geometry->at("coordinates").if_array()
                                 : nullptr;
        const auto at =
            coords && coords->size() >= 2 ? point(&(*coords)[1], &(*coords)[0]) : std::nullopt;
        const auto* props = object(item->if_contains("properties"));
        const auto* assets = object(item->if_contains("assets"));
        if (p.id.empty() || !at || !props || !assets) continue;
        p.point = *at;
        // A missing azimuth reads as 0, which is north.
        p.heading = coordinate(props->if_contains("view:azimuth")).value_or(0);
        if (const auto* inner = object(props->if_contains("pers:interior_orientation")))
            p.panorama = coordinate(inner->if_contains("field_of_view")).value_or(0) >= 359;
        p.licence = firstText(*props, {"license", "geovisio:license"});
        p.taken = text(*props, "datetime");
        p.author = text(*props, "geovisio:producer");
        // A named provider replaces the producer read above; the first one with a name wins.
        if (const auto* providers = item->if_contains("providers");
            providers && providers->is_array())
            for (const auto& provider : providers->as_array())
                if (const auto* o = provider.if_object(); o && !text(*o, "name").empty()) {
                    p.author = text(*o, "name");
                    break;
                }
        // A panorama is cut from its large version; a flat photo's standard one is large enough.
        static constexpr const char* kPanoramaFirst[] = {"hd", "sd"};
        static constexpr const char* kFlatFirst[] = {"sd", "hd"};
        // The second version is the fallback when the first is missing or has no web address; once
        // imageURL is filled, later keys leave it alone.
        for (const char* key : p.panorama ? kPanoramaFirst : kFlatFirst)
            if (const auto* asset = object(assets->if_contains(key)); asset && p.imageURL.empty())
                if (auto href = text(*asset, "href"); webAddress(href)) p.imageURL = href;
        if (!p.imageURL.empty()) out.push_back(std::move(p));
    }
    return out;
}

// Takes its turn in the spaced queue. An empty query is answered without a request. A missing body
// means unreachable, while a body without a place gives an answer whose place is empty.
Request OsmMapServices::searchPlace(const std::string& query,
                                    std::function<void(PlaceAnswer)> done) {
    Request call = start(done);
    if (query.empty()) {
        done({});
        return call;
    }
    const std::string u =
        withQuery(endpoint(kSearchKey, kSearchDefault),
                  "q=" + url::component(query) +
                      "&format=jsonv2&limit=1&addressdetails=1&accept-language=es");
    answer(call, u, true, [done](std::optional<std::string> body) {
        done(body ? PlaceAnswer{.place = readNominatim(*body)} : PlaceAnswer{.unreachable = true});
    });
    return call;
}

// Works as searchPlace does, but with its own endpoint and reader and without the queue, so
// several can be in flight at once.
Request OsmMapServices::geocode(const std::string& query, std::function<void(PlaceAnswer)> done) {
    Request call = start(done);
    if (query.empty()) {
        done({});
        return call;
    }
    const std::string u = withQuery(endpoint(kGeocoderKey, kGeocoderDefault),
                                    "q=" + url::component(query) + "&limit=1");
    answer(call, u, false, [done](std::optional<std::string> body) {
        done(body ? PlaceAnswer{.place = readPhoton(*body)} : PlaceAnswer{.unreachable = true});
    });
    return call;
}

Request OsmMapServices::mapPicture(const MapPictureSpec& spec,
                                   std::function<void(std::optional<std::string>)> done) {
    Request call = start(done);
    const std::string dark = endpoint(kDarkTilesKey, "");
    // Light tiles are recoloured only when a dark map is wanted and no dark tile address is set.
    const bool darken = spec.dark && dark.empty();
    const std::string pattern =
        spec.dark && !dark.empty() ? dark : endpoint(kTilesKey, kTilesDefault);
    const auto grid = mappictures::gridFor(spec);
    using Tiles = std::map<std::pair<int, int>, std::string>;
    // Keys keep the unwrapped column, so a wide picture can name a tile more than once: at zoom 0,
    // centred on longitude 0, 400 pixels need columns −1, 0 and 1, all with the address of column
    // 0.
    std::vector<std::pair<std::pair<int, int>, std::string>> wanted;
    for (int row = grid.firstRow; row <= grid.lastRow; ++row)
        for (int col = grid.firstColumn; col <= grid.lastColumn; ++col)
            wanted.push_back({{col, row}, mappictures::tileURL(pattern, grid.zoom, col, row)});
    // Cached tiles are read off the main thread, the missing ones fetched in parallel, and the
    // picture composed (and the new tiles kept) off the main thread again.
    afterWork(
        call,
        [folder = tiles_, wanted] {
            Tiles hits;
            for (const auto& [at, u] : wanted)
                if (auto hit = cached(folder, u)) hits[at] = std::move(*hit);
            return hits;
        },
        [this, call, spec, grid, darken, wanted, done](Tiles hits) {
            // Shared by the tile callbacks and, once waiting reaches 0, by the background
            // composition. No lock guards it, so the callbacks have to come on one thread and
            // leave it alone after the last.
            struct Gather {
                Tiles tiles, fetched;
                std::map<std::pair<int, int>, std::string> urls;
                size_t waiting = 0;
            };
            auto gather = std::make_shared<Gather>();
            gather->tiles = std::move(hits);
            auto compose = [this, call, gather, spec, grid, darken, done] {
                afterWork(
                    call,
                    [folder = tiles_, gather, spec, grid, darken] {
                        for (const auto& [at, bytes] : gather->fetched)
                            keep(folder, gather->urls.at(at), bytes);
                        return mappictures::composeMap(spec, grid, gather->tiles, darken);
                    },
                    done);
            };
            for (const auto& [at, u] : wanted)
                if (!gather->tiles.contains(at)) gather->urls[at] = u;
            // Set in full before the first request, so that an early answer cannot bring it to 0
            // while others are still to be sent.
            gather->waiting = gather->urls.size();
            if (gather->waiting == 0) return compose();
            for (const auto& [at, u] : gather->urls)
                call.cancelsAlso(
                    http_.get(request(u, kTileBytes), [gather, at, compose](HttpResponse r) {
                        // A failed tile still counts down below and leaves a gap in the map. The
                        // content type keeps an HTML page from being cached as a tile.
                        if (whole(r) && r.contentType.starts_with("image/")) {
                            // Copied here and moved on the next line; the other way round, tiles
                            // would get an emptied body.
                            gather->tiles[at] = r.body;
                            gather->fetched[at] = std::move(r.body);
                        }
                        if (--gather->waiting == 0) compose();
                    }));
        });
    return call;
}

// The box reaches about 33 m north and south. No picture and a failed service both answer with
// nothing. "/search" is appended to the endpoint, so the setting has to be a base address without
// a query.
Request OsmMapServices::streetPicture(GeoPoint near,
                                      std::function<void(std::optional<StreetPicture>)> done) {
    Request call = start(done);
    const std::string u = withQuery(endpoint(kPicturesKey, kPicturesDefault) + "/search",
                                    "bbox=" + boxAround(near, kPictureRadius) + "&limit=1");
    answer(call, u, false, [done](std::optional<std::string> body) {
        auto pictures = body ? readPictures(*body) : std::vector<StreetPicture>{};
        done(pictures.empty() ? std::nullopt : std::optional(std::move(pictures.front())));
    });
    return call;
}

Request OsmMapServices::streetPictureImage(const StreetPicture& picture, GeoPoint toward, int width,
                                           int height,
                                           std::function<void(std::optional<std::string>)> done) {
    Request call = start(done);
    // Taken at the place itself (closer than a few metres), the camera's own heading is kept.
    constexpr double kSamePoint = 0.00003;
    // The limit is about 3.3 m of latitude; so close to the camera, the bearing would swing with
    // tiny errors in either position.
    const bool there = std::abs(toward.lat - picture.point.lat) < kSamePoint &&
                       std::abs(toward.lon - picture.point.lon) < kSamePoint;
    // With the camera at heading 350 and the place at bearing 10, turn is 20, to the right of the
    // picture's middle. streetFrame ignores it for a flat photo.
    const double turn = there ? 0
                              : mappictures::turnBetween(
                                    picture.heading, mappictures::bearing(picture.point, toward));
    call.cancelsAlso(http_.get(
        request(picture.imageURL, kPictureBytes),
        [this, call, panorama = picture.panorama, turn, width, height, done](HttpResponse r) {
            if (!whole(r)) return done(std::nullopt);
            afterWork(
                call,
                [body = std::move(r.body), panorama, width, height, turn] {
                    return mappictures::streetFrame(body, panorama, width, height, turn);
                },
                done);
        }));
    return call;
}

// The starting picture is in the list in every case: alone when it has no sequence or the service
// fails, and added when the answer, limited to 100, left it out. Pictures without a time sort
// first, since their text is empty, and equal times keep the service's order.
Request OsmMapServices::streetSequence(const StreetPicture& picture,
                                       std::function<void(std::vector<StreetPicture>)> done) {
    Request call = start(done);
    if (picture.sequence.empty()) {
        done({picture});
        return call;
    }
    const std::string u = withQuery(endpoint(kPicturesKey, kPicturesDefault) + "/search",
                                    "collections=" + url::component(picture.sequence) + "&bbox=" +
                                        boxAround(picture.point, kSequenceRadius) + "&limit=100");
    call.cancelsAlso(http_.get(request(u, kAnswerBytes), [this, call, picture,
                                                          done](HttpResponse r) {
        afterWork(
            call,
            [picture, r = std::move(r)] {
                std::vector<StreetPicture> pictures;
                if (whole(r))
                    for (auto& p : readPictures(r.body))
                        if (p.sequence == picture.sequence) pictures.push_back(std::move(p));
                if (std::none_of(pictures.begin(), pictures.end(),
                                 [&](const StreetPicture& p) { return p.id == picture.id; }))
                    pictures.push_back(picture);
                // In the order they were taken; ISO 8601 times sort as text.
                std::stable_sort(pictures.begin(), pictures.end(),
                                 [](const auto& a, const auto& b) { return a.taken < b.taken; });
                return pictures;
            },
            done);
    }));
    return call;
}

}  // namespace velumo
