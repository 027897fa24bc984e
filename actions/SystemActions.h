#pragma once
// The small ops that need only a platform call or two: opening links elsewhere, the clipboard,
// the page's settings and their effects, the login item, the launcher badge and sounds.
// Main thread only.

#include <boost/json.hpp>
#include <functional>
#include <string>

#include "bridge/PushChannel.h"
#include "platform/Clipboard.h"
#include "platform/Executor.h"
#include "platform/LauncherBadge.h"
#include "platform/LoginItem.h"
#include "platform/Settings.h"
#include "platform/Sounds.h"
#include "platform/Workspace.h"

namespace velumo {

class Dispatcher;

class SystemActions {
  public:
    struct Deps {
        Queue& main;
        Settings& settings;
        Workspace& workspace;
        Clipboard& clipboard;
        LoginItem& loginItem;
        LauncherBadge& badge;
        Sounds& sounds;
        PushChannel& push;
        // The status item, and the main window's presence.
        std::function<void()> installStatusItem;
        std::function<void()> removeStatusItem;
        std::function<bool()> statusItemExists;
        // Regular (true: launcher icon) or accessory (false) presence of the program.
        std::function<void(bool)> setDockIcon;
        std::function<void()> bringMainForward;
        std::function<void(const std::string&)> setTitleNote;
        // The badge beside the status item.
        std::function<void(const std::string&)> setItemBadge = {};
    };

    explicit SystemActions(Deps deps) : d_(std::move(deps)) {}
    void registerOps(Dispatcher& dispatcher);

    void openURL(const boost::json::object& message);
    void copy(const boost::json::object& message);
    void prefs(const boost::json::object& message);
    void loginStatus();
    // The settings that Ajustes shows, as this host keeps them ("settings" push): the page keeps
    // no copy of its own.
    void pushSettings();
    void badge(const boost::json::object& message);
    void sound(const boost::json::object& message);

    // The schemes that openURL hands to the system, matched case-sensitively.
    static bool isOpenable(std::string_view url);

  private:
    Deps d_;
    InFlight inFlight_;  // last: what it posted is cancelled first
};

}  // namespace velumo
