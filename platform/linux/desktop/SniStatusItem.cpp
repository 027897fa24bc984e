/*
 * Puts an icon in the desktop's status area by exporting a StatusNotifierItem object on D-Bus and
 * registering it with the watcher. Two connections are in use: bus_ follows the watcher and its
 * hosts from the first watchHost() or install() until destruction, while itemBus_ carries the item
 * and lives from install() to remove(). The watcher's appearance, its signals and a delayed retry
 * all lead to registerWithWatcher(), which does nothing unless the item is installed, its
 * connection open and the watcher present. Hosts then read the item through onGetProperty and send
 * clicks through onMethodCall.
 */
#include "platform/linux/desktop/SniStatusItem.h"

#include <string>
#include <vector>

namespace velumo {
namespace {

constexpr char kPath[] = "/StatusNotifierItem";

// GDBus checks incoming calls and property reads against this description before the callbacks see
// them. A property added here therefore needs a branch in onGetProperty, and a method that is to
// do something needs one in onMethodCall.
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
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)XML";

GDBusNodeInfo* introspection() {
    // Parsed at the first use and kept until the program ends.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// ARGB32 in network byte order, as the item's pixmaps travel.
GVariant* pixmaps(GdkPixbuf* icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // Without an icon the result is a valid empty array, which the tooltip uses on purpose and
    // which also covers an icon file that could not be loaded.
    if (icon) {
        const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
        const int stride = gdk_pixbuf_get_rowstride(icon),
                  channels = gdk_pixbuf_get_n_channels(icon);
        const guchar* pixels = gdk_pixbuf_get_pixels(icon);
        std::vector<guchar> argb;
        argb.reserve(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows may be padded, so a row starts at y * stride and not at y * w * channels.
                const guchar* p = pixels + y * stride + x * channels;
                // Alpha moves to the front: the RGBA pixel 10, 20, 30, 128 is sent as 128, 10, 20,
                // 30. A pixbuf with three channels has no alpha and counts as opaque, 255.
                argb.push_back(channels == 4 ? p[3] : 255);
                argb.push_back(p[0]);
                argb.push_back(p[1]);
                argb.push_back(p[2]);
            }
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
    }
    return g_variant_builder_end(&list);
}

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// Drops by the watcher answered with a new registration before giving up until the next host or
// watcher: a watcher that refuses the item for good must not be asked forever.
constexpr int kMaxDropsInARow = 5;

// Tells a callback that the item may already be destroyed, so that it leaves before touching it.
bool cancelled(GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

SniStatusItem::SniStatusItem(std::filesystem::path iconFolder)
    : iconFolder_(std::move(iconFolder)) {
    const auto svg = iconFolder_ / "hicolor/symbolic/apps/velumo-symbolic.svg";
    // A file that cannot be read leaves icon_ null. Hosts can still find the icon by its name and
    // theme path.
    icon_ = GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_file_at_size(svg.c_str(), 44, 44, nullptr));
}

SniStatusItem::~SniStatusItem() {
    remove();
    // A read of the host may still be on its way. Its callback runs even after this, but with the
    // cancelled error, on which it returns without using the destroyed item.
    if (cancel_) g_cancellable_cancel(cancel_.get());
    if (retryId_) g_source_remove(retryId_);
    if (signalId_) g_dbus_connection_signal_unsubscribe(bus_.get(), signalId_);
    if (watchId_) g_bus_unwatch_name(watchId_);
}

void SniStatusItem::watchHost(std::function<void(bool)> changed) {
    hostChanged_ = std::move(changed);
    follow();
    // A state known from earlier is reported right away; otherwise the caller hears of it when the
    // watcher answers or turns out to be absent.
    if (hostKnown_ && hostChanged_) hostChanged_(hostShows_);
}

// Watches the watcher from the first install or watchHost on, for the life of the item.
void SniStatusItem::follow() {
    // Both install() and watchHost() come here, and only the first one that gets a bus sets things
    // up. Without a session bus bus_ stays null, so a later call tries again.
    if (bus_ || watchId_) return;
    bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) {
        setHost(false);
        return;
    }
    cancel_ = GObjectPtr<GCancellable>(g_cancellable_new());
    signalId_ = g_dbus_connection_signal_subscribe(bus_.get(), kWatcher, kWatcher, nullptr,
                                                   kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   &SniStatusItem::onWatcherSignal, this, nullptr);
    watchId_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer self) {
            static_cast<SniStatusItem*>(self)->watcherAppeared();
        },
        +[](GDBusConnection*, const char*, gpointer self) {
            static_cast<SniStatusItem*>(self)->watcherVanished();
        },
        this, nullptr);
}

void SniStatusItem::install(const std::string& tooltip, std::function<void(Rect)> activated) {
    if (installed_) return;
    installed_ = true;
    tooltip_ = tooltip;
    activated_ = std::move(activated);
    dropsInARow_ = 0;
    // On a first install the watcher is not known yet: its callback comes later from the main loop
    // and does the registering. When watchHost() or an earlier install has already found the
    // watcher, the call at the end of this method does it.
    follow();
    // The item has a connection of its own, which it closes when removed: every host then drops
    // it at once, as its bus name is gone. (A local socket: connecting takes no time to speak of.)
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address)
        itemBus_ = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    g_free(address);
    // installed_ stays true without a connection, so another install() does nothing until remove()
    // has been called.
    if (!itemBus_) return;
    static const GDBusInterfaceVTable vtable = {
        &SniStatusItem::onMethodCall, &SniStatusItem::onGetProperty, nullptr, {}};
    // The object has to exist before the watcher hears of it, as hosts read its properties as soon
    // as they learn its name.
    objectId_ = g_dbus_connection_register_object(
        itemBus_.get(), kPath, introspection()->interfaces[0], &vtable, this, nullptr, nullptr);
    // Known by the connection's own name and the object's path, as registered below.
    busName_ = g_dbus_connection_get_unique_name(itemBus_.get());
    registerWithWatcher();
}

void SniStatusItem::watcherAppeared() {
    // A new owner of the watcher (also a restarted one) knows nothing of the item.
    watcherPresent_ = true;
    dropsInARow_ = 0;
    registerWithWatcher();
    readHost();
}

// The item's object and connection stay as they are, ready to be registered when a watcher appears
// again.
void SniStatusItem::watcherVanished() {
    watcherPresent_ = false;
    setHost(false);
}

void SniStatusItem::onWatcherSignal(GDBusConnection*, const char*, const char*, const char*,
                                    const char* signal, GVariant* params, gpointer self) {
    auto* me = static_cast<SniStatusItem*>(self);
    const std::string name = signal;
    if (name == "StatusNotifierHostRegistered") {
        me->dropsInARow_ = 0;
        me->registerWithWatcher();
        me->readHost();
    } else if (name == "StatusNotifierHostUnregistered") {
        me->readHost();
    } else if (name == "StatusNotifierItemRegistered" || name == "StatusNotifierItemUnregistered") {
        // g_variant_get needs the parameters to match its format, and these come from another
        // process.
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
        const char* id = nullptr;
        g_variant_get(params, "(&s)", &id);
        // The signals tell of every program's items; only our own may change the count of drops.
        if (!me->isOurs(id)) return;
        if (name == "StatusNotifierItemRegistered") {
            me->dropsInARow_ = 0;
        } else if (me->installed_ && ++me->dropsInARow_ <= kMaxDropsInARow) {
            // Dropped while still wanted (a host that restarts its items): come back.
            me->registerLater();
        }
    }
}

// Watchers name an item by its bus name and path: ":1.42@/StatusNotifierItem" (GNOME's
// extension), ":1.42/StatusNotifierItem" (KDE's), or the bus name alone.
bool SniStatusItem::isOurs(const char* itemId) const {
    // busName_ is empty before install() and after remove(). Every string begins with an empty
    // one, so without this test the prefix comparison below would hold for other programs' items.
    if (!itemId || busName_.empty()) return false;
    const std::string id = itemId;
    if (id == busName_) return true;
    return id.rfind(busName_, 0) == 0 && id.find(kPath) == id.size() - std::string(kPath).size() &&
           id.size() <= busName_.size() + 1 + std::string(kPath).size();
}

void SniStatusItem::registerLater() {
    // A retry already waiting serves for further drops, so several within the half second lead to
    // one registration.
    if (retryId_) return;
    retryId_ = g_timeout_add(
        500,
        +[](gpointer self) -> gboolean {
            auto* me = static_cast<SniStatusItem*>(self);
            // Cleared because the source ends with this call: remove() would otherwise try to
            // remove a source that no longer exists.
            me->retryId_ = 0;
            me->registerWithWatcher();
            return G_SOURCE_REMOVE;
        },
        this);
    g_source_set_name_by_id(retryId_, "velumo: status item registers again");
}

// By the object's path, as libappindicator does: the watcher takes the caller's unique name. (Given
// a well-known name, GNOME's AppIndicator extension also watches that name, and the first news of
// its owner races with reading the item's properties: the extension dropped the item a moment
// after showing it, in about one start out of three.)
void SniStatusItem::registerWithWatcher() {
    // Callers need not check the state themselves. watcherPresent_ also implies that follow() has
    // got through, so cancel_ is set.
    if (!installed_ || !watcherPresent_ || !itemBus_) return;
    ++registrations_;
    // Sent on the item's own connection, since the watcher names the item after the caller. No
    // reply is awaited: success or refusal shows in the watcher's signals.
    g_dbus_connection_call(itemBus_.get(), kWatcher, kWatcherPath, kWatcher,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", kPath), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(), nullptr, nullptr);
}

// Asks without blocking; the answer reaches setHost() later from the main loop.
void SniStatusItem::readHost() {
    if (!bus_) return;
    g_dbus_connection_call(
        bus_.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Must stay ahead of the first use of self, which may be gone when the call was
            // cancelled.
            if (cancelled(error)) {
                g_error_free(error);
                return;
            }
            auto* me = static_cast<SniStatusItem*>(self);
            // A watcher without the property is taken to come with its host.
            bool shows = me->watcherPresent_;
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                // watcherPresent_ is read when the answer arrives, not when the question was sent:
                // a late "true" from a watcher that has vanished meanwhile still gives false. A
                // value that is not a boolean is treated like a missing property.
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                    shows = me->watcherPresent_ && g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(reply);
            }
            if (error) g_error_free(error);
            me->setHost(shows);
        },
        this);
}

void SniStatusItem::setBadge(const std::string& label) {
    if (label == badge_) return;
    // Kept even while no item is installed, and remove() does not clear it, so a later install
    // shows the latest badge through the properties.
    badge_ = label;
    if (!itemBus_) return;
    // Hosts react to different news: NewToolTip only makes them read the ToolTip property again,
    // while XAyatanaNewLabel carries the new label itself. badge_ is already updated, so a read
    // that follows finds the new text.
    g_dbus_connection_emit_signal(itemBus_.get(), nullptr, kPath, "org.kde.StatusNotifierItem",
                                  "NewToolTip", nullptr, nullptr);
    g_dbus_connection_emit_signal(itemBus_.get(), nullptr, kPath, "org.kde.StatusNotifierItem",
                                  "XAyatanaNewLabel", g_variant_new("(ss)", badge_.c_str(), ""),
                                  nullptr);
}

void SniStatusItem::setHost(bool shows) {
    // hostKnown_ lets the first answer through whatever hostShows_ held before; after that only
    // changes are reported.
    if (hostKnown_ && hostShows_ == shows) return;
    hostKnown_ = true;
    hostShows_ = shows;
    if (hostChanged_) hostChanged_(shows);
}

// Takes away the item but leaves bus_ and the watching of hosts, so hostChanged_ goes on being
// called and install() can be used again.
void SniStatusItem::remove() {
    if (!installed_) return;
    installed_ = false;
    if (retryId_) g_source_remove(retryId_);
    // Done while itemBus_ still holds the connection the object was registered on. Closing comes
    // afterwards and ends in the background.
    if (objectId_) g_dbus_connection_unregister_object(itemBus_.get(), objectId_);
    retryId_ = objectId_ = 0;
    if (itemBus_) g_dbus_connection_close(itemBus_.get(), nullptr, nullptr, nullptr);
    itemBus_ = {};
    busName_.clear();
    activated_ = nullptr;
}

void SniStatusItem::onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                                 const char* method, GVariant* params,
                                 GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<SniStatusItem*>(self);
    if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "SecondaryActivate") == 0) {
        gint x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        // Answered before the callback runs, so the desktop does not wait for whatever the click
        // sets off. Null stands for an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The desktop tells only the click: the point stands for the item's rectangle.
        if (me->activated_) me->activated_(Rect{double(x), double(y), 0, 0});
        return;
    }
    // ContextMenu and Scroll end here: they are answered, as the caller may be waiting, but have
    // no effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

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
    if (p == "IconPixmap") return pixmaps(me->icon_.get());
    // The four parts are icon name, pixmaps, title and text: the tooltip given to install() is the
    // title and the badge the text beneath it.
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "velumo-symbolic", pixmaps(nullptr),
                             me->tooltip_.c_str(), me->badge_.c_str());
    // The badge as the label beside the icon, where hosts show one (GNOME's extension does).
    if (p == "XAyatanaLabel") return g_variant_new_string(me->badge_.c_str());
    if (p == "XAyatanaLabelGuide") return g_variant_new_string("");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // The type "o" does not admit an empty string, so a path is given at which this item exports
    // no menu.
    if (p == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
    return nullptr;
}

}  // namespace velumo
