/*
 * Turns the icon of an installed application into square PNG bytes, and puts an image on the
 * program's own windows. iconPNG goes from the desktop entry to its icon, loads that from a file
 * or through the GTK icon theme, and redraws it at the requested size before encoding.
 * setApplicationIcon decodes bytes from memory while resetApplicationIcon loads ownIcon_, and both
 * hand the result to applyIcon.
 */
#include "platform/linux/desktop/GtkApplicationIcons.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include "platform/linux/base/GObjectPtr.h"

namespace velumo {
namespace {

// Every window and the default for new ones.
void applyIcon(GdkPixbuf* icon) {
    gtk_window_set_default_icon(icon);
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) gtk_window_set_icon(GTK_WINDOW(l->data), icon);
    // The list belongs to the caller but the windows in it do not, so just the list is freed.
    g_list_free(windows);
}

}  // namespace

std::optional<std::string> GtkApplicationIcons::iconPNG(const std::string& desktopId, int size) {
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktopId.c_str()));
    if (!info) return std::nullopt;
    // Borrowed from `info`, hence no GObjectPtr: unreferencing it here would release a reference
    // this function does not hold.
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get()));
    if (!icon) return std::nullopt;
    GObjectPtr<GdkPixbuf> pixbuf;
    if (G_IS_FILE_ICON(icon)) {
        GFile* file = g_file_icon_get_file(G_FILE_ICON(icon));
        char* path = g_file_get_path(file);
        if (path)
            pixbuf = GObjectPtr<GdkPixbuf>(
                gdk_pixbuf_new_from_file_at_scale(path, size, size, FALSE, nullptr));
        g_free(path);
    } else {
        GObjectPtr<GtkIconInfo> found(
            gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, size,
                                           GtkIconLookupFlags(GTK_ICON_LOOKUP_FORCE_SIZE)));
        if (found) pixbuf = GObjectPtr<GdkPixbuf>(gtk_icon_info_load_icon(found.get(), nullptr));
    }
    if (!pixbuf) return std::nullopt;
    // Exactly size×size, RGBA, the whole icon drawn over transparency.
    GObjectPtr<GdkPixbuf> square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
    gdk_pixbuf_fill(square.get(), 0);
    // Each axis has its own factor: a 64×32 image asked for at 64 is drawn with 1 and 2, so it is
    // stretched to fill the square.
    gdk_pixbuf_composite(pixbuf.get(), square.get(), 0, 0, size, size, 0, 0,
                         double(size) / gdk_pixbuf_get_width(pixbuf.get()),
                         double(size) / gdk_pixbuf_get_height(pixbuf.get()), GDK_INTERP_BILINEAR,
                         255);
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &length, "png", nullptr, nullptr))
        return std::nullopt;
    // The length is passed because PNG data contains zero bytes.
    std::string png(buffer, length);
    g_free(buffer);
    return png;
}

bool GtkApplicationIcons::setApplicationIcon(const std::string& bytes) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const bool ok =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    // The loader owns this image, so `loader` has to stay alive until applyIcon is done with it.
    GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!image) {
        if (!ok) gdk_pixbuf_loader_close(loader.get(), nullptr);
        return false;
    }
    applyIcon(image);
    return true;
}

void GtkApplicationIcons::resetApplicationIcon() {
    GObjectPtr<GdkPixbuf> icon(
        gdk_pixbuf_new_from_file_at_size(ownIcon_.c_str(), 256, 256, nullptr));
    // When the file can't be loaded, the windows keep the icon they have.
    if (icon) applyIcon(icon.get());
}

}  // namespace velumo
