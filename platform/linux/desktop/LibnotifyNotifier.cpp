/*
 * Shows notices through libnotify and reports clicks on them back by the id the caller gave.
 * show() builds a notification, and once the service has accepted it shown_ keeps it with its id;
 * invoked() looks the id up there and passes it to activated_ with the key of the action. An entry
 * leaves shown_ when its notice is closed or the notifier is destroyed, and its reference is
 * released at the same moment.
 */
#include "platform/linux/desktop/LibnotifyNotifier.h"

#include <libnotify/notify.h>

#include <string_view>

namespace velumo {

LibnotifyNotifier::LibnotifyNotifier() = default;

LibnotifyNotifier::~LibnotifyNotifier() {
    for (auto& [n, id] : shown_) {
        // The handlers carry this notifier as their data, so they are cut before the reference
        // goes: a notification that something else still holds could otherwise emit "closed" into
        // a destroyed object.
        g_signal_handlers_disconnect_by_data(n, this);
        g_object_unref(n);
    }
    if (notify_is_initted()) notify_uninit();
}

namespace {

// Whether something serves notifications now, or can be started for it: asked of the bus itself,
// which answers at once, so that the main thread never waits on a missing service.
bool serviceReachable() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool reachable = false;
    // The owner is asked first, and a running service ends the loop there. Otherwise the list of
    // startable names decides, so a service that is installed but not yet started counts as
    // reachable. A call that fails or takes over 2000 ms counts as a no for that question.
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool owner = std::string_view(method) == "NameHasOwner";
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            owner ? g_variant_new("(s)", "org.freedesktop.Notifications") : nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!reply) continue;
        if (owner) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            reachable = has;
        } else {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const char* name = nullptr;
            while (g_variant_iter_next(names, "&s", &name))
                if (std::string_view(name) == "org.freedesktop.Notifications") reachable = true;
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (reachable) break;
    }
    g_object_unref(bus);
    return reachable;
}

}  // namespace

bool LibnotifyNotifier::available() {
    // Comes before the libnotify calls because notify_get_server_info waits for the service's
    // answer.
    if (!serviceReachable()) return false;
    if (!notify_is_initted() && !notify_init("Velumo")) return false;
    // Null from the start, so that the g_free calls below are harmless if the service does not
    // answer and nothing is filled in.
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
    const bool answered = notify_get_server_info(&name, &vendor, &version, &spec);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec);
    return answered;
}

namespace {

bool serviceHasActions() {
    bool has = false;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c; c = c->next)
        if (std::string_view(static_cast<const char*>(c->data)) == "actions") has = true;
    g_list_free_full(caps, g_free);
    return has;
}

}  // namespace

void LibnotifyNotifier::invoked(NotifyNotification* n, const char* action) {
    // A notification no longer in shown_ has no id to report, so its action is dropped. A click on
    // the notice itself arrives here with the key "default".
    const auto it = shown_.find(n);
    if (it != shown_.end() && activated_) activated_(it->second, action);
}

// Each call makes a separate notice, even for an id already on screen: shown_ is keyed by the
// notification, so two entries may carry the same id.
void LibnotifyNotifier::show(const std::string& id, const std::string& title,
                             const std::string& body, bool sound,
                             const std::vector<NoticeAction>& actions) {
    if (!notify_is_initted() && !notify_init("Velumo")) return;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), "velumo");
    notify_notification_set_app_name(n, "Velumo");
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string("org.velumo.Velumo"));
    if (sound) {
        notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
    } else {
        notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    const auto callback = [](NotifyNotification* shown, char* action, gpointer self) {
        static_cast<LibnotifyNotifier*>(self)->invoked(shown, action);
    };
    notify_notification_add_action(n, "default", "Abrir Velumo", callback, this, nullptr);
    // The service is asked for its capabilities only when there are buttons to add.
    if (!actions.empty() && serviceHasActions())
        for (const auto& a : actions)
            notify_notification_add_action(n, a.key.c_str(), a.label.c_str(), callback, this,
                                           nullptr);
    g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer self) {
                         auto* me = static_cast<LibnotifyNotifier*>(self);
                         // erase returns 1 only for an entry still in the map, so the reference is
                         // given back once, and a notice that was never entered is left alone.
                         if (me->shown_.erase(closed)) g_object_unref(closed);
                     }),
                     this);
    // The reference from creation is released here on failure; on success it passes to shown_.
    if (!notify_notification_show(n, nullptr)) {
        g_object_unref(n);
        return;
    }
    shown_[n] = id;
}

}  // namespace velumo
