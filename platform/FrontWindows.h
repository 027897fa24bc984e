#pragma once
// What the person is looking at: the front application, the windows on screen and, for a web
// browser, its current page read through the accessibility bus. Main thread.

#include <optional>
#include <string>
#include <vector>

namespace velumo {

struct FrontApplication {
    std::string name;       // as the desktop shows it; empty when unknown
    std::string desktopId;  // "firefox", "org.gnome.Epiphany"… (no ".desktop"); empty when unknown
    int pid = 0;
    // The front window's title where it comes with the application (read from the accessibility
    // bus when the window list does not know the front window); empty otherwise.
    std::string windowTitle = {};
};

struct ScreenWindow {
    int pid = 0;
    bool normal = false;  // an application window (not a dock, desktop, menu or dialog layer)
    std::string title;    // empty when it has none
};

struct BrowserPage {
    enum class Outcome {
        read,     // url and title read (either may be empty)
        refused,  // the browser does not let its page be read (accessibility off, no document)
        unknown,  // nothing could be asked, with no reason given
    };
    Outcome outcome = Outcome::unknown;
    std::string url = {};
    std::string title = {};
};

class FrontWindows {
  public:
    virtual ~FrontWindows() = default;
    virtual std::optional<FrontApplication> frontmost() = 0;
    // On-screen windows without desktop elements, front to back.
    virtual std::vector<ScreenWindow> windowsFrontToBack() = 0;
    // The page in front in that browser.
    virtual BrowserPage readPage(const FrontApplication& browser) = 0;
    // The desktop's accessibility switch, which Firefox and Chromium read when they start to
    // decide whether their pages go on the accessibility bus; nullopt where it cannot be read.
    virtual std::optional<bool> desktopAccessibility() = 0;
    // Turns it on or off, at the person's request; false when it cannot be set.
    virtual bool setDesktopAccessibility(bool on) = 0;
};

}  // namespace velumo
