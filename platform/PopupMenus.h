#pragma once
// A menu at the pointer that does not raise Velumo's windows. Main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velumo {

struct PopupMenuItem {
    std::string title = {};
    std::optional<std::string> value = {};  // given back when chosen; none: a disabled heading
    bool separator = false;
};

class PopupMenus {
  public:
    virtual ~PopupMenus() = default;
    // `chosen` gets the chosen item's value, or nullopt when the menu was dismissed.
    virtual void popUpAtPointer(const std::string& title, std::vector<PopupMenuItem> items,
                                std::function<void(std::optional<std::string>)> chosen) = 0;
};

}  // namespace velumo
