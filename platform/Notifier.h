#pragma once
// The desktop's notification service: shows a notice now. Velumo keeps the schedule itself.
// Main thread only; the activation callback runs on the main thread.

#include <functional>
#include <string>
#include <vector>

namespace velumo {

// A button of a notice; its `key` comes back when it is pressed.
struct NoticeAction {
    std::string key, label;
};

class Notifier {
  public:
    virtual ~Notifier() = default;
    // Whether a notification service answers (notices are then allowed).
    virtual bool available() = 0;
    // `actions` are shown only where the service shows buttons on notices.
    virtual void show(const std::string& id, const std::string& title, const std::string& body,
                      bool sound, const std::vector<NoticeAction>& actions) = 0;
    void show(const std::string& id, const std::string& title, const std::string& body,
              bool sound) {
        show(id, title, body, sound, {});
    }
    // The person clicked notice `id` ("default") or one of its buttons (its key).
    virtual void onActivated(
        std::function<void(const std::string& id, const std::string& action)> activated) = 0;
};

}  // namespace velumo
