/*
 * Lets application code run without a window system: the fakes store what they are asked in public
 * members that a test reads afterwards, and flags or scripted answers set beforehand decide the
 * results. Completions given to the dialogs and to openFile run inside the call, before it
 * returns, so no executor has to turn for them. The first-frame callback is different: the window
 * only keeps it until the test calls it. The window factory gives the window away but remembers
 * its address, so the test can still reach the fake behind the interface.
 */
#pragma once
// Recording fakes of the application shell: application, main window, workspace, dialogs.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/MainWindow.h"
#include "platform/WebView.h"
#include "platform/Workspace.h"

namespace velumo::fakes {

// There is no event loop: run() returns as soon as the launch callback does, and the test carries
// on with the launched application.
class FakeApplication final : public Application {
  public:
    int run(ApplicationDelegate& delegate, const std::vector<Submenu>& m) override {
        // Stored before the delegate is called, so the menu can already be read during launch.
        menu = m;
        delegate.didFinishLaunching();
        return 0;
    }
    void terminate() override { ++terminations; }
    std::vector<Submenu> menu;
    int terminations = 0;
};

class FakeMainWindow final : public MainWindow {
  public:
    explicit FakeMainWindow(MainWindowSpec s) : spec(std::move(s)) {}
    // Only the address is kept, so the view has to outlive any use of `content`.
    void setContent(WebView& view) override { content = &view; }
    void open() override {
        // `opened` stays true once set, while `shown` follows later calls: after open() and hide()
        // they are true and false.
        opened = true;
        shown = true;
    }
    void present() override {
        shown = true;
        ++presents;
    }
    void hide() override { shown = false; }
    void minimize() override { minimized = true; }
    bool visible() const override { return shown; }
    void editingCommand(EditingCommand command) override { commands.push_back(command); }
    void setSkipTaskbar(bool skip) override { skipTaskbar = skip; }
    void setTitleNote(const std::string& n) override { note = n; }
    // A second call replaces a callback that is still waiting.
    void afterFirstFrame(std::function<void()> then) override { firstFrame = std::move(then); }

    MainWindowSpec spec;
    std::function<void()> firstFrame;  // what waits for the first frame
    WebView* content = nullptr;
    bool opened = false, shown = false, minimized = false;
    int presents = 0;
    std::vector<EditingCommand> commands;
    bool skipTaskbar = false;
    std::string note;
};

class FakeWindows final : public Windows {
  public:
    std::unique_ptr<MainWindow> createMainWindow(const MainWindowSpec& spec) override {
        auto w = std::make_unique<FakeMainWindow>(spec);
        // Taken before ownership passes to the caller. The pointer is valid only while the caller
        // keeps the window, and a second creation makes it point to the newer one.
        main = w.get();
        return w;
    }
    FakeMainWindow* main = nullptr;
};

class FakeWorkspace final : public Workspace {
  public:
    void openURL(const std::string& url) override { opened.push_back(url); }
    void revealFile(const std::filesystem::path& file) override { revealed.push_back(file); }
    void openFile(const std::filesystem::path& file, std::function<void(bool)> done) override {
        openedFiles.push_back(file);
        // The file is recorded either way; `noProgram` only turns the reported result from true to
        // false. An empty callback is allowed here.
        if (done) done(!noProgram);
    }
    bool noProgram = false;
    bool openWithDefaultFor(const std::string& uri, const std::string& contentType) override {
        // A refused request leaves no entry in `openedWith`, whereas trash() records its file even
        // when it fails.
        if (!handlers) return false;
        openedWith.emplace_back(uri, contentType);
        return true;
    }
    std::optional<int> startPreview(const std::filesystem::path& file) override {
        if (!previewer) return std::nullopt;
        previewed.push_back(file);
        // A fixed process id, so a test can look for the same number in `activated` if the caller
        // passes it on.
        return 4242;
    }
    void activateProcess(int pid) override { activated.push_back(pid); }
    // This really deletes from the disk, so tests should pass files they created themselves.
    bool trash(const std::filesystem::path& file) override {
        trashed.push_back(file);
        if (trashFails) return false;
        std::error_code ec;
        // The error_code form reports failure as false instead of throwing. Trashing the same file
        // twice gives true, then false as nothing is left to remove, with two entries in
        // `trashed`.
        return std::filesystem::remove(file, ec);
    }
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed, openedFiles, previewed, trashed;
    std::vector<int> activated;
    std::vector<std::pair<std::string, std::string>> openedWith;  // uri, content type
    bool handlers = true;
    bool previewer = true;
    bool trashFails = false;
};

// Answers each dialog at once with the next scripted answer (defaults: confirm true, prompt the
// default text), and records the messages.
class FakeDialogs final : public Dialogs {
  public:
    void alert(const std::string& message, std::function<void()> done) override {
        messages.push_back(message);
        // Called without a check, so the dialogs need a callable completion; an empty
        // std::function would throw.
        done();
    }
    void confirm(const std::string& message, std::function<void(bool)> done) override {
        messages.push_back(message);
        bool answer = true;
        if (!confirmAnswers.empty()) {
            answer = confirmAnswers.front();
            // Removed before `done` runs, so a dialog opened from inside the callback gets the
            // next answer. With {false} scripted, the first confirm answers false and the second
            // true.
            confirmAnswers.pop_front();
        }
        done(answer);
    }
    void prompt(const std::string& message, const std::string& defaultText,
                std::function<void(std::optional<std::string>)> done) override {
        messages.push_back(message);
        // A scripted nullopt is passed on as it is; the default text is used only when the queue
        // is empty.
        std::optional<std::string> answer = defaultText;
        if (!promptAnswers.empty()) {
            answer = promptAnswers.front();
            promptAnswers.pop_front();
        }
        done(answer);
    }
    void openFiles(bool multiple, const std::string& label,
                   std::function<void(std::vector<std::string>)> done) override {
        lastMultiple = multiple;
        labels.push_back(label);
        // Not used up by the call: the same list is given each time until the test changes it, and
        // it starts empty.
        done(files);
    }
    void chooseFolder(const std::string& message, const std::string& label,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
        messages.push_back(message);
        labels.push_back(label);
        // Unset gives the caller nullopt, which is the result unless the test sets a folder.
        done(folder);
    }
    void saveFile(const std::string& name, const std::string& filter,
                  std::function<void(std::optional<std::filesystem::path>)> done) override {
        proposed.push_back(name);
        filters.push_back(filter);
        done(saveTo);
    }
    void showError(const std::string& message, const std::string& detail) override {
        errors.push_back(message + " | " + detail);
    }

    std::vector<std::string> messages;
    std::deque<bool> confirmAnswers;
    void ask(const std::string& title, const std::string& message, const std::string& informative,
             const std::vector<std::string>& buttons, std::function<void(size_t)> done) override {
        // Title and question are added together, so the same index in `askTitles` and `asked`
        // belongs to one call.
        askTitles.push_back(title);
        asked.push_back({message, informative, buttons});
        // Without a scripted answer the result is 0. Scripted numbers are not compared with the
        // number of buttons, so the test must keep them in range.
        size_t answer = 0;
        if (!askAnswers.empty()) {
            answer = askAnswers.front();
            askAnswers.pop_front();
        }
        done(answer);
    }
    struct Asked {
        std::string message, informative;
        std::vector<std::string> buttons;
        bool operator==(const Asked&) const = default;
    };
    std::vector<Asked> asked;
    std::vector<std::string> askTitles;  // the window title of each of `asked`
    std::deque<size_t> askAnswers;
    std::deque<std::optional<std::string>> promptAnswers;
    std::vector<std::string> files;
    bool lastMultiple = false;
    std::vector<std::string> labels, proposed, filters, errors;
    std::optional<std::filesystem::path> folder, saveTo;
};

}  // namespace velumo::fakes
