/*
 * Reads the calendar store from 31 days back to 180 days ahead, turns the answer into JSON and
 * pushes it to the pages; changes from the page are checked first and then handed to the store.
 * The store answers through callbacks whose handles are kept in inFlight_. first_ follows the
 * first read, which prefetch may make before the page asks, and lastSync_ keeps the last good
 * snapshot for the mini page. After a saved write the agenda is read again, so the page shows what
 * the store holds and not what it sent.
 */
#include "agenda/Agenda.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/Uuid.h"

namespace velumo {

namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNoAccess =
    "No puedo leer tus calendarios: el servicio de calendarios del escritorio (Evolution Data "
    "Server) no responde.";
constexpr const char* kNotCreated = "No se ha podido añadir el evento.";
constexpr const char* kNotSaved = "No se ha podido guardar en el calendario.";
constexpr const char* kNotChanged = "No he podido cambiar el evento.";
constexpr const char* kNotRemoved = "No he podido borrar el evento.";
constexpr const char* kGone = "Ese evento ya no está en el calendario.";
constexpr const char* kNotCompleted = "No se ha podido completar el recordatorio.";
constexpr size_t kMaxNewAlarms = 5;

// Month lengths and leap years count: 2024-02-29 passes, 2023-02-29 does not.
bool validDate(int y, int m, int d) {
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{unsigned(m)},
                                       std::chrono::day{unsigned(d)}}
        .ok();
}

std::string isoDate(int y, int m, int d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// "todos": every occurrence of a repeating event; anything else, this one.
Occurrences occurrencesOf(const bj::object& message) {
    return readField<std::string>(message, "scope", "") == "todos" ? Occurrences::all
                                                                   : Occurrences::thisOne;
}

// The page's name of a repetition: the values `add` takes, "otra" for any other.
std::string repeatName(const std::string& rule) {
    // The reverse of kRepeat in `add`; the two must change together. Only the bare word matches,
    // so a rule with more in it, such as "WEEKLY;INTERVAL=2", is "otra".
    static const std::map<std::string, std::string> kNames = {
        {"DAILY", "dia"}, {"WEEKLY", "semana"}, {"MONTHLY", "mes"}, {"YEARLY", "año"}};
    if (rule.empty()) return "";
    const auto it = kNames.find(rule);
    return it == kNames.end() ? "otra" : it->second;
}

bj::array alarmsOf(const EventOccurrence& e) {
    bj::array out;
    for (double m : e.alarms) out.push_back(m);
    return out;
}

// The reminders of a new event, in minutes before its start: at most a few, none after the
// start or more than four weeks before it; anything else in the field is left out.
std::vector<double> newAlarms(const bj::object& message) {
    std::vector<double> out;
    const auto* list = message.if_contains("alarms");
    if (!list || !list->is_array()) return out;
    for (const auto& v : list->as_array()) {
        if (!v.is_number() || out.size() == kMaxNewAlarms) continue;
        const double m = v.to_number<double>();
        // The upper limit is 40320 minutes. A repeated value is dropped before it takes one of the
        // five places: 10, 10, 30 gives 10 and 30.
        if (m >= 0 && m <= 28 * 24 * 60 && std::find(out.begin(), out.end(), m) == out.end())
            out.push_back(m);
    }
    return out;
}

}  // namespace

// push_ and store_ are bound from d_, not from `deps`, which has been moved from; this relies on
// d_ being declared before them.
Agenda::Agenda(Deps deps) : d_(std::move(deps)), push_(d_.push), store_(d_.store) {}

void Agenda::registerOps(Dispatcher& d) {
    d.addMainOp("sync", [this](const auto&) { sync(); });
    // The mini page's sync starts no read, it gets the last snapshot; its "done" shares the main
    // page's handler.
    d.addMiniOp("sync", [this](const auto&) { syncMini(); });
    d.addMainOp("add", [this](const auto& m) { add(m); });
    d.addMainOp("eventEdit", [this](const auto& m) { edit(m); });
    d.addMainOp("eventDel", [this](const auto& m) { remove(m); });
    d.addMainOp("done", [this](const auto& m) { done(m); });
    d.addMiniOp("done", [this](const auto& m) { done(m); });
}

std::string Agenda::hexColor(const std::optional<std::array<double, 3>>& rgb) {
    if (!rgb) return "";
    // Written as a negation so that NaN is refused too. The range also keeps each part to two hex
    // digits, which the eight-byte buffer below needs.
    for (double c : *rgb)
        if (!(c >= 0 && c <= 1)) return "";
    char buf[8];
    // The fraction is cut, not rounded: 0.5 gives 127, "7f".
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", int((*rgb)[0] * 255), int((*rgb)[1] * 255),
                  int((*rgb)[2] * 255));
    return buf;
}

bj::object Agenda::snapshot(const AgendaRead& read) {
    bj::array calendars, events, reminders;
    for (const auto& c : read.calendars)
        calendars.push_back(bj::object{{"id", c.id},
                                       {"title", c.title},
                                       {"color", hexColor(c.rgb)},
                                       {"writable", c.writable},
                                       {"source", c.source},
                                       {"birthdays", c.birthdays}});
    for (const auto& e : read.events) {
        // e.calendar is an index into read.calendars. One out of range leaves the event without
        // calendar name or colour, and not writable.
        const CalendarInfo* cal =
            e.calendar < read.calendars.size() ? &read.calendars[e.calendar] : nullptr;
        // The length to draw, held between a quarter of an hour and a day: ten minutes gives 0.25
        // and three days give 24, while "hours" below keeps 72.
        const double dur = std::max(std::min(e.seconds / 3600.0, 24.0), 0.25);
        // The date in "id" tells apart occurrences of one series on different days. An event
        // without uid gets a random id, new in each snapshot, and an empty "eid", which refOf
        // refuses, so it cannot be edited or deleted.
        events.push_back(bj::object{{"id", "a" + e.uid.value_or(uuid::upper()) + "-" + e.date},
                                    {"eid", e.uid.value_or("")},
                                    {"title", e.title.value_or("Sin título")},
                                    {"date", e.date},
                                    {"time", e.time},
                                    {"dur", dur},
                                    {"place", e.location.value_or("")},
                                    {"cal", cal ? cal->title : ""},
                                    {"color", cal ? hexColor(cal->rgb) : ""},
                                    // For editing and for events that last days: the calendar,
                                    // the occurrence, and the real length in hours.
                                    {"calId", cal ? cal->id : ""},
                                    {"writable", cal && cal->writable},
                                    {"rid", e.recurrenceId},
                                    {"hours", std::max(e.seconds, 0.0) / 3600.0},
                                    // Its own reminders, and how its series repeats.
                                    {"alarms", alarmsOf(e)},
                                    {"repeat", repeatName(e.repeat)},
                                    {"notes", e.notes},
                                    // The zone it was written in, when not the user's.
                                    {"zone", e.zone}});
    }
    for (const auto& r : read.reminders) {
        std::string date, time;
        // A reminder with no due date, or an impossible one, is still listed, with date and time
        // empty; a time is never sent without its date.
        if (r.due && validDate((*r.due)[0], (*r.due)[1], (*r.due)[2])) {
            date = isoDate((*r.due)[0], (*r.due)[1], (*r.due)[2]);
            // The time of day too, so that the page can order the reminders and tell the late.
            const auto& t = r.dueTime;
            // An hour or minute out of range drops only the time; the date stays.
            if (t && (*t)[0] >= 0 && (*t)[0] < 24 && (*t)[1] >= 0 && (*t)[1] < 60) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "%02d:%02d", (*t)[0], (*t)[1]);
                time = buf;
            }
        }
        reminders.push_back(bj::object{{"id", r.id},
                                       {"title", r.title.value_or("Sin título")},
                                       {"date", date},
                                       {"time", time},
                                       {"list", r.list}});
    }
    return {{"events", std::move(events)},
            {"reminders", std::move(reminders)},
            {"calendars", std::move(calendars)}};
}

void Agenda::startWatching() {
    VELUMO_ASSERT_MAIN(d_.executor);
    // exchange sets the flag and returns its old value, so calls after the first stop here and the
    // store gets a single watcher.
    if (std::exchange(watching_, true)) return;
    // A change does not read the store directly: the page is asked to sync, and its request comes
    // back through sync().
    inFlight_.add(store_.watch([this] { d_.askPageToSync(); }));
}

void Agenda::readAgenda() {
    VELUMO_ASSERT_MAIN(d_.executor);
    // A read made here counts as the first, so a later prefetch does nothing. A prefetch under way
    // keeps its state, and its answer is still handled.
    if (first_ == First::none) first_ = First::given;
    const WallTime now = d_.executor.clock().wallNow();
    inFlight_.add(store_.read(now - 2678400s, now + 15552000s, [this](const AgendaRead& read) {
        startWatching();
        deliver(read);
    }));
}

void Agenda::prefetch() {
    VELUMO_ASSERT_MAIN(d_.executor);
    // The setting is optional: unset stops the prefetch just as false does.
    if (first_ != First::none || d_.settings.boolean(kKeyRead) != true) return;
    first_ = First::reading;
    const WallTime now = d_.executor.clock().wallNow();
    inFlight_.add(store_.read(now - 2678400s, now + 15552000s, [this](AgendaRead read) {
        startWatching();
        // Kept before the main page asks, so that syncMini can already answer from it. Without any
        // access lastSync_ stays empty, and deliver reports the error when the page syncs.
        if (read.eventsGranted || read.remindersGranted) lastSync_ = snapshot(read);
        first_ = First::answered;
        firstRead_ = std::move(read);
        // Must come after first_ and firstRead_ are set: sync() takes the answer out of firstRead_
        // when the state is `answered`.
        if (pageAsked_) sync();
    }));
}

void Agenda::sync() {
    VELUMO_ASSERT_MAIN(d_.executor);
    // Remembers that the page uses the agenda, which is what lets prefetch run at a later start.
    // Written only when not yet true, to spare a write at each sync.
    if (d_.settings.boolean(kKeyRead) != true) d_.settings.set(kKeyRead, true);
    if (first_ == First::reading) {
        // Syncs that arrive while the prefetch runs are merged; its callback answers them with one
        // push.
        pageAsked_ = true;
        return;
    }
    if (first_ == First::answered) {
        first_ = First::given;
        // The prefetched answer is given out once: exchange empties firstRead_, and with the state
        // now `given` the next sync reads the store afresh.
        deliver(*std::exchange(firstRead_, std::nullopt));
        return;
    }
    readAgenda();
}

void Agenda::deliver(const AgendaRead& read) {
    // Only when both events and reminders are refused is it an error; with one of them granted the
    // page gets what there is. lastSync_ is left alone, so the mini page keeps the earlier
    // snapshot.
    if (!read.eventsGranted && !read.remindersGranted) {
        // Marked as the read's, so that the page stops saying it is loading the agenda.
        push_.push({{"error", kNoAccess}, {"agendaError", true}});
        return;
    }
    lastSync_ = snapshot(read);
    push_.push(*lastSync_);
    if (d_.miniExists()) push_.push(*lastSync_, Page::mini);
}

void Agenda::syncMini() {
    // Before the first good read there is nothing to send; deliver pushes to the mini page once
    // there is.
    if (lastSync_) push_.push(*lastSync_, Page::mini);
}

std::optional<NewEvent> Agenda::parseStart(const std::string& date, const std::string& time) {
    const std::string text = date + " " + (time.empty() ? "00:00" : time);
    int y, mo, d, h, mi;
    char tail;
    // Ten characters of date, a space and five of time make 16. The final %c matches only if
    // something follows the minutes, so exactly five conversions means that the text was used up.
    if (text.size() != 16 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5)
        return std::nullopt;
    // sscanf accepts spaces and signs in front of a number, so "2024- 3- 7" would pass; the places
    // between the separators must all be digits.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    // The digits already rule out negative numbers, so upper limits are enough for the time; 24:00
    // is refused.
    if (!validDate(y, mo, d) || h > 23 || mi > 59) return std::nullopt;
    NewEvent e;
    e.year = y, e.month = mo, e.day = d, e.hour = h, e.minute = mi;
    // Taken from the argument, since the text reads 00:00 both for an all-day event and for one at
    // midnight.
    e.allDay = time.empty();
    return e;
}

std::optional<NewEvent> Agenda::eventOf(const bj::object& message) {
    const std::string time = readField<std::string>(message, "time", "");
    auto event = parseStart(readField<std::string>(message, "date", ""), time);
    if (!event) return std::nullopt;
    event->title = readField<std::string>(message, "title", "");
    if (event->title.find_first_not_of(" \t\n") == std::string::npos) event->title = "Sin título";
    // In hours: 1.5 becomes 5400 seconds. The test is negated so that NaN fails as well. Without
    // "dur" the event keeps the length NewEvent starts with.
    if (auto dur = readField<double>(message, "dur")) {
        // A negative duration, or one no calendar holds, is no event.
        if (!(*dur >= 0 && *dur <= kMaxDurationHours)) return std::nullopt;
        event->seconds = *dur * 3600;
    }
    // Comes after the check of "dur", so a bad duration refuses an all-day event too, although its
    // length is not used.
    if (event->allDay) event->seconds = 0;
    event->location = readField<std::string>(message, "place");
    return event;
}

void Agenda::add(const bj::object& message) {
    VELUMO_ASSERT_MAIN(d_.executor);
    const auto ref = readField<std::string>(message, "ref");
    auto event = eventOf(message);
    // `ref` is how the page matches the answer to its request, so a message without it is refused
    // even when the event is good.
    if (!ref || !event) {
        push_.push(failure(kNotCreated, ref.value_or("")));
        return;
    }
    static const std::map<std::string, std::string> kRepeat = {
        {"dia", "DAILY"}, {"semana", "WEEKLY"}, {"mes", "MONTHLY"}, {"año", "YEARLY"}};
    // An unknown name is ignored, and the event is added without that repetition.
    if (auto repeat = readField<std::string>(message, "repeat"))
        if (auto it = kRepeat.find(*repeat); it != kRepeat.end()) event->repeat = it->second;
    event->alarms = newAlarms(message);

    // The calendar the page chose, else the one of the setting (by title), else the default.
    const auto calId = readField<std::string>(message, "calId");
    const auto newCal = d_.settings.string("newCal");
    // Captures copies, so it does not depend on the message still existing when the store calls
    // it.
    auto choose =
        [calId, newCal](const std::vector<CalendarInfo>& calendars) -> std::optional<std::string> {
        // A calId that is not found or not writable gives nullopt; the setting is not tried in its
        // place. When several writable calendars share the title in newCal, the first is taken.
        for (const auto& c : calendars)
            if (c.writable &&
                ((calId && c.id == *calId) || (!calId && newCal && c.title == *newCal)))
                return c.id;
        return std::nullopt;
    };
    inFlight_.add(store_.addEvent(
        std::move(*event), choose, [this, ref = *ref](WriteResult result, const std::string& uid) {
            if (result != WriteResult::saved) {
                push_.push(failure(result == WriteResult::failed ? kNotSaved : kNotCreated, ref));
                return;
            }
            // The page's `ref` stands in as the event's id when the store returns no uid. The
            // reply is pushed before the new read starts, so it reaches the channel ahead of the
            // fresh snapshot.
            push_.push({{"saved", ref}, {"aid", uid.empty() ? ref : uid}});
            readAgenda();
        }));
}

std::optional<EventRef> Agenda::refOf(const bj::object& message) {
    auto uid = readField<std::string>(message, "eid");
    auto calendar = readField<std::string>(message, "calId");
    // Both parts are needed to find an event. "rid" may be empty, as it is for an event sent
    // without a recurrence id.
    if (!uid || uid->empty() || !calendar || calendar->empty()) return std::nullopt;
    return EventRef{*uid, *calendar, readField<std::string>(message, "rid", "")};
}

bj::object Agenda::failure(const char* text, const std::string& ref) {
    bj::object out{{"error", text}};
    if (!ref.empty()) out["ref"] = ref;
    return out;
}

void Agenda::afterChange(WriteResult result, const char* replyKey, const std::string& ref,
                         const char* failure) {
    if (result == WriteResult::saved) {
        push_.push({{replyKey, ref}});
    } else {
        // The parameter `failure` hides the method of that name, hence the qualified call.
        push_.push(Agenda::failure(result == WriteResult::notFound ? kGone : failure, ref));
    }
    readAgenda();  // also after a failure: the page shows what the calendar holds
}

// Takes the whole event from the message, not only the changed fields: without a valid date it is
// refused. "repeat" and "alarms" are not read here, only in `add`.
void Agenda::edit(const bj::object& message) {
    VELUMO_ASSERT_MAIN(d_.executor);
    const auto event = refOf(message);
    auto changed = eventOf(message);
    const std::string ref = readField<std::string>(message, "ref", "");
    if (!event || !changed) {
        push_.push(failure(kNotChanged, ref));
        return;
    }
    inFlight_.add(store_.modifyEvent(
        *event, occurrencesOf(message), std::move(*changed),
        [this, ref](WriteResult r) { afterChange(r, "edited", ref, kNotChanged); }));
}

// Needs only the event's reference, so the message may leave out date and title.
void Agenda::remove(const bj::object& message) {
    VELUMO_ASSERT_MAIN(d_.executor);
    const auto event = refOf(message);
    const std::string ref = readField<std::string>(message, "ref", "");
    if (!event) {
        push_.push(failure(kNotRemoved, ref));
        return;
    }
    inFlight_.add(store_.removeEvent(*event, occurrencesOf(message), [this, ref](WriteResult r) {
        afterChange(r, "deleted", ref, kNotRemoved);
    }));
}

void Agenda::done(const bj::object& message) {
    VELUMO_ASSERT_MAIN(d_.executor);
    inFlight_.add(store_.completeReminder(readField<std::string>(message, "id", ""),
                                          [this](WriteResult result) {
                                              // A saved change shows up through the new read,
                                              // which deliver also sends to the mini page; there
                                              // is no separate reply.
                                              if (result == WriteResult::saved) readAgenda();
                                              if (result == WriteResult::failed)
                                                  push_.push({{"error", kNotCompleted}});
                                          }));
}

}  // namespace velumo
