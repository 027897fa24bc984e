#pragma once
// Small desktop services: clipboard, sounds, the login item, the launcher badge, the status item
// and the floating panel. Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace velumo {

class WebView;

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with plain text, kept after the process exits.
    virtual void setText(const std::string& text) = 0;
};

class Sounds {
  public:
    virtual ~Sounds() = default;
    // Plays the desktop's sound of that name; nothing when there is none.
    virtual void play(const std::string& name) = 0;
};

class LoginItem {
  public:
    virtual ~LoginItem() = default;
    // Registers or unregisters the program to start at login; the error's description on failure.
    virtual std::optional<std::string> setEnabled(bool enabled) = 0;
    // Read back from the system each time.
    virtual bool enabled() const = 0;
};

class LauncherBadge {
  public:
    virtual ~LauncherBadge() = default;
    // A count on the launcher icon; nullopt removes it.
    virtual void setCount(std::optional<long long> count) = 0;
};

class ApplicationIcons {
  public:
    virtual ~ApplicationIcons() = default;
    // The icon of the installed application with that desktop entry, as a size×size PNG.
    virtual std::optional<std::string> iconPNG(const std::string& desktopId, int size) = 0;
    // Makes the image in `bytes` the program's icon; false when the bytes are not an image.
    virtual bool setApplicationIcon(const std::string& bytes) = 0;
    // Back to the program's own icon.
    virtual void resetApplicationIcon() = 0;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;  // screen coordinates, y grows downwards
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool operator==(const Rect&) const = default;
};

class StatusItem {
  public:
    virtual ~StatusItem() = default;
    // Shows the item; `activated` receives the rectangle of the item that was clicked (a point
    // where the desktop only tells the click).
    virtual void install(const std::string& tooltip, std::function<void(Rect)> activated) = 0;
    virtual void remove() = 0;
    virtual bool installed() const = 0;
};

class Panel {
  public:
    virtual ~Panel() = default;
    virtual void setContent(WebView& view) = 0;
    // Shows the panel at `frame`, takes keyboard focus, and reports focus loss or a click outside
    // through `dismissed` until it is hidden.
    virtual void show(const Rect& frame, std::function<void()> dismissed) = 0;
    virtual void hide() = 0;
    virtual bool visible() const = 0;
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual void setDark(bool dark) = 0;
    // The work area of the screen holding `point` (the whole screen less panels and docks).
    virtual std::optional<Rect> workArea(const Rect& near) const = 0;
};

}  // namespace velumo
