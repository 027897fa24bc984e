#pragma once
// The count on the program's launcher icon. Main thread only.

#include <optional>

namespace velumo {

class LauncherBadge {
  public:
    virtual ~LauncherBadge() = default;
    // A count on the launcher icon; nullopt removes it.
    virtual void setCount(std::optional<long long> count) = 0;
};

}  // namespace velumo
