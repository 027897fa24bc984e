#pragma once
// The desktop's light or dark preference, followed by GTK (menus, dialogs, the file chooser) and
// so by the web views' prefers-color-scheme. Read from the desktop portal's appearance setting,
// or from GNOME's interface settings where no portal answers; the portal's changes are followed
// while the program runs. Main thread only.

#include <gio/gio.h>

#include "platform/linux/base/GObjectPtr.h"

namespace velumo {

class DesktopColorScheme {
  public:
    DesktopColorScheme() = default;
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

    // Reads the preference, applies it and starts following it.
    void follow();
    bool dark() const { return dark_; }

    // The preference as the desktop states it now: the portal's, else GNOME's, else light.
    static bool desktopPrefersDark();

  private:
    void apply(bool dark);

    bool dark_ = false;
    GObjectPtr<GDBusConnection> bus_;
    guint subscription_ = 0;
};

}  // namespace velumo
