#pragma once
// The main window and the factory that makes it. Main thread only.

#include <functional>
#include <memory>
#include <string>

namespace velumo {

class WebView;

// The editing commands of the web view that has the keyboard focus.
enum class EditingCommand { undo, cut, copy, paste, selectAll };

class MainWindow {
  public:
    virtual ~MainWindow() = default;
    virtual void setContent(WebView& view) = 0;
    // Restores the remembered size (else the default), centres the window and brings it forward.
    virtual void open() = 0;
    virtual void present() = 0;  // make key and order front
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual bool visible() const = 0;
    // Runs the editing command in the focused web view of the window.
    virtual void editingCommand(EditingCommand command) = 0;
    // Kept out of the taskbar and pager (no launcher icon of its own).
    virtual void setSkipTaskbar(bool skip) = 0;
    // A note after the title ("Velumo — 3 nuevas"); empty shows the title alone.
    virtual void setTitleNote(const std::string& note) = 0;
    // Runs `then` once, on the main thread, after the window has shown its first frame (for work
    // that must not slow the start down); a window that never shows one never runs it.
    virtual void afterFirstFrame(std::function<void()> then) { (void)then; }
};

struct MainWindowSpec {
    std::string title;
    int width = 0, height = 0;
    std::string autosaveName;         // the size is remembered under this name
    int minWidth = 0, minHeight = 0;  // the smallest the person can make it
};

class Windows {
  public:
    virtual ~Windows() = default;
    virtual std::unique_ptr<MainWindow> createMainWindow(const MainWindowSpec& spec) = 0;
};

}  // namespace velumo
