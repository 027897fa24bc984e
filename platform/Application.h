#pragma once
// The application: the event loop, its main menu and the application-level events.
// Main thread only.

#include <optional>
#include <string>
#include <vector>

namespace velumo {

// A menu item as data: the application names its action and is told the name when it is chosen.
struct MenuItem {
    std::string title;
    std::string action;
    std::optional<char> key;  // with the primary modifier (Ctrl)
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    // The program is the running instance and is about to launch (a second start that hands its
    // command line over to the running one never gets here).
    virtual void willFinishLaunching() {}
    virtual void didFinishLaunching() = 0;
    // The user launched the program again or activated it while it runs.
    virtual void handleReopen() = 0;
    virtual void willTerminate() = 0;
    virtual void menuItemChosen(const std::string& action) = 0;
    // Handed over from outside (the command line, the exported actions, the desktop entry's
    // actions): a text to note down, or nullopt to ask the person for one.
    virtual void textArrived(std::optional<std::string> text) = 0;
    // A note handed over the same way (no title: ask for one); its new identifier, or empty when
    // the person is asked.
    virtual std::string noteArrived(std::optional<std::string> title, std::string body) = 0;
    // `velumo capturar`: capture the front page as the capture key does.
    virtual void captureArrived() = 0;
    // The panel of today was asked for from outside (`velumo hoy`, the desktop entry's "Hoy").
    virtual void todayRequested() {}
};

class Application {
  public:
    virtual ~Application() = default;
    // Runs the event loop until terminate(); didFinishLaunching and willTerminate are called from
    // it.
    virtual int run(ApplicationDelegate& delegate, const std::vector<Submenu>& menu) = 0;
    virtual void terminate() = 0;
    // The desktop prefers a dark appearance (known once the loop runs).
    virtual bool prefersDarkAppearance() const { return false; }
};

}  // namespace velumo
