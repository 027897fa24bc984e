#pragma once
// A GTK menu at the pointer, over the root window: it takes the pointer and the keyboard while
// it is open (Escape closes it) and never raises or focuses a window of Velumo's.

#include "platform/PopupMenus.h"

namespace velumo {

class GtkPopupMenus final : public PopupMenus {
  public:
    void popUpAtPointer(const std::string& title, std::vector<PopupMenuItem> items,
                        std::function<void(std::optional<std::string>)> chosen) override;
};

}  // namespace velumo
