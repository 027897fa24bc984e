#pragma once
// The capture key: Control-Alt-C saves what the person is reading into Velumo without switching
// to it. From a known browser, the page's address and title (read through the accessibility
// bus); from any other program, its front window's title or its name. Optionally the board is
// picked from a menu at the pointer. The page creates the item from the `clip` push and says
// what it kept (`clipKept`); the notice confirms that, so that nothing is announced that the page
// did not keep. `velumo capturar` does the same as the key. The page's Ajustes are told which
// route brings the key here (`captureKey`) and the state of the desktop's accessibility switch
// (`a11y`), which Firefox and Chromium need. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/PushChannel.h"
#include "platform/FrontWindows.h"
#include "platform/HotKey.h"
#include "platform/PopupMenus.h"
#include "platform/Settings.h"

namespace velumo {

class Dispatcher;

class ClipCapture {
  public:
    struct Deps {
        Settings& settings;
        HotKey& hotKey;
        FrontWindows& windows;
        PopupMenus& menus;
        PushChannel& push;
        // A notice at once (title, body): the capture notice of the notifications.
        std::function<void(const std::string&, const std::string&)> notify;
    };
    struct Target {
        std::string id, title;
    };
    enum class Family { chrome, firefox };

    explicit ClipCapture(Deps deps);
    void registerOps(Dispatcher& dispatcher);  // clipTargets, clipKept, captureKey, a11y

    // At launch: the key, for the life of the process.
    void installHotKey();
    void captureFrontPage();

    const std::vector<Target>& targets() const { return targets_; }
    static std::optional<Family> browserFamily(const std::string& desktopId);
    // The board menu: heading, "Inspiración", separator, at most 14 boards.
    static std::vector<PopupMenuItem> menuItems(const std::vector<Target>& targets);
    // What the refusal notice tells a person to do in that browser (named `app`), with the
    // desktop's accessibility switch as it is (nullopt: unknown).
    static std::string allowText(Family family, const std::string& app,
                                 std::optional<bool> accessibility);
    // What Ajustes says of the capture key.
    static std::string keyText(const CaptureKeyState& state);

  private:
    void pushKeyState();
    void pushAccessibility();
    void finish(const std::string& url, const std::string& title, const std::string& app,
                const std::string& to);

    Deps d_;
    std::vector<Target> targets_;
    bool menuOpen_ = false;  // a press while the menu is open is ignored
    int unconfirmed_ = 0;    // clips pushed that the page has not said it kept
};

}  // namespace velumo
