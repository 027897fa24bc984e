#pragma once
// The status item as a StatusNotifierItem on the session bus, on a connection of its own,
// registered with the desktop's StatusNotifierWatcher. Its Activate(x, y) is the click. The item
// follows the watcher: it registers again whenever the watcher's owner changes (a restarted
// extension or panel) or a host announces itself, and when the watcher drops it while it is still
// wanted; its properties live here, so it comes back as it was. Where no host is on the bus nothing
// is faked: the desktop simply shows no item, and `watchHost` says so.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <filesystem>
#include <functional>

#include "platform/StatusItem.h"
#include "platform/linux/base/GObjectPtr.h"

namespace velumo {

class SniStatusItem final : public StatusItem {
  public:
    // `iconFolder` holds hicolor/symbolic/apps/velumo-symbolic.svg.
    explicit SniStatusItem(std::filesystem::path iconFolder);
    ~SniStatusItem() override;
    SniStatusItem(const SniStatusItem&) = delete;
    SniStatusItem& operator=(const SniStatusItem&) = delete;

    void install(const std::string& tooltip, std::function<void(Rect)> activated) override;
    void remove() override;
    bool installed() const override { return installed_; }
    void watchHost(std::function<void(bool)> changed) override;
    void setBadge(const std::string& label) override;

    // The bus name by which watchers know the item: the connection's unique name (for tests).
    const std::string& busName() const { return busName_; }
    // Registrations sent to a watcher so far (for tests).
    int registrations() const { return registrations_; }

  private:
    static void onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* params,
                             GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError**, gpointer self);
    static void onWatcherSignal(GDBusConnection*, const char*, const char*, const char*,
                                const char* signal, GVariant* params, gpointer self);
    void follow();
    void watcherAppeared();
    void watcherVanished();
    void registerWithWatcher();
    void registerLater();
    void readHost();
    void setHost(bool shows);
    bool isOurs(const char* itemId) const;

    const std::filesystem::path iconFolder_;
    GObjectPtr<GdkPixbuf> icon_;
    std::string tooltip_;
    std::string badge_;
    std::function<void(Rect)> activated_;
    std::function<void(bool)> hostChanged_;
    bool installed_ = false;
    bool watcherPresent_ = false;
    bool hostKnown_ = false;
    bool hostShows_ = false;
    int registrations_ = 0;
    int dropsInARow_ = 0;                  // drops by the watcher since it last confirmed the item
    GObjectPtr<GDBusConnection> bus_;      // follows the watcher
    GObjectPtr<GDBusConnection> itemBus_;  // the item's own, while installed
    GObjectPtr<GCancellable> cancel_;      // the calls in flight, cancelled at the end
    guint objectId_ = 0;
    guint watchId_ = 0;
    guint signalId_ = 0;
    guint retryId_ = 0;
    std::string busName_;
};

}  // namespace velumo
