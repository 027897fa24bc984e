/*
 * Turns downloaded bytes into JPEGs: raster tiles become a map with a marker and attribution, and
 * a street photo becomes a frame that may wrap round a panorama's seam. For a map, gridFor picks
 * the zoom and tile range, tileURL names each tile, and composeMap must get that same grid, since
 * it places tiles relative to the grid's corner. Downloaded images pass through decode and both
 * results leave through encodeJPEG. The functions share no state; bearing and turnBetween supply
 * the angle that streetFrame takes.
 */
#include "platform/linux/maps/MapPictures.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velumo::mappictures {

namespace {

constexpr double kEarthCircumference = 40075016.686;  // metres at the equator
constexpr double kMaxLatitude = 85.0511287798;        // the Web Mercator square's edge

double worldSize(int zoom) {
    return kTileSize * std::ldexp(1.0, zoom);
}

double worldX(double lon, int zoom) {
    return (lon + 180.0) / 360.0 * worldSize(zoom);
}

double worldY(double lat, int zoom) {
    // The clamp keeps the tangent and 1/cos finite at the poles. The result grows southwards: the
    // northern edge is 0 and the equator half the world's size.
    const double phi = std::clamp(lat, -kMaxLatitude, kMaxLatitude) * M_PI / 180.0;
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * worldSize(zoom);
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The pixbuf as a cairo surface (premultiplied ARGB).
Surface toSurface(GdkPixbuf* image) {
    const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    cairo_surface_flush(surface.get());
    unsigned char* out = cairo_image_surface_get_data(surface.get());
    const int outStride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
        const guchar* in = pixels + size_t(y) * stride;
        auto* row = reinterpret_cast<uint32_t*>(out + size_t(y) * outStride);
        for (int x = 0; x < w; ++x, in += channels) {
            // A pixbuf without alpha counts as opaque. Cairo wants colours already multiplied by
            // alpha, here with rounding: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            const uint32_t a = channels == 4 ? in[3] : 255;
            const auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = a << 24 | pre(in[0]) << 16 | pre(in[1]) << 8 | pre(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// An opaque surface as an RGB pixbuf.
GObjectPtr<GdkPixbuf> toPixbuf(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface),
              h = cairo_image_surface_get_height(surface);
    GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
    if (!image) return image;
    const unsigned char* in = cairo_image_surface_get_data(surface);
    const int inStride = cairo_image_surface_get_stride(surface);
    guchar* out = gdk_pixbuf_get_pixels(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(in + size_t(y) * inStride);
        guchar* o = out + size_t(y) * stride;
        for (int x = 0; x < w; ++x, o += 3) {
            // Alpha is dropped without dividing the colours by it, which is exact only at alpha
            // 255; composeMap's opaque background provides that.
            o[0] = row[x] >> 16 & 255;
            o[1] = row[x] >> 8 & 255;
            o[2] = row[x] & 255;
        }
    }
    return image;
}

// Light tiles made dark: inverted, hue turned back half a circle (so water stays blue and parks
// green), a little dimmed.
void darkenInPlace(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int w = cairo_image_surface_get_width(surface),
              h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Each row sums to 1, so greys stay grey: white inverts to 0 and ends black, while black
    // inverts to 255 and ends at 0.85 · 255, cut to 216.
    constexpr double m[3][3] = {
        {-0.574, 1.430, 0.144}, {0.426, 0.430, 0.144}, {0.426, 1.430, -0.856}};
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const double in[3] = {255.0 - (row[x] >> 16 & 255), 255.0 - (row[x] >> 8 & 255),
                                  255.0 - (row[x] & 255)};
            uint32_t out[3];
            for (int c = 0; c < 3; ++c) {
                const double v = 0.85 * (m[c][0] * in[0] + m[c][1] * in[1] + m[c][2] * in[2]);
                // The negative weights push saturated colours out of range: cyan inverts to (255,
                // 0, 0), whose red comes out near −124 and is held at 0.
                out[c] = uint32_t(std::clamp(v, 0.0, 255.0));
            }
            row[x] = 0xff000000u | out[0] << 16 | out[1] << 8 | out[2];
        }
    }
    cairo_surface_mark_dirty(surface);
}

void drawMarker(cairo_t* cr, double x, double y) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y + 1.5, 10, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    cairo_fill(cr);
    cairo_arc(cr, x, y, 9, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.85, 0.16, 0.16);
    // The path is kept so that the white outline follows the same circle; at width 3 it covers
    // radii 7.5 to 10.5.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_stroke(cr);
}

void drawAttribution(cairo_t* cr, int width, int height, bool dark) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr),
                                                                   g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string("Sans 9"), pango_font_description_free);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), "© colaboradores de OpenStreetMap", -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout.get(), &tw, &th);
    const double pad = 4, x = width - tw - 2 * pad, y = height - th - 2 * pad;
    cairo_rectangle(cr, x, y, tw + 2 * pad, th + 2 * pad);
    if (dark)
        cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    else
        cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
    cairo_fill(cr);
    cairo_move_to(cr, x + pad, y + pad);
    if (dark)
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    else
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    pango_cairo_show_layout(cr, layout.get());
}

}  // namespace

// Rounding the zoom down makes the picture show at least the span, unless even zoom 0 is too
// close. At the equator, 1000 m in a 400 × 300 picture gives fit ≈ 46963, log2 ≈ 15.5 and so zoom
// 15, where 300 pixels span about 1433 m; zoom 16 would show 717 m.
TileGrid gridFor(const MapPictureSpec& spec) {
    const double lat = std::clamp(spec.centre.lat, -kMaxLatitude, kMaxLatitude);
    const double shortest = std::max(1, std::min(spec.width, spec.height));
    // Metres per pixel at zoom z: circumference · cos(lat) / (256 · 2^z); the span must fit.
    const double fit = kEarthCircumference * std::cos(lat * M_PI / 180.0) * shortest /
                       (kTileSize * std::max(spec.spanMeters, 1.0));
    TileGrid g;
    g.zoom = std::clamp(int(std::floor(std::log2(std::max(fit, 1.0)))), 0, kMaxZoom);
    g.left = worldX(spec.centre.lon, g.zoom) - spec.width / 2.0;
    g.top = worldY(lat, g.zoom) - spec.height / 2.0;
    // left can be negative near the 180° meridian, so floor is needed: −200 belongs to column −1,
    // while truncation would give 0. Columns stay unwrapped here, but rows are cut at the world's
    // edge.
    g.firstColumn = int(std::floor(g.left / kTileSize));
    g.lastColumn = int(std::floor((g.left + spec.width - 1) / kTileSize));
    g.firstRow = std::max(0, int(std::floor(g.top / kTileSize)));
    g.lastRow = std::min((1 << g.zoom) - 1, int(std::floor((g.top + spec.height - 1) / kTileSize)));
    return g;
}

std::string tileURL(std::string_view pattern, int zoom, int column, int row) {
    const int n = 1 << zoom;
    // C++'s % keeps the sign, hence the second step: at zoom 2, n is 4 and column −1 gives −1 + 4
    // = 3, while column 5 gives 1. The row is used as given, so it must already lie in 0 to n − 1.
    const int x = ((column % n) + n) % n;
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.substr(i, 3) == "{z}") {
            out += std::to_string(zoom), i += 2;
        } else if (pattern.substr(i, 3) == "{x}") {
            out += std::to_string(x), i += 2;
        } else if (pattern.substr(i, 3) == "{y}") {
            out += std::to_string(row), i += 2;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Feeds a GdkPixbufLoader, whose size-prepared signal comes once the dimensions are known, in time
// to refuse or shrink the image. maxWidth limits the stored width: the orientation is applied
// afterwards, so a photo turned a quarter can come out wider.
GObjectPtr<GdkPixbuf> decode(std::string_view bytes, int maxWidth) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const auto sizePrepared = +[](GdkPixbufLoader* l, int w, int h, gpointer data) {
        const int limit = *static_cast<int*>(data);
        if (w <= 0 || h <= 0 || (long long)w * h > kMaxPixels) {
            gdk_pixbuf_loader_set_size(l, 0, 0);  // the loaders stop before allocating
        } else if (w > limit) {
            gdk_pixbuf_loader_set_size(l, limit, std::max(1, int((long long)h * limit / w)));
        }
    };
    // The handler gets the address of a parameter, so the loader has to finish before this
    // function returns; closing it below sees to that.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &maxWidth);
    bool ok = true;
    constexpr size_t kPiece = 1 << 16;
    for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
        const auto piece = bytes.substr(at, kPiece);
        ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(piece.data()),
                                     piece.size(), nullptr);
    }
    // close stands first in the expression so that it runs even after a failed write; a loader has
    // to be closed before it is released.
    ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
    GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!image) return {};
    // The loader owns image; this call returns a reference of its own, which outlives the loader.
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_apply_embedded_orientation(image));
}

// Tile keys are the grid's unwrapped columns and rows, so column −1 with grid.left −200 lands at x
// = −256 + 200 = −56 and shows its right 200 pixels. Tiles of other sizes are scaled to 256.
std::optional<std::string> composeMap(const MapPictureSpec& spec, const TileGrid& grid,
                                      const std::map<std::pair<int, int>, std::string>& tiles,
                                      bool darken) {
    if (spec.width <= 0 || spec.height <= 0 || spec.width > 4096 || spec.height > 4096)
        return std::nullopt;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec.width, spec.height),
                    cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), 0.93, 0.92, 0.89);  // land where a tile is missing
    cairo_paint(cr.get());
    int drawn = 0;
    for (const auto& [at, bytes] : tiles) {
        const auto image = decode(bytes, kTileSize * 2);
        if (!image) continue;
        ++drawn;
        const Surface tile = toSurface(image.get());
        const double x = at.first * double(kTileSize) - grid.left;
        const double y = at.second * double(kTileSize) - grid.top;
        cairo_save(cr.get());
        cairo_translate(cr.get(), x, y);
        cairo_scale(cr.get(), double(kTileSize) / gdk_pixbuf_get_width(image.get()),
                    double(kTileSize) / gdk_pixbuf_get_height(image.get()));
        cairo_set_source_surface(cr.get(), tile.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
    }
    if (drawn == 0) return std::nullopt;  // a marker on nothing is no map
    // Has to come before the marker and the attribution, which keep their own colours; the land
    // colour is darkened with the tiles.
    if (darken) darkenInPlace(surface.get());
    drawMarker(cr.get(), spec.width / 2.0, spec.height / 2.0);
    // Takes spec.dark rather than darken, since tiles that are dark by themselves need the dark
    // box too.
    drawAttribution(cr.get(), spec.width, spec.height, spec.dark);
    // A cairo context keeps its first error, so one check here covers the drawing steps above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    const auto image = toPixbuf(surface.get());
    return image ? encodeJPEG(image.get()) : std::nullopt;
}

double bearing(GeoPoint from, GeoPoint to) {
    const double rad = M_PI / 180.0;
    const double p1 = from.lat * rad, p2 = to.lat * rad, dl = (to.lon - from.lon) * rad;
    const double y = std::sin(dl) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    const double deg = std::atan2(y, x) / rad;
    // atan2 gives −180 to 180: from (0, 0) to (0, −1), due west, it is −90, which becomes 270.
    return deg < 0 ? deg + 360.0 : deg;
}

// fmod leaves a value strictly between −360 and 360, so one correction is enough: heading 350 and
// facing 10 give −340, then 20. Exactly −180 becomes 180, which keeps the range half-open.
double turnBetween(double heading, double facing) {
    double t = std::fmod(facing - heading, 360.0);
    if (t <= -180.0) t += 360.0;
    if (t > 180.0) t -= 360.0;
    return t;
}

// At width 3600 a turn of 90 gives 2700, and 270 gives 4500, which wraps to 900. fmod keeps the
// sign, so a negative result is lifted by one width.
double panoramaColumn(double width, double turn) {
    double x = std::fmod(width / 2 + turn / 360.0 * width, width);
    if (x < 0) x += width;
    return x;
}

// The crop is measured in picture pixels, the drawing in frame pixels. A 3600 × 1800 panorama in
// an 800 × 400 frame keeps 1000 × 500 pixels at scale 0.8; turned by 180 its centre is column 0,
// so left is −500, copy −1 fills frame columns 0 to 400 and copy 0 the rest.
std::optional<std::string> streetFrame(std::string_view bytes, bool panorama, int width, int height,
                                       double turn) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto image = decode(bytes, 8192);
    if (!image) return std::nullopt;
    const double w = gdk_pixbuf_get_width(image.get()), h = gdk_pixbuf_get_height(image.get());
    // The part of the picture that is kept, at the frame's proportions, from column `left`.
    double cropW = panorama ? w * 100.0 / 360.0 : w;
    double cropH = cropW * height / width;
    // When the frame is taller in proportion than the picture, the height decides: a flat 4000 ×
    // 3000 photo in a square frame is cropped to 3000 × 3000.
    if (cropH > h) cropH = h, cropW = h * width / height;
    const double scale = width / cropW;
    const double left = (panorama ? panoramaColumn(w, turn) : w / 2) - cropW / 2;
    const double top = (h - cropH) / 2;
    GObjectPtr<GdkPixbuf> frame(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    if (!frame) return std::nullopt;
    gdk_pixbuf_fill(frame.get(), 0x000000ff);
    // A panorama's crop may run over its seam: the copies of the picture on either side fill
    // the frame's columns beyond it. Each copy is drawn only over the columns it covers.
    for (int copy = panorama ? -1 : 0; copy <= (panorama ? 1 : 0); ++copy) {
        // The overlap of the crop and this copy, in picture columns. A copy outside the crop ends
        // with x1 <= x0 and is skipped; neighbouring copies round the same seam column, so they
        // meet without a gap.
        const double from = std::max(left, copy * w), to = std::min(left + cropW, copy * w + w);
        const int x0 = std::clamp(int(std::lround((from - left) * scale)), 0, width);
        const int x1 = std::clamp(int(std::lround((to - left) * scale)), 0, width);
        if (x1 <= x0) continue;
        gdk_pixbuf_composite(image.get(), frame.get(), x0, 0, x1 - x0, height,
                             (copy * w - left) * scale, -top * scale, scale, scale,
                             GDK_INTERP_BILINEAR, 255);
    }
    return encodeJPEG(frame.get());
}

std::optional<std::string> encodeJPEG(GdkPixbuf* image, int quality) {
    gchar* buffer = nullptr;
    gsize size = 0;
    const std::string q = std::to_string(quality);
    if (!gdk_pixbuf_save_to_buffer(image, &buffer, &size, "jpeg", nullptr, "quality", q.c_str(),
                                   nullptr))
        return std::nullopt;
    // JPEG data can hold zero bytes, so the length is passed along; the buffer is copied and then
    // freed with glib's own g_free.
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

}  // namespace velumo::mappictures
