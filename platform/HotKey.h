#pragma once
// The system-wide capture key, Control-Alt-C, by whichever route the desktop offers. Main thread.

#include <functional>
#include <string>

namespace velumo {

struct CaptureKeyState {
    enum class Route {
        pending,  // still being found out
        portal,   // the desktop portal's global shortcuts
        desktop,  // a keyboard shortcut in GNOME's settings that runs `velumo capturar`
        x11,      // a grab of the key on the X server (an X11 session)
        none,
    };
    // Why there is no route, when there is none.
    enum class Problem {
        none,
        taken,           // another program holds the key (X11)
        portalRefused,   // the portal has global shortcuts but refused ours
        desktopOffered,  // GNOME can run `velumo capturar` from its keyboard settings, with consent
        noRoute,         // a Wayland session with neither (sway, weston…)
    };
    Route route = Route::pending;
    Problem problem = Problem::none;
    std::string keys = {};  // the keys that work, as "Control+Alt+C"; empty when unknown
    // GNOME's keyboard settings can hold the shortcut (it may be on or off).
    bool desktopPossible = false;
};

class HotKey {
  public:
    virtual ~HotKey() = default;
    // Finds a route for the key, for the life of the process: `pressed` runs at each press,
    // `changed` whenever the state changes (also the first time it is known).
    virtual void registerCaptureKey(std::function<void()> pressed,
                                    std::function<void(const CaptureKeyState&)> changed) = 0;
    virtual CaptureKeyState state() const = 0;
    // With the person's consent: adds (or removes) the keyboard shortcut in the desktop's settings
    // that runs `velumo capturar`. The new state comes through `changed`.
    virtual void setDesktopShortcut(bool on) = 0;
};

}  // namespace velumo
