#pragma once
// The desktop's clipboard. Main thread only.

#include <string>

namespace velumo {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with plain text, kept after the process exits.
    virtual void setText(const std::string& text) = 0;
};

}  // namespace velumo
