#pragma once
// Notices through the freedesktop notification service, with libnotify. Each notice has the
// default action, so that clicking it reports back.

#include <functional>
#include <map>

#include "platform/Notifier.h"

typedef struct _NotifyNotification NotifyNotification;

namespace velumo {

class LibnotifyNotifier final : public Notifier {
  public:
    LibnotifyNotifier();
    ~LibnotifyNotifier() override;
    bool available() override;
    void show(const std::string& id, const std::string& title, const std::string& body,
              bool sound) override;
    void onActivated(std::function<void()> activated) override {
        activated_ = std::move(activated);
    }

  private:
    std::function<void()> activated_;
    std::map<NotifyNotification*, std::string> shown_;  // kept until closed
};

}  // namespace velumo
