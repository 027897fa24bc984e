#pragma once
// The desktop's clipboard. Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace velumo {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with plain text, kept after the process exits.
    virtual void setText(const std::string& text) = 0;
    // The image on the clipboard as PNG, nullopt when it holds none; `done` on the main thread.
    virtual void imagePNG(std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace velumo
