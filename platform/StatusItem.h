#pragma once
// The program's item in the desktop's status area. Main thread only.

#include <functional>
#include <string>

#include "platform/Geometry.h"

namespace velumo {

class StatusItem {
  public:
    virtual ~StatusItem() = default;
    // Shows the item; `activated` receives the rectangle of the item that was clicked (a point
    // where the desktop only tells the click). The item stays installed while no desktop shows
    // it, and appears as soon as one does.
    virtual void install(const std::string& tooltip, std::function<void(Rect)> activated) = 0;
    virtual void remove() = 0;
    virtual bool installed() const = 0;
    // The badge's label beside the item (empty: none); kept while the item is away or removed.
    virtual void setBadge(const std::string& label) = 0;
    // Follows whether this desktop shows status items at all; `changed` is called (on the main
    // thread) once that is known and at every change after it.
    virtual void watchHost(std::function<void(bool shows)> changed) = 0;
};

}  // namespace velumo
