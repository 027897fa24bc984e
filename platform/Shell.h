#pragma once
// The application shell: event loop, main menu, main window, workspace and dialogs.
// Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumo {

class WebView;

enum class MenuAction {
    openSettings,
    checkUpdates,
    hide,
    quit,
    undo,
    cut,
    copy,
    paste,
    selectAll,
    minimize,
    close,
};

struct MenuItem {
    std::string title;
    MenuAction action;
    std::optional<char> key;  // with the primary modifier (Ctrl)
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    virtual void didFinishLaunching() = 0;
    // The user launched the program again or activated it while it runs.
    virtual void handleReopen() = 0;
    virtual void willTerminate() = 0;
    virtual void menuActionChosen(MenuAction action) = 0;
};

class Application {
  public:
    virtual ~Application() = default;
    // Runs the event loop until terminate(); didFinishLaunching and willTerminate are called from
    // it.
    virtual int run(ApplicationDelegate& delegate, const std::vector<Submenu>& menu) = 0;
    virtual void terminate() = 0;
};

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
    virtual void editingCommand(MenuAction action) = 0;
    // Kept out of the taskbar and pager (no launcher icon of its own).
    virtual void setSkipTaskbar(bool skip) = 0;
    // A note after the title ("Velumo — 3 nuevas"); empty shows the title alone.
    virtual void setTitleNote(const std::string& note) = 0;
};

struct MainWindowSpec {
    std::string title;
    int width = 0, height = 0;
    std::string autosaveName;  // the size is remembered under this name
};

class Windows {
  public:
    virtual ~Windows() = default;
    virtual std::unique_ptr<MainWindow> createMainWindow(const MainWindowSpec& spec) = 0;
};

class Workspace {
  public:
    virtual ~Workspace() = default;
    // Opens the URL with the system's default handler.
    virtual void openURL(const std::string& url) = 0;
    // Shows the file selected in a file manager window (the folder when no file manager answers).
    virtual void revealFile(const std::filesystem::path& file) = 0;
    // Opens a file or folder with its default application.
    virtual void openFile(const std::filesystem::path& file) = 0;
    // Starts the quick previewer on the file, without a shell; its process id, or nullopt when no
    // previewer could be started.
    virtual std::optional<int> startPreview(const std::filesystem::path& file) = 0;
    // Brings the windows of that process to the front; nothing when it has none.
    virtual void activateProcess(int pid) = 0;
    // Moves the file to the user's trash.
    virtual bool trash(const std::filesystem::path& file) = 0;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void alert(const std::string& message, std::function<void()> done) = 0;
    virtual void confirm(const std::string& message, std::function<void(bool)> done) = 0;
    virtual void prompt(const std::string& message, const std::string& defaultText,
                        std::function<void(std::optional<std::string>)> done) = 0;
    // Files only; an empty list when the user cancels.
    virtual void openFiles(bool multiple, const std::string& acceptLabel,
                           std::function<void(std::vector<std::string>)> done) = 0;
    // One folder (new folders may be made); nullopt when the user cancels.
    virtual void chooseFolder(const std::string& message, const std::string& acceptLabel,
                              std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // A place to save to, proposing `name`; nullopt when the user cancels. `filterPattern`, when
    // not empty, limits the choice to such files ("*.pdf").
    virtual void saveFile(const std::string& name, const std::string& filterPattern,
                          std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // A modal alert for an error.
    virtual void showError(const std::string& message, const std::string& detail) = 0;
};

}  // namespace velumo
