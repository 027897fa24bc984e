#pragma once
// Alerts and the open and save panels. Main thread only; answers come back on it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velumo {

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
    // A modal alert titled `title`, with an informative text and these buttons, the first the
    // default (one "Aceptar" when none are given); `done` gets the chosen button's index.
    virtual void ask(const std::string& title, const std::string& message,
                     const std::string& informative, const std::vector<std::string>& buttons,
                     std::function<void(size_t)> done) = 0;
};

}  // namespace velumo
