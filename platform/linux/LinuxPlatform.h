#pragma once
// Owns the Linux implementation of every platform interface.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace velumo {

class LinuxPlatform {
  public:
    // `arguments`: the command line, the program's name first.
    explicit LinuxPlatform(std::vector<std::string> arguments = {});
    ~LinuxPlatform();
    Platform& platform() { return *platform_; }

    // The bundled page folder, or $VELUMO_PAGE_DIR when set.
    static std::filesystem::path pageFolder();
    // The icon theme folder of the program's own icons.
    static std::filesystem::path iconFolder();
    // The folder of the web process extension.
    static std::filesystem::path webExtensionFolder();

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Platform> platform_;
};

}  // namespace velumo
