#pragma once
// Handing URLs and files to the desktop. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velumo {

class Workspace {
  public:
    virtual ~Workspace() = default;
    // Opens the URL with the system's default handler.
    virtual void openURL(const std::string& url) = 0;
    // Shows the file selected in a file manager window (the folder when no file manager answers).
    virtual void revealFile(const std::filesystem::path& file) = 0;
    // Opens a file or folder with its default application; `done`, on the main thread, says
    // whether a program took it.
    virtual void openFile(const std::filesystem::path& file,
                          std::function<void(bool opened)> done = {}) = 0;
    // Opens the URI with the default application for that content type ("message/rfc822",
    // "x-scheme-handler/mailto"); false when there is none or it could not be started.
    virtual bool openWithDefaultFor(const std::string& uri, const std::string& contentType) = 0;
    // Starts the quick previewer on the file, without a shell; its process id, or nullopt when no
    // previewer could be started.
    virtual std::optional<int> startPreview(const std::filesystem::path& file) = 0;
    // Brings the windows of that process to the front; nothing when it has none.
    virtual void activateProcess(int pid) = 0;
    // Moves the file to the user's trash.
    virtual bool trash(const std::filesystem::path& file) = 0;
};

}  // namespace velumo
