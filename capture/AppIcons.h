#pragma once
// Icons of other applications for the page, and the program's own icon, which the user may
// replace. Main thread only.

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "bridge/PushChannel.h"
#include "platform/ApplicationIcons.h"
#include "platform/Settings.h"

namespace velumo {

class Dispatcher;

class AppIcons {
  public:
    struct Deps {
        ApplicationIcons& icons;
        Settings& settings;
        PushChannel& push;
    };
    explicit AppIcons(Deps deps) : icons_(deps.icons), settings_(deps.settings), push_(deps.push) {}
    void registerOps(Dispatcher& dispatcher);

    void appIcons();
    void appIcon(const boost::json::object& message);
    // At launch: the stored icon when it is an image, else the program's own.
    void applyStoredIcon();

    // The desktop entries tried for each key, in order.
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& table();

  private:
    ApplicationIcons& icons_;
    Settings& settings_;
    PushChannel& push_;
};

}  // namespace velumo
