#pragma once
// The desktop's notification service: shows a notice now. Velumo keeps the schedule itself.
// Main thread only.

#include <functional>
#include <string>

namespace velumo {

class Notifier {
  public:
    virtual ~Notifier() = default;
    // Whether a notification service answers (notices are then allowed).
    virtual bool available() = 0;
    virtual void show(const std::string& id, const std::string& title, const std::string& body,
                      bool sound) = 0;
    // The user clicked a notice (its default action).
    virtual void onActivated(std::function<void()> activated) = 0;
};

}  // namespace velumo
