#pragma once
// The system-wide capture key, Control-Alt-C. Main thread.

#include <functional>

namespace velumo {

class HotKey {
  public:
    virtual ~HotKey() = default;
    // Registers the key for the life of the process; `pressed` runs on the main thread at each
    // press. A registration that fails (another program holds the key) is only logged.
    virtual void registerCaptureKey(std::function<void()> pressed) = 0;
};

}  // namespace velumo
