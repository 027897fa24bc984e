#pragma once
// Control-Alt-C for the whole desktop, by the first route that works here:
// - an X11 session: a passive grab of the key on the root window, also with Num Lock and Caps
//   Lock on;
// - otherwise (and where another program holds the key on X11), the desktop portal's
//   GlobalShortcuts, with Control-Alt-C as the preferred trigger (KDE Plasma, newer GNOME);
// - on GNOME without it, a custom keyboard shortcut in GNOME's own settings that runs
//   `velumo capturar`, only added or removed at the person's request;
// - nothing else: a grab inside a Wayland session would only see keys typed into X windows.
// Main thread.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/HotKey.h"
#include "platform/linux/base/GObjectPtr.h"

namespace velumo {

class GlobalHotKey final : public HotKey {
  public:
    // `program`: the executable that GNOME's shortcut runs with the argument `capturar`.
    explicit GlobalHotKey(std::string program);
    ~GlobalHotKey() override;
    void registerCaptureKey(std::function<void()> pressed,
                            std::function<void(const CaptureKeyState&)> changed) override;
    CaptureKeyState state() const override { return state_; }
    void setDesktopShortcut(bool on) override;

    // The object path of the shortcut in GNOME's settings.
    static constexpr const char* kShortcutPath =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/velumo-capturar/";

    // For the X11 event filter.
    bool isCaptureKey(unsigned keycode, unsigned state) const;
    void pressed() const {
        if (pressed_) pressed_();
    }

  private:
    bool grabOnX11();
    void tryPortal();
    void bindThroughPortal();
    void portalRequest(const char* method, GVariant* parameters, const std::string& token,
                       std::function<void(guint32 code, GVariant* results)> answered);
    void tryDesktopShortcut();
    void set(CaptureKeyState state);

    std::string program_;
    std::function<void()> pressed_;
    std::function<void(const CaptureKeyState&)> changed_;
    CaptureKeyState state_;
    unsigned keycode_ = 0;
    bool x11_ = false;
    GObjectPtr<GCancellable> cancel_{g_cancellable_new()};
    GObjectPtr<GDBusConnection> bus_;
    std::string session_;
    guint activated_ = 0;
    std::vector<guint> responses_;  // portal requests waiting for their Response
    GObjectPtr<GSettings> mediaKeys_;
    gulong watch_ = 0;
};

}  // namespace velumo
