#pragma once
// Notices through the freedesktop notification service, with libnotify. Each notice has the
// default action, so that clicking it reports back, and its buttons where the service has them.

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
    using Notifier::show;
    void show(const std::string& id, const std::string& title, const std::string& body, bool sound,
              const std::vector<NoticeAction>& actions) override;
    void onActivated(
        std::function<void(const std::string&, const std::string&)> activated) override {
        activated_ = std::move(activated);
    }

  private:
    void invoked(NotifyNotification* n, const char* action);

    std::function<void(const std::string&, const std::string&)> activated_;
    std::map<NotifyNotification*, std::string> shown_;  // kept until closed
};

}  // namespace velumo
