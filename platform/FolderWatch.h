#pragma once
// Watching a folder for changes made by other programs (a folder sync tool), and the machine's
// name for people. Main thread only; `changed` runs on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velumo {

class FolderWatch {
  public:
    virtual ~FolderWatch() = default;

    // Stops the watch when it goes away.
    class Handle {
      public:
        virtual ~Handle() = default;
    };
    // Calls `changed` whenever a file in `folder` or in a folder directly inside it appears,
    // changes or goes, and when `folder` itself goes. Several changes may come as one call.
    virtual std::unique_ptr<Handle> watch(const std::filesystem::path& folder,
                                          std::function<void()> changed) = 0;
    // The name people know this machine by (its host name).
    virtual std::string machineName() const = 0;
};

}  // namespace velumo
