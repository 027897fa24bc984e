#pragma once
// The status item as a StatusNotifierItem on the session bus, registered with the desktop's
// StatusNotifierWatcher; its Activate(x, y) is the click. While no watcher is there, an XEmbed
// tray icon stands in, and its geometry gives the item's rectangle.

#include <gtk/gtk.h>

#include <filesystem>

#include "platform/StatusItem.h"
#include "platform/linux/GObjectPtr.h"

namespace velumo {

class SniStatusItem final : public StatusItem {
  public:
    // `iconFolder` holds hicolor/symbolic/apps/velumo-symbolic.svg.
    explicit SniStatusItem(std::filesystem::path iconFolder);
    ~SniStatusItem() override;

    void install(const std::string& tooltip, std::function<void(Rect)> activated) override;
    void remove() override;
    bool installed() const override { return installed_; }

    // The bus name the item owns while installed (for tests).
    const std::string& busName() const { return busName_; }

  private:
    static void onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* params,
                             GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError**, gpointer self);
    static void onTrayActivate(GtkStatusIcon* icon, gpointer self);
    void registerWithWatcher();
    void showTrayIcon(bool show);

    const std::filesystem::path iconFolder_;
    GObjectPtr<GdkPixbuf> icon_;
    std::string tooltip_;
    std::function<void(Rect)> activated_;
    bool installed_ = false;
    GObjectPtr<GDBusConnection> bus_;
    guint objectId_ = 0;
    guint nameId_ = 0;
    guint watchId_ = 0;
    std::string busName_;
    GtkStatusIcon* trayIcon_ = nullptr;
};

}  // namespace velumo
