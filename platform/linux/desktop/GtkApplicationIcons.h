#pragma once
// Icons of installed applications from their desktop entries and the icon theme, and the program's
// own icon on every window.

#include <filesystem>

#include "platform/ApplicationIcons.h"

namespace velumo {

class GtkApplicationIcons final : public ApplicationIcons {
  public:
    // `ownIcon` is the program's icon file (an SVG or PNG).
    explicit GtkApplicationIcons(std::filesystem::path ownIcon) : ownIcon_(std::move(ownIcon)) {}
    std::optional<std::string> iconPNG(const std::string& desktopId, int size) override;
    bool setApplicationIcon(const std::string& bytes) override;
    void resetApplicationIcon() override;

  private:
    const std::filesystem::path ownIcon_;
};

}  // namespace velumo
