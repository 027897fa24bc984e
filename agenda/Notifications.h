#pragma once
// Local notifications. The desktop has no scheduler, so Velumo keeps the pending notices itself:
// in avisos.json in the data folder (written atomically, so they survive restarts), each fired by
// the running program at the start of its minute in local time; a notice whose moment passed while
// Velumo was not running is shown at the next start. The page's notices ("vl-" + its id: "e…"
// for an event, "t…" for a task) offer "Posponer 10 min" and "Abrir" (an event) or "Para
// mañana" (a task); a notice put off is kept as "sn-" + the page's id, which the page's next
// schedule leaves alone. A task's notice shown after its moment (missed, or put off) begins
// "Fuera de plazo"; an event's says how long until, or since, its start then. Main thread only.

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <string>

#include "bridge/PushChannel.h"
#include "platform/Executor.h"
#include "platform/Notifier.h"

namespace velumo {

class Dispatcher;

class Notifications {
  public:
    static constexpr size_t kMaxEntries = 60;

    struct Deps {
        Executor& executor;
        Notifier& notifier;
        PushChannel& push;
        std::function<void()> bringMainForward;  // a click on a notice
    };
    explicit Notifications(Deps deps);
    void registerOps(Dispatcher& dispatcher);

    ~Notifications() { timer_.cancel(); }

    // At launch: loads the schedule, shows what was missed, arms the timer, listens for clicks.
    void start();
    void notify(const boost::json::object& message);
    // An immediate notice for a captured page, without sound.
    void postCaptureNotification(const std::string& title, const std::string& body);

    struct Pending {
        std::string title, body;
        double at = 0;      // seconds since 1970
        double starts = 0;  // an event's start (its body begins with the time until it); 0: none
    };
    const std::map<std::string, Pending>& pending() const { return pending_; }

    // The start of the local minute that holds `seconds` (daylight-saving changes included).
    static double startOfMinute(double seconds);
    // Whether `seconds` since 1970 is a moment a notice can have (up to the end of year 9999);
    // others are invalid, never "now".
    static bool validMoment(double seconds);
    static constexpr double kLatestMoment = 253402300799;
    // How long "Posponer 10 min" puts a notice off.
    static constexpr double kSnoozeSeconds = 600;
    // The words of an event's notice for its start `minutes` from now (negative: ago).
    static std::string leadText(double minutes);

  private:
    void activated(const std::string& id, const std::string& action);
    void arm();
    void fire();
    void save() const;
    double now() const;

    Executor& executor_;
    Notifier& notifier_;
    PushChannel& push_;
    std::function<void()> bringMainForward_;
    std::map<std::string, Pending> pending_;
    std::map<std::string, Pending> shown_;  // the last notices shown, for their buttons
    WorkItem timer_;
};

}  // namespace velumo
