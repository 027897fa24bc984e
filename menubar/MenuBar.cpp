/*
 * Opens, places, sizes and hides the panel of the mini page, from a click on the status item or
 * without it. Both ways end in openPanel, which records the work area and the edge that stays put;
 * setPanelHeight relies on these when the mini page reports a new height. Each real hide goes
 * through hidePanel, whose time stamp togglePopover reads to tell a closing click from an opening
 * one.
 */
#include "menubar/MenuBar.h"

#include <algorithm>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "platform/WebView.h"

namespace velumo {

// d_ is declared first, so the reference members are bound from it after the move and not from
// `deps`.
MenuBar::MenuBar(Deps deps)
    : d_(std::move(deps)), executor_(d_.executor), item_(d_.item), panel_(d_.panel) {}

void MenuBar::registerOps(Dispatcher& d) {
    d.addMiniOp("open", [this](const auto& m) {
        openMainFromMini(readField<boost::json::object>(m, "go", {}));
    });
    d.addMiniOp("close", [this](const auto&) { hidePanel(); });
    d.addMiniOp("size", [this](const auto& m) {
        if (auto h = readField<double>(m, "h")) setPanelHeight(*h);
    });
    d.addMiniOp("look", [this](const auto& m) { look(readField<bool>(m, "dark", true)); });
}

void MenuBar::start() {
    item_.watchHost([this](bool shows) {
        trayShown_ = shows;
        pushTray();
    });
}

void MenuBar::mainPageReady() {
    pushTray();
}

void MenuBar::pushTray() {
    // Nothing is sent while the answer is unknown; the watchHost callback pushes it when it comes.
    if (trayShown_) d_.push({{"tray", *trayShown_}}, Page::main);
}

void MenuBar::installStatusItem() {
    if (item_.installed()) return;
    item_.install("Velumo", [this](Rect button) { togglePopover(button); });
    ensureMiniPage();
}

void MenuBar::ensureMiniPage() {
    if (miniCreated_) return;
    // Set before the call, so that a nested call cannot create a second page.
    miniCreated_ = true;
    d_.createMiniPage();
}

void MenuBar::removeStatusItem() {
    item_.remove();
    hidePanel();
}

void MenuBar::hidePanel() {
    VELUMO_ASSERT_MAIN(executor_);
    // A hide of a hidden panel leaves hiddenAt_ alone, so it does not prolong the reopen guard.
    if (!panel_.visible()) return;
    panel_.hide();
    hiddenAt_ = executor_.clock().now();
}

Rect MenuBar::placePanel(const Rect& button, const std::optional<Rect>& workArea, double height,
                         bool* anchoredBelow) {
    const Rect visible = workArea.value_or(button);
    double x = button.midX() - kPanelWidth / 2;
    x = std::max(x, visible.x + 8);
    // In a work area from 0 to 1920, an item centred at 1900 gives x = 1710, pulled back to 1920 -
    // 380 - 8 = 1532. Applied last, the right limit wins when the area is too narrow for both.
    x = std::min(x, visible.maxX() - kPanelWidth - 8);
    double y = button.maxY() + 6;
    bool below = true;
    // Above is chosen only if the panel fits there; when neither side has room it stays below.
    if (y + height > visible.maxY() && button.y - 6 - height >= visible.y) {
        y = button.y - 6 - height;
        below = false;
    }
    // Never over the desktop's own bars (a click point inside the top bar).
    if (workArea) y = std::max(y, visible.y);
    if (anchoredBelow) *anchoredBelow = below;
    return {x, y, kPanelWidth, height};
}

void MenuBar::togglePopover(const Rect& button) {
    VELUMO_ASSERT_MAIN(executor_);
    if (!item_.installed()) return;
    if (panel_.visible()) {
        hidePanel();
        return;
    }
    // The panel's own callback may hide it just before the click arrives. A click 200 ms after a
    // hide does nothing; one at 400 ms opens it.
    if (hiddenAt_ && executor_.clock().now() - *hiddenAt_ < kReopenGuard) return;
    openPanel(button, true);
}

void MenuBar::showPanel() {
    VELUMO_ASSERT_MAIN(executor_);
    if (panel_.visible()) return;
    ensureMiniPage();
    // An unknown tray state passes this test; only a known false rules the item out.
    if (item_.installed() && trayShown_ != false && lastButton_)
        return openPanel(*lastButton_, true);
    // The primary screen's work area; its top edge stands for an item.
    const auto area = panel_.workArea(Rect{});
    openPanel(area ? Rect{area->midX(), area->y, 0, 0} : Rect{}, false);
}

void MenuBar::openPanel(const Rect& button, bool fromItem) {
    if (fromItem) lastButton_ = button;
    if (WebView* mini = d_.mini()) {
        mini->evaluate("window.velumoNative&&window.velumoNative({reload:1,shown:1})");
        if (const auto* sync = d_.lastSync()) d_.push(*sync, Page::mini);
    }
    area_ = panel_.workArea(button);
    const Rect frame = placePanel(button, area_, height_, &anchoredBelow_);
    panelTop_ = anchoredBelow_ ? frame.y : frame.maxY();
    panel_.show(frame, [this] { hidePanel(); });
}

void MenuBar::setPanelHeight(double h) {
    VELUMO_ASSERT_MAIN(executor_);
    height_ = std::min(std::max(h, 180.0), 680.0);
    // Never past the screen: the room between the edge that stays and the work area's end.
    if (area_) {
        const double room = anchoredBelow_ ? area_->maxY() - panelTop_ : panelTop_ - area_->y;
        // This can go below the 180 minimum: the screen's limit wins.
        if (room > 0) height_ = std::min(height_, room);
    }
    Rect frame = panel_.frame();
    frame.height = height_;
    // Anchored above, the bottom edge stays: with panelTop_ at 1044, a height of 300 puts the top
    // at 744.
    frame.y = anchoredBelow_ ? panelTop_ : panelTop_ - height_;
    panel_.setFrame(frame);
}

void MenuBar::openMainFromMini(const boost::json::object& go) {
    hidePanel();
    d_.bringMainForward();
    d_.push({{"go", go}}, Page::main);
}

}  // namespace velumo
