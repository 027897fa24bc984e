#pragma once
// The floating panel under the status item. Main thread only.

#include <functional>
#include <optional>

#include "platform/Geometry.h"

namespace velumo {

class WebView;

class Panel {
  public:
    virtual ~Panel() = default;
    virtual void setContent(WebView& view) = 0;
    // Shows the panel at `frame`, takes keyboard focus, and reports focus loss or a click outside
    // through `dismissed` until it is hidden.
    virtual void show(const Rect& frame, std::function<void()> dismissed) = 0;
    virtual void hide() = 0;
    virtual bool visible() const = 0;
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual void setDark(bool dark) = 0;
    // The work area of the screen holding `point` (the whole screen less panels and docks).
    virtual std::optional<Rect> workArea(const Rect& near) const = 0;
};

}  // namespace velumo
