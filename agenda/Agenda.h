#pragma once
// The agenda: events of a window around today, the calendars and the open reminders, read from the
// desktop's calendar store and pushed to both pages; new events and completed reminders written
// back. Main thread, where the store's answers come too.

#include <boost/json.hpp>
#include <functional>
#include <optional>
#include <string>

#include "bridge/PushChannel.h"
#include "platform/CalendarStore.h"
#include "platform/Executor.h"
#include "platform/Settings.h"

namespace velumo {

class Dispatcher;

class Agenda {
  public:
    struct Deps {
        Executor& executor;
        Settings& settings;
        CalendarStore& store;
        PushChannel& push;
        std::function<bool()> miniExists;
        std::function<void()> askPageToSync;  // evaluates the sync script in the main page
    };

    explicit Agenda(Deps deps);
    // sync and done from both pages, add from the main page.
    void registerOps(Dispatcher& dispatcher);

    // Another program (or this one) changed the store: the main page is asked to sync. Started
    // by the first read when it has answered, so that it tells only of later changes; once.
    void startWatching();
    void readAgenda();
    // The first read, made before the page asks (once the main window has shown its first
    // frame): its answer serves the page's first sync. Only for a page that has asked for the
    // agenda before (kKeyRead), so that a person without it never loads the calendar service;
    // nothing once a read has been made.
    void prefetch();
    static constexpr const char* kKeyRead = "agendaLeida";
    // The main page's sync: the prefetched answer when there is one not yet given, else a read.
    void sync();
    void add(const boost::json::object& message);
    // An event changed or deleted from the page: this occurrence or all of a repeating one.
    void edit(const boost::json::object& message);
    void remove(const boost::json::object& message);
    void done(const boost::json::object& message);
    // The mini page's sync: the last snapshot, if there is one.
    void syncMini();
    const std::optional<boost::json::object>& lastSync() const { return lastSync_; }

    // The longest event `add` writes: ten years.
    static constexpr double kMaxDurationHours = 24 * 3653;

    // Records as the page receives them.
    static boost::json::object snapshot(const AgendaRead& read);
    static std::string hexColor(const std::optional<std::array<double, 3>>& rgb);
    // "yyyy-MM-dd HH:mm" in local time; nullopt when it does not parse.
    static std::optional<NewEvent> parseStart(const std::string& date, const std::string& time);

  private:
    // The event a message describes (date, time, dur, title, place), nullopt when it is none.
    static std::optional<NewEvent> eventOf(const boost::json::object& message);
    static std::optional<EventRef> refOf(const boost::json::object& message);
    // The error push of a write, with the `ref` of the request it answers (when it had one), so
    // that the page tells it from the other errors.
    static boost::json::object failure(const char* text, const std::string& ref);
    void afterChange(WriteResult result, const char* replyKey, const std::string& ref,
                     const char* failure);

    Deps d_;
    PushChannel& push_;
    CalendarStore& store_;
    // What the page is given: the snapshot (also kept as lastSync), or the error.
    void deliver(const AgendaRead& read);
    std::optional<boost::json::object> lastSync_;
    bool watching_ = false;
    enum class First { none, reading, answered, given } first_ = First::none;
    std::optional<AgendaRead> firstRead_;  // the prefetched answer, until the page asks
    bool pageAsked_ = false;               // the page's sync came while the prefetch ran
    InFlight inFlight_;  // last: the store's answers never reach a destroyed agenda
};

}  // namespace velumo
