/*
 * Finds out whether the desktop prefers dark and passes that to GTK's settings. follow() reads the
 * preference once, applies it, then subscribes to the portal's change signal, whose callback goes
 * through the same apply(). Portal values from both the call and the signal are unpacked by
 * fromPortalValue(), which takes over the caller's reference.
 */
#include "platform/linux/desktop/DesktopColorScheme.h"

#include <gtk/gtk.h>

#include <cstring>
#include <optional>

namespace velumo {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 no preference.
std::optional<bool> fromPortalValue(GVariant* value) {
    // Read() wraps the value in one more variant than ReadOne().
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        // The inner value comes with its own reference, so the wrapper can be released before
        // moving on.
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    if (!value) return std::nullopt;
    std::optional<bool> out;
    // Read()'s doubly wrapped 1 loses both wrappers and gives true; 0 and 2 give false. Another
    // type gives nullopt, which lets the caller try the next source.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value) == 1;
    g_variant_unref(value);
    return out;
}

std::optional<bool> portalPrefersDark(GDBusConnection* bus) {
    if (!bus) return std::nullopt;
    // ReadOne is tried first, and Read serves portals that lack it. These calls block for up to
    // 500 ms apiece, so about a second at worst, and do not start a portal that is not running.
    for (const char* method : {"ReadOne", "Read"}) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kPortal, kPortalPath, kSettings, method,
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
        if (!reply) continue;
        GVariant* value = nullptr;
        // `value` holds its own reference and outlives the reply; fromPortalValue() releases it.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        if (auto dark = fromPortalValue(value)) return dark;
    }
    return std::nullopt;
}

std::optional<bool> gnomePrefersDark() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // Looked up first because g_settings_new() aborts the program when the schema is not
    // installed. Reading a key the schema lacks aborts too, hence the check below.
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
               : nullptr;
    if (!schema) return std::nullopt;
    std::optional<bool> out;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        out = std::strcmp(scheme, "prefer-dark") == 0;
        g_free(scheme);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return out;
}

// The portal's preference, else GNOME's (read only when the portal has none), else light.
bool prefersDark(GDBusConnection* bus) {
    if (auto dark = portalPrefersDark(bus)) return *dark;
    return gnomePrefersDark().value_or(false);
}

}  // namespace

DesktopColorScheme::~DesktopColorScheme() {
    // The subscription holds a bare pointer to this object, so it must end before the object does.
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

bool DesktopColorScheme::desktopPrefersDark() {
    // Touches no object state, so it works without follow(). With no session bus the portal is
    // skipped and GNOME's setting decides.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return prefersDark(bus.get());
}

void DesktopColorScheme::follow() {
    bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    apply(prefersDark(bus_.get()));
    // Without a bus the preference read above stays as it is. Call follow() once per object:
    // subscription_ has room for a single id.
    if (!bus_) return;
    // The subscription already filters on the appearance namespace, so the callback needs to check
    // only the key.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, kSettings, "SettingChanged", kPortalPath, "org.freedesktop.appearance",
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
            const gchar* ns = nullptr;
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // The two strings are borrowed from `parameters`, but `value` is a new reference:
            // fromPortalValue() consumes it for our key, and the other branch releases it.
            g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
            if (key && std::strcmp(key, "color-scheme") == 0) {
                if (auto dark = fromPortalValue(value)) {
                    static_cast<DesktopColorScheme*>(self)->apply(*dark);
                    return;
                }
            } else if (value) {
                g_variant_unref(value);
            }
        },
        this, nullptr);
}

void DesktopColorScheme::apply(bool dark) {
    // Stored before the settings are looked up, so dark() is right even when GTK has no default
    // settings to change.
    dark_ = dark;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // Setting it, even to what it is, makes GTK load its theme again (some 20 ms at start).
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if (bool(now) != dark)
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace velumo
