#pragma once
// The desktop's sound theme. Main thread only.

#include <string>

namespace velumo {

class Sounds {
  public:
    virtual ~Sounds() = default;
    // Plays the desktop's sound of that name; nothing when there is none.
    virtual void play(const std::string& name) = 0;
};

}  // namespace velumo
