#pragma once
// The small ops that need only a platform call or two: opening links elsewhere, the clipboard,
// the page's settings and their effects, the login item, the launcher badge and sounds.
// Main thread only.

#include <boost/json.hpp>
#include <functional>

#include "bridge/PushChannel.h"
#include "platform/Platform.h"

namespace velumo {

class SystemActions {
  public:
    struct Hooks {
        std::function<void()> installStatusItem;
        std::function<void()> removeStatusItem;
        std::function<bool()> statusItemExists;
        // Regular (true: launcher icon) or accessory (false) presence of the program.
        std::function<void(bool)> setDockIcon;
        std::function<void()> bringMainForward;
        std::function<void(const std::string&)> setTitleNote;
    };

    SystemActions(Platform& platform, PushChannel& push, Hooks hooks);

    void openURL(const boost::json::object& message);
    void copy(const boost::json::object& message);
    void prefs(const boost::json::object& message);
    void loginStatus();
    void badge(const boost::json::object& message);
    void sound(const boost::json::object& message);

    // The schemes that openURL hands to the system, matched case-sensitively.
    static bool isOpenable(std::string_view url);

  private:
    Platform& platform_;
    PushChannel& push_;
    Hooks hooks_;
};

}  // namespace velumo
