#pragma once
// Starting the program at login. Main thread only.

#include <optional>
#include <string>

namespace velumo {

class LoginItem {
  public:
    virtual ~LoginItem() = default;
    // Registers or unregisters the program to start at login; the error's description on failure.
    virtual std::optional<std::string> setEnabled(bool enabled) = 0;
    // Read back from the system each time.
    virtual bool enabled() const = 0;
};

}  // namespace velumo
