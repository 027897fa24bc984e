#pragma once
// The front application and the windows on screen from EWMH through libwnck (X11, XWayland),
// with the application's desktop ID from its window (_GTK_APPLICATION_ID, WM_CLASS against the
// installed desktop entries) or its executable; where X knows no active window (a Wayland
// session, whose native windows X does not see), the application with the active frame on the
// accessibility bus, and that frame's title. A browser's page is read through AT-SPI: its showing
// web document, the document's address and name. The desktop's accessibility switch is GNOME's
// `toolkit-accessibility` setting, and the accessibility bus's own `IsEnabled`.

#include "platform/FrontWindows.h"

namespace velumo {

class DesktopFrontWindows final : public FrontWindows {
  public:
    ~DesktopFrontWindows() override;
    std::optional<FrontApplication> frontmost() override;
    std::vector<ScreenWindow> windowsFrontToBack() override;
    BrowserPage readPage(const FrontApplication& browser) override;
    std::optional<bool> desktopAccessibility() override;
    bool setDesktopAccessibility(bool on) override;

  private:
    void* screen();        // WnckScreen, made when first needed; null without X11
    bool accessibility();  // the AT-SPI client is up
    std::optional<FrontApplication> activeOnTheBus();

    void* wnck_ = nullptr;  // WnckHandle
    int atspi_ = -1;        // -1 not tried, 0 failed, 1 up
};

}  // namespace velumo
