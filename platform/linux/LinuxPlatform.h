#pragma once
// Owns the Linux implementation of every platform interface.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace velumo {

class HeapTrim;

class LinuxPlatform {
  public:
    // `arguments`: the command line, the program's name first.
    explicit LinuxPlatform(std::vector<std::string> arguments = {});
    ~LinuxPlatform();
    Platform& platform() { return *platform_; }
    // What gives malloc's free memory back after the bridge's large work (for tests).
    HeapTrim& heapTrim();

    // The bundled page folder, or $VELUMO_PAGE_DIR when set.
    std::filesystem::path pageFolder() const;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Platform> platform_;
};

}  // namespace velumo
