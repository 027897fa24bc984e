#pragma once
// Icons of installed applications, and the program's own icon. Main thread only.

#include <optional>
#include <string>

namespace velumo {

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

}  // namespace velumo
