#include "menubar/MenuBar.h"

#include <algorithm>

#include "platform/WebView.h"

namespace velumo {

MenuBar::MenuBar(Executor& executor, StatusItem& item, Panel& panel, Hooks hooks)
    : executor_(executor), item_(item), panel_(panel), hooks_(std::move(hooks)) {}

void MenuBar::installStatusItem() {
    if (item_.installed()) return;
    item_.install("Velumo", [this](Rect button) { togglePopover(button); });
    if (miniCreated_) return;
    miniCreated_ = true;
    hooks_.createMiniPage();
}

void MenuBar::removeStatusItem() {
    item_.remove();
    hidePanel();
}

void MenuBar::hidePanel() {
    if (!panel_.visible()) return;
    panel_.hide();
    hiddenAt_ = executor_.clock().now();
}

Rect MenuBar::placePanel(const Rect& button, const std::optional<Rect>& workArea, double height,
                         bool* anchoredBelow) {
    const Rect visible = workArea.value_or(button);
    double x = button.midX() - kPanelWidth / 2;
    x = std::max(x, visible.x + 8);
    x = std::min(x, visible.maxX() - kPanelWidth - 8);
    double y = button.maxY() + 6;
    bool below = true;
    if (y + height > visible.maxY() && button.y - 6 - height >= visible.y) {
        y = button.y - 6 - height;
        below = false;
    }
    if (anchoredBelow) *anchoredBelow = below;
    return {x, y, kPanelWidth, height};
}

void MenuBar::togglePopover(const Rect& button) {
    if (!item_.installed()) return;
    if (panel_.visible()) {
        hidePanel();
        return;
    }
    if (hiddenAt_ && executor_.clock().now() - *hiddenAt_ < kReopenGuard) return;
    if (WebView* mini = hooks_.mini()) {
        mini->evaluate("window.velumoNative&&window.velumoNative({reload:1,shown:1})");
        if (const auto* sync = hooks_.lastSync()) hooks_.push(*sync, Page::mini);
    }
    const Rect frame = placePanel(button, panel_.workArea(button), height_, &anchoredBelow_);
    panelTop_ = anchoredBelow_ ? frame.y : frame.maxY();
    panel_.show(frame, [this] { hidePanel(); });
}

void MenuBar::setPanelHeight(double h) {
    height_ = std::min(std::max(h, 180.0), 680.0);
    Rect frame = panel_.frame();
    frame.height = height_;
    frame.y = anchoredBelow_ ? panelTop_ : panelTop_ - height_;
    panel_.setFrame(frame);
}

void MenuBar::openMainFromMini(const boost::json::object& go) {
    hidePanel();
    hooks_.bringMainForward();
    hooks_.push({{"go", go}}, Page::main);
}

}  // namespace velumo
