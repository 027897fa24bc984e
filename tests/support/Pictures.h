#pragma once
// Pictures for the tests of the map services: solid images encoded as PNG or JPEG, and what a
// picture the program made looks like (its size, mean brightness, a pixel's colour).

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/base/GObjectPtr.h"
#include "platform/linux/maps/MapPictures.h"

namespace velumo::testing {

inline GObjectPtr<GdkPixbuf> solidPixbuf(int w, int h, uint32_t rgba) {
    GObjectPtr<GdkPixbuf> p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
    gdk_pixbuf_fill(p.get(), rgba);
    return p;
}

// The image encoded as `type` ("png", "jpeg"); empty when it could not be.
inline std::string encodedPicture(GdkPixbuf* p, const char* type) {
    gchar* buf = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(p, &buf, &size, type, nullptr, nullptr)) return "";
    std::string out(buf, size);
    g_free(buf);
    return out;
}

inline std::string solidPicture(int w, int h, uint32_t rgba, const char* type) {
    return encodedPicture(solidPixbuf(w, h, rgba).get(), type);
}

struct Look {
    int width = 0, height = 0;
    double brightness = -1;                // mean, 0–255; -1 when it is no picture
    std::function<uint32_t(int, int)> at;  // 0xRRGGBB of a pixel
};

inline Look look(const std::string& bytes) {
    auto image = mappictures::decode(bytes);
    Look l;
    if (!image) return l;
    l.width = gdk_pixbuf_get_width(image.get());
    l.height = gdk_pixbuf_get_height(image.get());
    const int n = gdk_pixbuf_get_n_channels(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const guchar* px = gdk_pixbuf_read_pixels(image.get());
    double sum = 0;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) {
            const guchar* p = px + y * stride + x * n;
            sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        }
    l.brightness = sum / (double(l.width) * l.height);
    l.at = [image, n, stride, px](int x, int y) {
        const guchar* p = px + y * stride + x * n;
        return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    };
    return l;
}

}  // namespace velumo::testing
