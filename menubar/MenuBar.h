#pragma once
// The status item and the floating panel that shows the mini page under it: showing, placing,
// sizing and hiding the panel, and handing over to the main window. The panel also opens without
// the item (`velumo hoy`, the desktop entry's and the main menu's "Hoy"), and the main page is told
// whether this desktop shows status items at all (`{"tray": bool}`). Main thread only.

#include <boost/json.hpp>
#include <functional>
#include <optional>
#include <string>

#include "bridge/Page.h"
#include "platform/Executor.h"
#include "platform/Panel.h"
#include "platform/StatusItem.h"

namespace velumo {

class Dispatcher;
class WebView;

class MenuBar {
  public:
    struct Deps {
        Executor& executor;
        StatusItem& item;
        Panel& panel;
        // Creates the mini web view (with its storage shim), puts it in the panel and loads it.
        std::function<void()> createMiniPage;
        // The last agenda snapshot, shown again each time the panel opens; null before the first.
        std::function<const boost::json::object*()> lastSync;
        std::function<WebView*()> mini;
        std::function<void(const boost::json::object&, Page)> push;
        std::function<void()> bringMainForward;
    };

    static constexpr double kPanelWidth = 380;
    static constexpr double kInitialHeight = 520;
    static constexpr auto kReopenGuard = std::chrono::milliseconds(350);

    explicit MenuBar(Deps deps);
    // The mini page's own ops: open, close, size and look.
    void registerOps(Dispatcher& dispatcher);

    // Starts following whether the desktop shows status items.
    void start();
    // The main page (re)loaded: it hears again what it was told.
    void mainPageReady();

    void installStatusItem();
    void removeStatusItem();
    bool statusItemExists() const { return item_.installed(); }
    // The click on the status item; `button` is its rectangle on the screen.
    void togglePopover(const Rect& button);
    // Shows the panel where the item last opened it, or, with no item to give a position, at the
    // top of the work area; nothing when it is already shown.
    void showPanel();
    void hidePanel();
    bool panelVisible() const { return panel_.visible(); }
    void setPanelHeight(double h);
    void openMainFromMini(const boost::json::object& go);
    void look(bool dark) { panel_.setDark(dark); }
    void setBadge(const std::string& label) { item_.setBadge(label); }

    // Where the panel goes: centred under the item, 8 inside the work area, its top edge 6 below
    // the item (above it instead when it would not fit below, as on a panel at the screen's
    // bottom). Returns the frame; `anchoredBelow` tells which edge stays when the height changes.
    static Rect placePanel(const Rect& button, const std::optional<Rect>& workArea, double height,
                           bool* anchoredBelow = nullptr);

  private:
    void ensureMiniPage();
    void openPanel(const Rect& button, bool fromItem);
    void pushTray();

    Deps d_;
    Executor& executor_;
    StatusItem& item_;
    Panel& panel_;
    bool miniCreated_ = false;
    double panelTop_ = 0;  // the edge that stays put: top when anchored below, else bottom
    bool anchoredBelow_ = true;
    double height_ = kInitialHeight;
    std::optional<SteadyTime> hiddenAt_;
    std::optional<Rect> area_;        // the work area where the panel opened
    std::optional<Rect> lastButton_;  // where the item was when it last opened the panel
    std::optional<bool> trayShown_;   // the desktop shows status items; unknown at first
};

}  // namespace velumo
