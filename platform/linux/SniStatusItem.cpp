/*
 * Shows one clickable status icon, over D-Bus where a watcher runs and as a GTK tray icon
 * otherwise. install() exports the object, takes a bus name and watches for the watcher; its
 * coming and going then switch between registering and the tray icon. Clicks from either side end
 * in the same activated_ callback, with a rectangle. GDBus and GTK hold a raw pointer to the item,
 * so remove() has to undo each registration before the item dies, and the destructor calls it.
 */
#include "platform/linux/SniStatusItem.h"

#include <unistd.h>

#include <vector>

namespace velumo {
namespace {

// Registration passes only the bus name, so the watcher looks for the item at this conventional
// path.
constexpr char kPath[] = "/StatusNotifierItem";

// GDBus checks incoming calls against this text before the handlers run: argument types for
// methods, names for properties. A property added here needs a branch in onGetProperty() that
// returns exactly the declared type.
constexpr char kIntrospection[] = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Parsed once and kept for the life of the process. install() takes interfaces[0] from it, so the
// XML must stay valid and keep the item's interface first.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// ARGB32 in network byte order, as the item's pixmaps travel.
GVariant* pixmaps(GdkPixbuf* icon) {
    // The explicit type lets the list be closed while empty, which is the result for a null icon.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (icon) {
        const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
        const int stride = gdk_pixbuf_get_rowstride(icon),
                  channels = gdk_pixbuf_get_n_channels(icon);
        const guchar* pixels = gdk_pixbuf_get_pixels(icon);
        std::vector<guchar> argb;
        argb.reserve(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows may be padded, so the stride, not width times channels, leads to the next
                // one. With a stride of 176 and 4 channels, the pixel at x = 2, y = 1 starts at
                // 176 + 8 = 184.
                const guchar* p = pixels + y * stride + x * channels;
                // Alpha moves from last to first, and a pixbuf without it counts as opaque. The
                // RGBA pixel 255, 0, 0, 128 travels as 128, 255, 0, 0.
                argb.push_back(channels == 4 ? p[3] : 255);
                argb.push_back(p[0]);
                argb.push_back(p[1]);
                argb.push_back(p[2]);
            }
        // Copies the bytes, so argb may go out of scope while the variant lives on. A 44 by 44
        // icon makes 7744 of them.
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
    }
    return g_variant_builder_end(&list);
}

}  // namespace

SniStatusItem::SniStatusItem(std::filesystem::path iconFolder)
    : iconFolder_(std::move(iconFolder)) {
    const auto svg = iconFolder_ / "hicolor/symbolic/apps/velumo-symbolic.svg";
    // Scaled to fit 44 by 44 with its proportions kept. If the file can't be read icon_ stays
    // null, which pixmaps() and showTrayIcon() both accept.
    icon_ = GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_file_at_size(svg.c_str(), 44, 44, nullptr));
}

SniStatusItem::~SniStatusItem() {
    remove();
}

void SniStatusItem::install(const std::string& tooltip, std::function<void(Rect)> activated) {
    if (installed_) return;
    // Set before anything else because showTrayIcon(true) does nothing while the item isn't
    // installed.
    installed_ = true;
    tooltip_ = tooltip;
    activated_ = std::move(activated);
    bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Without a session bus no watcher can ever appear, so the tray icon stays until remove(), and
    // the three IDs remain 0.
    if (!bus_) {
        showTrayIcon(true);
        return;
    }
    static const GDBusInterfaceVTable vtable = {
        &SniStatusItem::onMethodCall, &SniStatusItem::onGetProperty, nullptr, {}};
    // The object is exported before the name is requested and the watcher is told, so a host that
    // follows the registration finds it there. A failure gives 0, which remove() skips.
    objectId_ = g_dbus_connection_register_object(bus_.get(), kPath, introspection()->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
    static int counter = 0;
    // The process ID and a running number keep names apart: the first install in process 1234 owns
    // org.kde.StatusNotifierItem-1234-1, the next one ends in -2.
    busName_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    nameId_ =
        g_bus_own_name_on_connection(bus_.get(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
    // Register whenever a watcher is there (also one that starts later); the tray icon stands in
    // while there is none.
    watchId_ = g_bus_watch_name_on_connection(
        bus_.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer self) {
            auto* me = static_cast<SniStatusItem*>(self);
            me->showTrayIcon(false);
            me->registerWithWatcher();
        },
        +[](GDBusConnection*, const char*, gpointer self) {
            // GDBus also calls this once at the start when no watcher is running, which is how the
            // tray icon first appears.
            static_cast<SniStatusItem*>(self)->showTrayIcon(true);
        },
        this, nullptr);
}

// Called each time a watcher appears, since a restarted one knows nothing of earlier items. No
// reply is awaited, so a refusal goes unnoticed.
void SniStatusItem::registerWithWatcher() {
    g_dbus_connection_call(bus_.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
}

void SniStatusItem::remove() {
    if (!installed_) return;
    // Cleared first, so that showTrayIcon(true) can no longer bring the icon back during the
    // teardown.
    installed_ = false;
    showTrayIcon(false);
    if (watchId_) g_bus_unwatch_name(watchId_);
    if (nameId_) g_bus_unown_name(nameId_);
    if (objectId_) g_dbus_connection_unregister_object(bus_.get(), objectId_);
    watchId_ = nameId_ = objectId_ = 0;
    // Released only after the object is unregistered, which still needs the connection.
    bus_ = {};
    activated_ = nullptr;
}

void SniStatusItem::showTrayIcon(bool show) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!show) {
        // This is the item's own reference from the constructor call; giving it up takes the icon
        // off the tray.
        if (trayIcon_) g_object_unref(trayIcon_);
        trayIcon_ = nullptr;
        return;
    }
    // Repeated requests keep the icon already shown instead of making a second one.
    if (trayIcon_ || !installed_) return;
    trayIcon_ = icon_ ? gtk_status_icon_new_from_pixbuf(icon_.get()) : gtk_status_icon_new();
    gtk_status_icon_set_tooltip_text(trayIcon_, tooltip_.c_str());
    gtk_status_icon_set_title(trayIcon_, "Velumo");
    g_signal_connect(trayIcon_, "activate", G_CALLBACK(&onTrayActivate), this);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void SniStatusItem::onTrayActivate(GtkStatusIcon* icon, gpointer self) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkRectangle area{};
    Rect rect;
    // If GTK can't tell the geometry, the click is still reported, with a default Rect.
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr))
        rect = {double(area.x), double(area.y), double(area.width), double(area.height)};
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto* me = static_cast<SniStatusItem*>(self);
    if (me->activated_) me->activated_(rect);
}

void SniStatusItem::onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                                 const char* method, GVariant* params,
                                 GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<SniStatusItem*>(self);
    if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "SecondaryActivate") == 0) {
        gint x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        // Answered before the callback runs, so the desktop doesn't wait for whatever the click
        // sets off.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The desktop tells only the click: the point stands for the item's rectangle.
        if (me->activated_) me->activated_(Rect{double(x), double(y), 0, 0});
        return;
    }
    // ContextMenu and Scroll are accepted and ignored; each invocation still needs a reply, or its
    // caller would wait until the timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Each value is returned as a floating variant, which GDBus takes over. Nothing is cached here, so
// a host reads the current tooltip and icon each time it asks.
GVariant* SniStatusItem::onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                       const char* property, GError**, gpointer self) {
    auto* me = static_cast<SniStatusItem*>(self);
    const std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("velumo");
    if (p == "Title") return g_variant_new_string("Velumo");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("velumo-symbolic");
    if (p == "IconThemePath") return g_variant_new_string(me->iconFolder_.c_str());
    // The drawn icon serves hosts that don't find the icon by its name in IconThemePath.
    if (p == "IconPixmap") return pixmaps(me->icon_.get());
    // The four parts are icon name, pixmaps, title and text: the tooltip goes in as the title,
    // with no pixmaps and an empty text.
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "velumo-symbolic", pixmaps(nullptr),
                             me->tooltip_.c_str(), "");
    // False tells the host that the item handles Activate itself instead of only opening a menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // The type demands a valid object path, so "no menu" is a path at which this item exports
    // nothing.
    if (p == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
    return nullptr;
}

}  // namespace velumo
