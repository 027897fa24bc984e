#pragma once
// The pictures of places, made from downloaded bytes: a map composed from raster tiles, and a
// street-level photo cropped to a frame; both as JPEG. Pure functions, safe on any thread. Every
// image is decoded with a cap on its pixels, so hostile bytes cost bounded memory.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Maps.h"
#include "platform/linux/base/GObjectPtr.h"

namespace velumo::mappictures {

constexpr int kTileSize = 256;
constexpr int kMaxZoom = 19;
// Larger images are refused before their pixels are allocated.
constexpr long long kMaxPixels = 50'000'000;

// The tiles a map picture needs: zoom, the picture's top-left corner in world pixels at that zoom
// and the range of tile columns and rows that cover it.
struct TileGrid {
    int zoom = 0;
    double left = 0, top = 0;
    int firstColumn = 0, lastColumn = 0, firstRow = 0, lastRow = 0;
};

// The highest zoom at which `spanMeters` fits the picture both ways, centred on the place.
TileGrid gridFor(const MapPictureSpec& spec);

// A tile's address in the endpoint's template ("https://…/{z}/{x}/{y}.png"); columns wrap around
// the world.
std::string tileURL(std::string_view pattern, int zoom, int column, int row);

// The decoded image (its EXIF orientation applied), or null: not an image, or over kMaxPixels.
// Images wider than `maxWidth` are scaled down while decoding.
GObjectPtr<GdkPixbuf> decode(std::string_view bytes, int maxWidth = 16384);

// The map: tiles keyed by (column, row) as downloaded, missing or broken ones left blank; a
// marker at the centre, the attribution in a corner; `darken` turns light tiles into a dark map.
// Nothing when not one tile could be drawn.
std::optional<std::string> composeMap(const MapPictureSpec& spec, const TileGrid& grid,
                                      const std::map<std::pair<int, int>, std::string>& tiles,
                                      bool darken);

// The compass direction from `from` to `to` (the initial great-circle bearing), in degrees
// clockwise from north, in [0, 360).
double bearing(GeoPoint from, GeoPoint to);

// The turn from facing `heading` to facing `facing` (both degrees from north), clockwise
// positive, in (-180, 180].
double turnBetween(double heading, double facing);

// The column of a panorama `width` pixels wide that faces `turn` degrees clockwise of its middle
// (an equirectangular picture turns clockwise from left to right), in [0, width).
double panoramaColumn(double width, double turn);

// The photo scaled and cropped to fill width × height; a panorama gives the part about 100°
// across that faces `turn` degrees clockwise of its middle (its middle faces the camera's
// heading), wrapping around its seam.
std::optional<std::string> streetFrame(std::string_view bytes, bool panorama, int width, int height,
                                       double turn = 0);

std::optional<std::string> encodeJPEG(GdkPixbuf* image, int quality = 86);

}  // namespace velumo::mappictures
