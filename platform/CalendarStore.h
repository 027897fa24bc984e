#pragma once
// The desktop's calendar store: event calendars and task lists (reminders are tasks). Called on
// the main thread; every answer comes on the main thread, and none once its request is cancelled.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Executor.h"

namespace velumo {

struct CalendarInfo {
    std::string id;  // the store's identifier of the calendar
    std::string title;
    std::optional<std::array<double, 3>> rgb;  // sRGB, 0 to 1; none without a colour
    bool writable = false;
    std::string source;      // the account's title, empty without one
    bool birthdays = false;  // the desktop's calendar of the contacts' birthdays
};

// One occurrence of an event that overlaps the window, its times in local time.
struct EventOccurrence {
    std::optional<std::string> uid;
    std::optional<std::string> title;
    std::string date;    // yyyy-MM-dd of the start
    std::string time;    // HH:mm of the start, empty for an all-day event
    double seconds = 0;  // end minus start
    std::optional<std::string> location;
    size_t calendar = 0;  // index into the calendars of the same read
    // Of an occurrence of a repeating event: its original start, in iCalendar form (UTC); empty
    // for an event that does not repeat.
    std::string recurrenceId = {};
    // The event's own reminders that show or sound something, as minutes before this
    // occurrence's start (negative: after it), increasing, each once. An absolute one of a series
    // belongs to the first occurrence it comes before.
    std::vector<double> alarms = {};
    // How its series repeats: "DAILY", "WEEKLY", "MONTHLY", "YEARLY" (every day, week…, with or
    // without an end), "OTHER" for any other repetition; empty for an event that does not repeat.
    std::string repeat = {};
    // Its description (notes), empty without one.
    std::string notes = {};
    // The zone its start was written in ("America/New_York"), when that is not the user's own;
    // empty for the user's zone, UTC, floating times and all-day events.
    std::string zone = {};
};

struct ReminderInfo {
    std::string id;  // unique across task lists; what completeReminder takes back
    std::optional<std::string> title;
    std::optional<std::array<int, 3>> due;  // year, month, day
    std::string list;
    std::optional<std::array<int, 2>> dueTime = {};  // hour and minute of a timed due date
};

struct AgendaRead {
    bool eventsGranted = false;  // the calendar side of the store could be reached
    bool remindersGranted = false;
    std::vector<CalendarInfo> calendars;
    std::vector<EventOccurrence> events;
    std::vector<ReminderInfo> reminders;
};

struct NewEvent {
    std::string title;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;  // local time
    bool allDay = false;
    double seconds = 3600;  // duration of a timed event
    std::optional<std::string> location;
    std::optional<std::string> repeat;  // "DAILY", "WEEKLY", "MONTHLY", "YEARLY"
    // Reminders to show, in minutes before the start; written by addEvent only.
    std::vector<double> alarms = {};
};

enum class WriteResult { saved, noAccess, failed, notFound };

// One event of a calendar, or one occurrence of a repeating one.
struct EventRef {
    std::string uid;
    std::string calendarId;
    std::string recurrenceId;  // empty: the event itself
};

// What a change to an occurrence of a repeating event applies to.
enum class Occurrences { thisOne, all };

class CalendarStore {
  public:
    virtual ~CalendarStore() = default;
    virtual Request read(WallTime from, WallTime to, std::function<void(AgendaRead)> done) = 0;
    // `choose` picks the calendar among the writable ones (nullopt: the default calendar). It
    // runs on the store's own thread: it looks at nothing but its argument.
    virtual Request addEvent(
        NewEvent event,
        std::function<std::optional<std::string>(const std::vector<CalendarInfo>&)> choose,
        std::function<void(WriteResult, std::string uid)> done) = 0;
    virtual Request completeReminder(const std::string& id,
                                     std::function<void(WriteResult)> done) = 0;
    // The event's title, place, start and duration become `changed`'s (its repetition stays).
    // For all occurrences the start moves by as much as this occurrence's does.
    virtual Request modifyEvent(const EventRef& event, Occurrences which, NewEvent changed,
                                std::function<void(WriteResult)> done) = 0;
    virtual Request removeEvent(const EventRef& event, Occurrences which,
                                std::function<void(WriteResult)> done) = 0;
    // Something changed the store (also another program) since the first read began, so that a
    // change between a read and the watch's start is told too; bursts may come as one call.
    // Until the request is cancelled.
    virtual Request watch(std::function<void()> changed) = 0;
};

}  // namespace velumo
