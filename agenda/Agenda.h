#pragma once
// The agenda: events of a window around today, the calendars and the open reminders, read from the
// desktop's calendar store and pushed to both pages; new events and completed reminders written
// back. Main thread; the store answers on its own thread and the results come back here.

#include <boost/json.hpp>
#include <optional>

#include "bridge/PushChannel.h"
#include "platform/CalendarStore.h"
#include "platform/Platform.h"

namespace velumo {

class Agenda {
  public:
    struct Hooks {
        std::function<bool()> miniExists;
        std::function<void()> askPageToSync;  // evaluates the sync script in the main page
    };

    Agenda(Platform& platform, PushChannel& push, CalendarStore& store, Hooks hooks);

    // Another program (or this one) changed the store: the main page is asked to sync.
    void startWatching();
    void readAgenda();
    void add(const boost::json::object& message);
    void done(const boost::json::object& message);
    // The mini page's sync: the last snapshot, if there is one.
    void syncMini();
    const std::optional<boost::json::object>& lastSync() const { return lastSync_; }

    // Records as the page receives them.
    static boost::json::object snapshot(const AgendaRead& read);
    static std::string hexColor(const std::optional<std::array<double, 3>>& rgb);
    // "yyyy-MM-dd HH:mm" in local time; nullopt when it does not parse.
    static std::optional<NewEvent> parseStart(const std::string& date, const std::string& time);

  private:
    Platform& platform_;
    PushChannel& push_;
    CalendarStore& store_;
    Hooks hooks_;
    std::optional<boost::json::object> lastSync_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velumo
