#pragma once
// Control-Alt-C for the whole desktop. On X11, a passive grab of the key on the root window,
// also with Num Lock and Caps Lock on. On Wayland, where a program cannot grab keys, the desktop
// portal's GlobalShortcuts, with Control-Alt-C as the preferred trigger. A failed registration
// writes one line to the log.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/HotKey.h"

namespace velumo {

class GlobalHotKey final : public HotKey {
  public:
    ~GlobalHotKey() override;
    void registerCaptureKey(std::function<void()> pressed) override;

    // For the X11 event filter.
    bool isCaptureKey(unsigned keycode, unsigned state) const;
    void pressed() const {
        if (pressed_) pressed_();
    }

  private:
    bool grabOnX11();
    void bindThroughPortal();
    void portalRequest(const char* method, GVariant* parameters, const std::string& token,
                       std::function<void(GVariant* results)> answered);

    std::function<void()> pressed_;
    unsigned keycode_ = 0;
    GDBusConnection* bus_ = nullptr;
    std::string session_;
    guint activated_ = 0;
    bool x11_ = false;
};

}  // namespace velumo
