#include "platform/linux/eds/EdsCalendarStore.h"

#include <libecal/libecal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <utility>

#include "platform/linux/eds/EdsRegistry.h"

namespace velumo {
namespace {

std::optional<std::array<double, 3>> parseColor(const char* text) {
    unsigned r, g, b;
    if (!text || std::sscanf(text, "#%2x%2x%2x", &r, &g, &b) != 3) return std::nullopt;
    return std::array<double, 3>{r / 255.0, g / 255.0, b / 255.0};
}

std::string text(const char* s) {
    return s ? s : "";
}
std::optional<std::string> optionalText(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

// The Olson name of the user's time zone: TZ when it names one, else /etc/localtime's target,
// else /etc/timezone; empty when none is named.
std::string localZoneName() {
    auto fromPath = [](const std::string& path) -> std::string {
        const auto at = path.find("zoneinfo/");
        return at == std::string::npos ? "" : path.substr(at + 9);
    };
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        if (name.starts_with("/")) return fromPath(name);
        // "Europe/Madrid" or "UTC"; a POSIX rule such as "CET-1CEST" names no zone.
        if (name.find('/') != std::string::npos || name == "UTC") return name;
    }
    std::error_code ec;
    if (auto target = std::filesystem::read_symlink("/etc/localtime", ec); !ec) {
        if (auto name = fromPath(target.string()); !name.empty()) return name;
    }
    std::string name;
    std::ifstream("/etc/timezone") >> name;
    return name;
}

// The Olson name of the zone an event's start was written in, when it is not the user's own:
// empty for the user's zone, UTC, floating times, dates and zones without such a name.
std::string ownZoneOf(ICalComponent* comp) {
    ICalTime* start = i_cal_component_get_dtstart(comp);
    if (!start) return {};
    std::string name;
    if (i_cal_time_is_date(start) || i_cal_time_is_utc(start)) {
        // no zone of its own
    } else if (ICalTimezone* zone = i_cal_time_get_timezone(start)) {
        const char* location = i_cal_timezone_get_location(zone);
        const char* tzid = i_cal_timezone_get_tzid(zone);
        name = location && *location ? location : tzid ? tzid : "";
    } else if (ICalProperty* prop =
                   i_cal_component_get_first_property(comp, I_CAL_DTSTART_PROPERTY)) {
        // A zone the calendar did not resolve: its TZID as written.
        if (ICalParameter* param = i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER)) {
            if (const char* tzid = i_cal_parameter_get_tzid(param)) name = tzid;
            g_object_unref(param);
        }
        g_object_unref(prop);
    }
    if (!name.empty()) {
        // "/freeassociation.sourceforge.net/America/New_York" and the like.
        for (const char* region : {"Africa/", "America/", "Antarctica/", "Asia/", "Atlantic/",
                                   "Australia/", "Europe/", "Indian/", "Pacific/"})
            if (const auto at = name.find(region); at != std::string::npos) {
                name = name.substr(at);
                break;
            }
        if (name.find('/') == std::string::npos || name.starts_with("/")) name.clear();
    }
    g_object_unref(start);
    static const std::string own = localZoneName();
    return name == own ? "" : name;
}

// The user's zone as the calendar library knows it; UTC when none is named.
ICalTimezone* localZone() {
    static ICalTimezone* const zone = [] {
        const std::string name = localZoneName();
        ICalTimezone* z = name.empty() || name == "UTC" || name == "Etc/UTC"
                              ? nullptr
                              : i_cal_timezone_get_builtin_timezone(name.c_str());
        return z ? z : i_cal_timezone_get_utc_timezone();
    }();
    return zone;
}

// The local date of a due time: a date as it is, a time with a zone (or UTC) in the user's zone,
// a floating time as written.
// The due date on the user's calendar, and its time of day when it has one.
void setLocalDue(ICalTime* due, ReminderInfo& r) {
    if (!due || i_cal_time_is_null_time(due)) return;
    ICalTimezone* zone = i_cal_time_get_timezone(due);
    if (!i_cal_time_is_date(due) && (zone || i_cal_time_is_utc(due))) {
        const time_t t = i_cal_time_as_timet_with_zone(due, zone);
        std::tm tm{};
        localtime_r(&t, &tm);
        r.due = std::array<int, 3>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
        r.dueTime = std::array<int, 2>{tm.tm_hour, tm.tm_min};
        return;
    }
    r.due = std::array<int, 3>{i_cal_time_get_year(due), i_cal_time_get_month(due),
                               i_cal_time_get_day(due)};
    if (!i_cal_time_is_date(due))  // floating: the user's clock
        r.dueTime = std::array<int, 2>{i_cal_time_get_hour(due), i_cal_time_get_minute(due)};
}

// The absolute time of a timed value: in its zone, UTC, or (floating) the user's zone.
time_t absoluteTime(ICalTime* value) {
    ICalTimezone* zone = i_cal_time_get_timezone(value);
    if (!zone && !i_cal_time_is_utc(value)) zone = localZone();
    return i_cal_time_as_timet_with_zone(value, zone);
}

// The real length of a timed event, from its own start and end (or duration): across a
// daylight-saving change 01:00-04:00 is two or four hours, not three. The calendar service's own
// instance ends add the length as clock time. -1 when the event has no usable times.
double realSeconds(ICalComponent* comp) {
    ICalTime* start = i_cal_component_get_dtstart(comp);
    ICalTime* end = i_cal_component_get_dtend(comp);
    double out = -1;
    if (start && end && !i_cal_time_is_null_time(start) && !i_cal_time_is_null_time(end))
        out = double(absoluteTime(end) - absoluteTime(start));
    if (start) g_object_unref(start);
    if (end) g_object_unref(end);
    return out;
}

// For connect_sync: do not wait for the source to report "connected".
constexpr guint32 kNoConnectedWait = guint32(-1);

// Local calendar date and clock time of an instance, and its time_t.
struct LocalTime {
    std::string date, time;
    time_t t = 0;
};

LocalTime localOf(ICalTime* value) {
    LocalTime out;
    char buf[16];
    if (i_cal_time_is_date(value)) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", i_cal_time_get_year(value),
                      i_cal_time_get_month(value), i_cal_time_get_day(value));
        out.date = buf;
        out.t = i_cal_time_as_timet(value);
        return out;
    }
    ICalTimezone* zone = i_cal_time_get_timezone(value);
    std::tm tm{};
    if (zone || i_cal_time_is_utc(value)) {
        out.t = i_cal_time_as_timet_with_zone(value, zone);
        localtime_r(&out.t, &tm);
    } else {  // floating: the same clock time wherever the user is
        tm.tm_year = i_cal_time_get_year(value) - 1900;
        tm.tm_mon = i_cal_time_get_month(value) - 1;
        tm.tm_mday = i_cal_time_get_day(value);
        tm.tm_hour = i_cal_time_get_hour(value);
        tm.tm_min = i_cal_time_get_minute(value);
        tm.tm_sec = i_cal_time_get_second(value);
        tm.tm_isdst = -1;
        out.t = mktime(&tm);
    }
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    out.date = buf;
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    out.time = buf;
    return out;
}

// The recurrence id of an occurrence starting at `start`: a date as it is, a time in UTC (the
// calendar service gives instances in its default zone; occurrenceOf turns it back).
std::string recurrenceText(ICalTime* start) {
    ICalTime* value = i_cal_time_is_date(start)
                          ? i_cal_time_clone(start)
                          : i_cal_time_new_from_timet_with_zone(absoluteTime(start), FALSE,
                                                                i_cal_timezone_get_utc_timezone());
    gchar* s = i_cal_time_as_ical_string(value);
    std::string out = text(s);
    g_free(s);
    g_object_unref(value);
    return out;
}

// A recurrence id from recurrenceText as the event writes its own first start: in the same zone,
// in UTC, or floating (the user's clock time); the calendar matches occurrences by that form.
ICalTime* occurrenceOf(ICalComponent* master, const std::string& recurrenceId) {
    ICalTime* value = i_cal_time_new_from_string(recurrenceId.c_str());
    if (!value || i_cal_time_is_date(value)) return value;
    ICalTime* first = i_cal_component_get_dtstart(master);
    if (first && !i_cal_time_is_utc(first)) {
        if (ICalTimezone* zone = i_cal_time_get_timezone(first)) {
            i_cal_time_convert_to_zone_inplace(value, zone);
        } else {
            i_cal_time_convert_to_zone_inplace(value, localZone());
            ICalTime* floating = i_cal_time_new_null_time();
            i_cal_time_set_date(floating, i_cal_time_get_year(value), i_cal_time_get_month(value),
                                i_cal_time_get_day(value));
            i_cal_time_set_time(floating, i_cal_time_get_hour(value), i_cal_time_get_minute(value),
                                i_cal_time_get_second(value));
            g_object_unref(value);
            value = floating;
        }
    }
    if (first) g_object_unref(first);
    return value;
}

bool hasRule(ICalComponent* comp) {
    ICalProperty* p = i_cal_component_get_first_property(comp, I_CAL_RRULE_PROPERTY);
    if (p) g_object_unref(p);
    return p != nullptr;
}

bool repeats(ICalComponent* comp) {
    for (auto kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_RECURRENCEID_PROPERTY}) {
        if (ICalProperty* p = i_cal_component_get_first_property(comp, kind)) {
            g_object_unref(p);
            return true;
        }
    }
    return false;
}

// The original start of an occurrence stored apart from its series (RECURRENCE-ID); null for
// the series itself and for a single event.
ICalTime* movedFrom(ICalComponent* comp) {
    ICalProperty* p = i_cal_component_get_first_property(comp, I_CAL_RECURRENCEID_PROPERTY);
    if (!p) return nullptr;
    g_object_unref(p);
    ICalTime* value = i_cal_component_get_recurrenceid(comp);
    if (value && i_cal_time_is_null_time(value)) g_clear_object(&value);
    return value;
}

// Whether the calendar still holds the occurrence `rid` of `uid` apart from its series; a
// calendar that cannot say keeps it.
bool storedApart(ECalClient* c, const std::string& uid, const std::string& rid,
                 GCancellable* cancellable) {
    GSList* stored = nullptr;
    if (!e_cal_client_get_objects_for_uid_sync(c, uid.c_str(), &stored, cancellable, nullptr))
        return true;
    bool found = false;
    for (GSList* l = stored; l && !found; l = l->next) {
        ICalTime* moved =
            movedFrom(e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(l->data)));
        found = moved && recurrenceText(moved) == rid;
        if (moved) g_object_unref(moved);
    }
    g_slist_free_full(stored, g_object_unref);
    return found;
}

void removeAll(ICalComponent* comp, ICalPropertyKind kind) {
    while (ICalProperty* p = i_cal_component_get_first_property(comp, kind)) {
        i_cal_component_remove_property(comp, p);
        g_object_unref(p);
    }
}

// The local calendar day of a value, as days since 1970.
std::chrono::sys_days localDay(ICalTime* value) {
    if (i_cal_time_is_date(value))
        return std::chrono::year_month_day{
            std::chrono::year{i_cal_time_get_year(value)},
            std::chrono::month{unsigned(i_cal_time_get_month(value))},
            std::chrono::day{unsigned(i_cal_time_get_day(value))}};
    const LocalTime l = localOf(value);
    int y = 0, m = 0, d = 0;
    std::sscanf(l.date.c_str(), "%d-%d-%d", &y, &m, &d);
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{unsigned(m)},
                                       std::chrono::day{unsigned(d)}};
}

// The local midnight that begins a date.
time_t localMidnight(ICalTime* date) {
    std::tm tm{};
    tm.tm_year = i_cal_time_get_year(date) - 1900;
    tm.tm_mon = i_cal_time_get_month(date) - 1;
    tm.tm_mday = i_cal_time_get_day(date);
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The event's own reminders that show or sound something (mail and programs are not Velumo's
// to run), by what their trigger is relative to.
struct OwnAlarms {
    std::vector<double> beforeStart, beforeEnd;  // minutes
    std::vector<time_t> at;                      // absolute moments
};

OwnAlarms alarmsOf(ICalComponent* comp) {
    OwnAlarms out;
    for (ICalComponent* sub = i_cal_component_get_first_component(comp, I_CAL_VALARM_COMPONENT);
         sub; sub = i_cal_component_get_next_component(comp, I_CAL_VALARM_COMPONENT)) {
        ECalComponentAlarm* alarm = e_cal_component_alarm_new_from_component(sub);
        g_object_unref(sub);
        if (!alarm) continue;
        const auto action = e_cal_component_alarm_get_action(alarm);
        // The trigger and its values belong to the alarm.
        const ECalComponentAlarmTrigger* trigger = e_cal_component_alarm_get_trigger(alarm);
        if (trigger &&
            (action == E_CAL_COMPONENT_ALARM_DISPLAY || action == E_CAL_COMPONENT_ALARM_AUDIO)) {
            const auto kind = e_cal_component_alarm_trigger_get_kind(trigger);
            ICalDuration* d = e_cal_component_alarm_trigger_get_duration(trigger);
            ICalTime* t = e_cal_component_alarm_trigger_get_absolute_time(trigger);
            if (kind == E_CAL_COMPONENT_ALARM_TRIGGER_RELATIVE_START && d)
                out.beforeStart.push_back(-i_cal_duration_as_int(d) / 60.0);
            else if (kind == E_CAL_COMPONENT_ALARM_TRIGGER_RELATIVE_END && d)
                out.beforeEnd.push_back(-i_cal_duration_as_int(d) / 60.0);
            else if (kind == E_CAL_COMPONENT_ALARM_TRIGGER_ABSOLUTE && t &&
                     !i_cal_time_is_null_time(t))
                out.at.push_back(absoluteTime(t));
        }
        e_cal_component_alarm_free(alarm);
    }
    return out;
}

// How `comp` repeats, as EventOccurrence::repeat says: one rule of a whole day, week, month or
// year, with or without an end, is that; any other repetition "OTHER"; none, empty.
std::string repeatOf(ICalComponent* comp) {
    std::vector<std::string> rules;
    for (ICalProperty* p = i_cal_component_get_first_property(comp, I_CAL_RRULE_PROPERTY); p;
         p = i_cal_component_get_next_property(comp, I_CAL_RRULE_PROPERTY)) {
        ICalRecurrence* rule = i_cal_property_get_rrule(p);
        gchar* s = rule ? i_cal_recurrence_to_string(rule) : nullptr;
        rules.push_back(text(s));
        g_free(s);
        if (rule) g_object_unref(rule);
        g_object_unref(p);
    }
    ICalProperty* rdate = i_cal_component_get_first_property(comp, I_CAL_RDATE_PROPERTY);
    if (rdate) g_object_unref(rdate);
    if (rules.empty()) return rdate ? "OTHER" : "";
    if (rules.size() > 1 || rdate) return "OTHER";
    std::string freq;
    for (size_t at = 0; at <= rules[0].size();) {
        const size_t end = std::min(rules[0].find(';', at), rules[0].size());
        const std::string part = rules[0].substr(at, end - at);
        at = end + 1;
        if (part.starts_with("FREQ="))
            freq = part.substr(5);
        else if (part != "INTERVAL=1" && !part.starts_with("COUNT=") &&
                 !part.starts_with("UNTIL=") && !part.starts_with("WKST="))
            return "OTHER";  // every other week, some days of the month…
    }
    for (const char* known : {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"})
        if (freq == known) return freq;
    return "OTHER";
}

// A reminder to show `minutes` before the start, as other calendar programs write one.
ICalComponent* displayAlarm(double minutes, const std::string& title) {
    ECalComponentAlarm* alarm = e_cal_component_alarm_new();
    e_cal_component_alarm_set_action(alarm, E_CAL_COMPONENT_ALARM_DISPLAY);
    ICalDuration* before = i_cal_duration_new_from_int(-int(std::lround(minutes * 60)));
    e_cal_component_alarm_take_trigger(alarm,
                                       e_cal_component_alarm_trigger_new_relative(
                                           E_CAL_COMPONENT_ALARM_TRIGGER_RELATIVE_START, before));
    g_object_unref(before);
    e_cal_component_alarm_take_description(alarm, e_cal_component_text_new(title.c_str(), nullptr));
    ICalComponent* out = e_cal_component_alarm_get_as_component(alarm);
    e_cal_component_alarm_free(alarm);
    return out;
}

}  // namespace

// Start and end of `event` on `comp`: a date for an all-day event, else a time in the user's
// zone (never floating) with the end from absolute time, so that a duration across a
// daylight-saving change is the real one.
void EdsCalendarStore::setTimes(ICalComponent* comp, const NewEvent& event, ECalClient* target) {
    ICalTime* start = i_cal_time_new_null_time();
    i_cal_time_set_date(start, event.year, event.month, event.day);
    ICalTime* end = nullptr;
    if (event.allDay) {
        i_cal_time_set_is_date(start, TRUE);
        end = i_cal_time_clone(start);  // ends where it starts
    } else {
        ICalTimezone* zone = localZone();
        i_cal_time_set_time(start, event.hour, event.minute, 0);
        i_cal_time_set_timezone(start, zone);
        if (zone != i_cal_timezone_get_utc_timezone())
            e_cal_client_add_timezone_sync(target, zone, nullptr, nullptr);
        const time_t from = i_cal_time_as_timet_with_zone(start, zone);
        end = i_cal_time_new_from_timet_with_zone(from + time_t(event.seconds), FALSE, zone);
        i_cal_time_set_timezone(end, zone);  // the clock time above is the zone's, not UTC's
    }
    removeAll(comp, I_CAL_DURATION_PROPERTY);
    i_cal_component_set_dtstart(comp, start);
    i_cal_component_set_dtend(comp, end);
    g_object_unref(start);
    g_object_unref(end);
}

ECalClient* EdsCalendarStore::eventClient(const std::string& calendarId) {
    ESourceRegistry* r = registry();
    ESource* source = r ? e_source_registry_ref_source(r, calendarId.c_str()) : nullptr;
    if (!source) return nullptr;
    ECalClient* c = e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)
                        ? client(source, false)
                        : nullptr;
    g_object_unref(source);
    return c;
}

ICalComponent* EdsCalendarStore::masterEvent(ECalClient* c, const std::string& uid) {
    ICalComponent* comp = nullptr;
    if (!c || !e_cal_client_get_object_sync(c, uid.c_str(), nullptr, &comp, nullptr, nullptr))
        return nullptr;
    // A calendar that holds the occurrences apart gives the whole event as a VCALENDAR: the
    // series is the one without a RECURRENCE-ID, wherever it stands among them.
    if (i_cal_component_isa(comp) == I_CAL_VCALENDAR_COMPONENT) {
        ICalComponent* master = nullptr;
        for (ICalComponent* inner =
                 i_cal_component_get_first_component(comp, I_CAL_VEVENT_COMPONENT);
             inner; inner = i_cal_component_get_next_component(comp, I_CAL_VEVENT_COMPONENT)) {
            ICalProperty* rid =
                i_cal_component_get_first_property(inner, I_CAL_RECURRENCEID_PROPERTY);
            if (rid) g_object_unref(rid);
            if (!master && !rid) {
                master = inner;
            } else {
                g_object_unref(inner);
            }
        }
        g_object_unref(comp);
        comp = master;
    }
    return comp;
}

Request EdsCalendarStore::modifyEvent(const EventRef& ref, Occurrences which, NewEvent changed,
                                      std::function<void(WriteResult)> done) {
    const Request request = Request::start();
    invoke(request, [this, ref, which, changed = std::move(changed),
                     done = answerOnMain(main_, request, std::move(done))]() mutable {
        ECalClient* c = eventClient(ref.calendarId);
        ICalComponent* master = masterEvent(c, ref.uid);
        if (!master) {
            done(WriteResult::notFound);
            return;
        }
        const bool one = which == Occurrences::thisOne && !ref.recurrenceId.empty();
        ICalComponent* comp = master;
        ICalTime* occurrence =
            ref.recurrenceId.empty() ? nullptr : occurrenceOf(master, ref.recurrenceId);
        if (one) {
            // This occurrence alone becomes an event of its own, and the series skips it. (A
            // detached instance, RECURRENCE-ID, is stored by the calendar service but not given
            // back by its expansion of the series.)
            comp = i_cal_component_clone(master);
            for (auto kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_EXDATE_PROPERTY,
                              I_CAL_EXRULE_PROPERTY, I_CAL_RECURRENCEID_PROPERTY})
                removeAll(comp, kind);
            gchar* uid = e_util_generate_uid();
            i_cal_component_set_uid(comp, uid);
            g_free(uid);
        } else if (occurrence) {
            // All of them: the first one moves by as many days as this one.
            ICalTime* first = i_cal_component_get_dtstart(master);
            const auto shift =
                std::chrono::sys_days(std::chrono::year_month_day{
                    std::chrono::year{changed.year}, std::chrono::month{unsigned(changed.month)},
                    std::chrono::day{unsigned(changed.day)}}) -
                localDay(occurrence);
            const std::chrono::year_month_day moved{localDay(first) + shift};
            changed.year = int(moved.year()), changed.month = int(unsigned(moved.month())),
            changed.day = int(unsigned(moved.day()));
            g_object_unref(first);
        }
        i_cal_component_set_summary(comp, changed.title.c_str());
        removeAll(comp, I_CAL_LOCATION_PROPERTY);
        if (changed.location && !changed.location->empty())
            i_cal_component_set_location(comp, changed.location->c_str());
        setTimes(comp, changed, c);
        bool ok;
        if (one) {
            ok = e_cal_client_create_object_sync(c, comp, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                 nullptr, nullptr);
            gchar* rid = ok && occurrence ? i_cal_time_as_ical_string(occurrence) : nullptr;
            ok =
                rid && e_cal_client_remove_object_sync(c, ref.uid.c_str(), rid, E_CAL_OBJ_MOD_THIS,
                                                       E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr);
            g_free(rid);
        } else {
            ok = e_cal_client_modify_object_sync(c, comp, E_CAL_OBJ_MOD_ALL,
                                                 E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr);
        }
        if (occurrence) g_object_unref(occurrence);
        if (comp != master) g_object_unref(comp);
        g_object_unref(master);
        done(ok ? WriteResult::saved : WriteResult::failed);
    });
    return request;
}

Request EdsCalendarStore::removeEvent(const EventRef& ref, Occurrences which,
                                      std::function<void(WriteResult)> done) {
    const Request request = Request::start();
    invoke(request, [this, ref, which, done = answerOnMain(main_, request, std::move(done))] {
        ECalClient* c = eventClient(ref.calendarId);
        ICalComponent* master = masterEvent(c, ref.uid);
        if (!master) {
            done(WriteResult::notFound);
            return;
        }
        const bool one = which == Occurrences::thisOne && !ref.recurrenceId.empty();
        std::string rid;
        if (ICalTime* occurrence = one ? occurrenceOf(master, ref.recurrenceId) : nullptr) {
            gchar* s = i_cal_time_as_ical_string(occurrence);
            rid = text(s);
            g_free(s);
            g_object_unref(occurrence);
        }
        g_object_unref(master);
        const gboolean ok =
            e_cal_client_remove_object_sync(c, ref.uid.c_str(), one ? rid.c_str() : nullptr,
                                            one ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL,
                                            E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr);
        done(ok ? WriteResult::saved : WriteResult::failed);
    });
    return request;
}

EdsCalendarStore::EdsCalendarStore(Queue& main)
    : main_(main), worker_("velumo.calendar", [this] { release(); }) {}

EdsCalendarStore::~EdsCalendarStore() {
    g_cancellable_cancel(cancellable_.get());  // a connection or a read under way gives up
}

void EdsCalendarStore::invoke(const Request& request, std::function<void()> task) {
    worker_.invoke([request, task = std::move(task)] {
        if (!request.cancelled()) task();
    });
}

void EdsCalendarStore::release() {
    if (sourcesAdded_) g_dbus_connection_signal_unsubscribe(bus_, sourcesAdded_);
    if (bus_) g_object_unref(bus_);
    if (changeTimer_) {
        g_source_destroy(changeTimer_);
        g_source_unref(changeTimer_);
    }
    for (GObject* view : views_) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_object_unref(view);
    }
    for (auto& [uid, c] : clients_) g_object_unref(c);
    releaseSourceRegistry(registry_);
}

ESourceRegistry* EdsCalendarStore::registry() {
    if (!registry_ && !registryFailed_) {
        registry_ = e_source_registry_new_sync(cancellable_.get(), nullptr);
        registryFailed_ = registry_ == nullptr;
    }
    return registry_;
}

ECalClient* EdsCalendarStore::client(ESource* source, bool tasks) {
    const std::string uid = e_source_get_uid(source);
    if (auto it = clients_.find(uid); it != clients_.end()) return it->second;
    // No wait for "connected": local sources never report it, and a calendar that is still
    // going online answers from its cache meanwhile (0 would wait without end, 1 costs a second
    // per source).
    EClient* c = e_cal_client_connect_sync(
        source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
        kNoConnectedWait, cancellable_.get(), nullptr);
    if (!c) return nullptr;
    // Floating times are the user's own clock times, not UTC.
    e_cal_client_set_default_timezone(E_CAL_CLIENT(c), localZone());
    clients_[uid] = E_CAL_CLIENT(c);
    if (viewing_) startView(E_CAL_CLIENT(c));
    return E_CAL_CLIENT(c);
}

std::vector<std::pair<ESource*, ECalClient*>> EdsCalendarStore::sources(bool tasks) {
    std::vector<std::pair<ESource*, ECalClient*>> out;
    ESourceRegistry* r = registry();
    if (!r) return out;
    GList* list = e_source_registry_list_enabled(
        r, tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR);
    for (GList* l = list; l; l = l->next) {
        auto* source = E_SOURCE(l->data);
        if (ECalClient* c = client(source, tasks)) out.emplace_back(source, c);
    }
    g_list_free_full(list, g_object_unref);  // the clients keep their sources
    return out;
}

CalendarInfo EdsCalendarStore::info(ESource* source, ECalClient* c) {
    CalendarInfo ci;
    ci.id = e_source_get_uid(source);
    ci.title = text(e_source_get_display_name(source));
    auto* ext = E_SOURCE_SELECTABLE(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    ci.rgb = parseColor(e_source_selectable_get_color(ext));
    ci.writable = !e_client_is_readonly(E_CLIENT(c));
    // The desktop's birthdays and anniversaries, made from the address books.
    ci.birthdays = text(e_source_backend_get_backend_name(E_SOURCE_BACKEND(ext))) == "contacts";
    if (const char* parent = e_source_get_parent(source)) {
        if (ESource* account = e_source_registry_ref_source(registry(), parent)) {
            ci.source = text(e_source_get_display_name(account));
            g_object_unref(account);
        }
    }
    return ci;
}

Request EdsCalendarStore::read(WallTime from, WallTime to, std::function<void(AgendaRead)> done) {
    const Request request = Request::start();
    invoke(request, [this, request, from, to,
                     done = answerOnMain(main_, request, std::move(done))] {
        // The views look before the read does: a change made by another program after the read
        // and before the watch begins is heard by them, and told once the watch begins.
        startViews();
        AgendaRead read;
        const auto calendars = sources(false);
        read.eventsGranted = registry() != nullptr;
        for (size_t i = 0; i < calendars.size() && !request.cancelled(); ++i) {
            auto [source, c] = calendars[i];
            read.calendars.push_back(info(source, c));
            struct Ctx {
                AgendaRead* read;
                size_t index;
                // Occurrences moved on their own: their place in events, UID and RECURRENCE-ID.
                std::vector<std::tuple<size_t, std::string, std::string>> moved = {};
                // Absolute reminders of a series: the occurrence's place in events, its UID and
                // start, and the reminder's moment.
                std::vector<std::tuple<size_t, std::string, time_t, time_t>> absolute = {};
            } ctx{&read, i};
            const size_t first = read.events.size();
            e_cal_client_generate_instances_sync(
                c, std::chrono::system_clock::to_time_t(from),
                std::chrono::system_clock::to_time_t(to), cancellable_.get(),
                [](ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data,
                   GCancellable*, GError**) -> gboolean {
                    auto* x = static_cast<Ctx*>(data);
                    const LocalTime s = localOf(start), e = localOf(end);
                    EventOccurrence o;
                    o.uid = optionalText(i_cal_component_get_uid(comp));
                    o.title = optionalText(i_cal_component_get_summary(comp));
                    o.location = optionalText(i_cal_component_get_location(comp));
                    o.notes = text(i_cal_component_get_description(comp));
                    o.zone = i_cal_time_is_date(start) ? "" : ownZoneOf(comp);
                    o.date = s.date;
                    o.time = s.time;
                    o.seconds = i_cal_time_is_date(start) ? double(e.t - s.t) : realSeconds(comp);
                    if (o.seconds < 0) o.seconds = double(e.t - s.t);
                    o.calendar = x->index;
                    // Reminders in minutes before this occurrence's start.
                    const time_t begins = i_cal_time_is_date(start) ? localMidnight(start) : s.t;
                    const OwnAlarms own = alarmsOf(comp);
                    o.alarms = own.beforeStart;
                    for (double m : own.beforeEnd) o.alarms.push_back(m - o.seconds / 60);
                    o.repeat = repeatOf(comp);
                    for (time_t at : own.at) {
                        if (o.repeat.empty())
                            o.alarms.push_back(double(begins - at) / 60);
                        else
                            x->absolute.emplace_back(x->read->events.size(), o.uid.value_or(""),
                                                     begins, at);
                    }
                    // An occurrence moved on its own keeps the start it was moved from.
                    if (ICalTime* moved = movedFrom(comp)) {
                        o.recurrenceId = recurrenceText(moved);
                        // The series' own occurrences carry a RECURRENCE-ID too, their start.
                        if (o.recurrenceId != recurrenceText(start) || !hasRule(comp))
                            x->moved.emplace_back(x->read->events.size(), o.uid.value_or(""),
                                                  o.recurrenceId);
                        g_object_unref(moved);
                    } else if (repeats(comp)) {
                        o.recurrenceId = recurrenceText(start);
                    }
                    x->read->events.push_back(std::move(o));
                    return TRUE;
                },
                &ctx);
            // An absolute reminder of a series is for the first occurrence it comes before.
            std::map<std::pair<std::string, time_t>, std::pair<size_t, time_t>> announced;
            for (const auto& [index, uid, begins, moment] : ctx.absolute) {
                if (begins < moment) continue;
                auto [it, added] = announced.try_emplace({uid, moment}, index, begins);
                if (!added && begins < it->second.second) it->second = {index, begins};
            }
            for (const auto& [key, occurrence] : announced)
                read.events[occurrence.first].alarms.push_back(
                    double(occurrence.second - key.second) / 60);
            // An occurrence moved on its own repeats as its series does.
            std::map<std::string, std::string> rules;
            for (size_t k = first; k < read.events.size(); ++k)
                if (!read.events[k].repeat.empty())
                    rules.emplace(read.events[k].uid.value_or(""), read.events[k].repeat);
            for (size_t k = first; k < read.events.size(); ++k) {
                auto& o = read.events[k];
                std::sort(o.alarms.begin(), o.alarms.end());
                o.alarms.erase(std::unique(o.alarms.begin(), o.alarms.end()), o.alarms.end());
                if (!o.repeat.empty() || o.recurrenceId.empty()) continue;
                if (auto it = rules.find(o.uid.value_or("")); it != rules.end()) {
                    o.repeat = it->second;
                } else if (ICalComponent* master = masterEvent(c, o.uid.value_or(""))) {
                    o.repeat = repeatOf(master);
                    g_object_unref(master);
                }
                if (o.repeat.empty()) o.repeat = "OTHER";
                rules.emplace(o.uid.value_or(""), o.repeat);
            }
            // The local calendar's time index keeps an occurrence moved on its own after it is
            // removed (the series then skips it): one that is no longer stored is not shown.
            for (auto it = ctx.moved.rbegin(); it != ctx.moved.rend(); ++it) {
                const auto& [at, uid, rid] = *it;
                if (!storedApart(c, uid, rid, cancellable_.get()))
                    read.events.erase(read.events.begin() + std::ptrdiff_t(at));
            }
        }
        const auto lists = sources(true);
        read.remindersGranted = registry() != nullptr;
        for (auto [source, c] : lists) {
            if (request.cancelled()) return;
            GSList* objects = nullptr;
            if (!e_cal_client_get_object_list_sync(c, "#t", &objects, cancellable_.get(), nullptr))
                continue;
            const std::string sourceUid = e_source_get_uid(source);
            for (GSList* l = objects; l; l = l->next) {
                auto* comp = static_cast<ICalComponent*>(l->data);
                if (i_cal_component_isa(comp) != I_CAL_VTODO_COMPONENT) continue;
                if (i_cal_component_get_status(comp) == I_CAL_STATUS_COMPLETED) continue;
                if (ICalProperty* done =
                        i_cal_component_get_first_property(comp, I_CAL_COMPLETED_PROPERTY)) {
                    g_object_unref(done);
                    continue;
                }
                ReminderInfo r;
                r.id = sourceUid + "|" + text(i_cal_component_get_uid(comp));
                r.title = optionalText(i_cal_component_get_summary(comp));
                r.list = text(e_source_get_display_name(source));
                if (ICalProperty* dueProp =
                        i_cal_component_get_first_property(comp, I_CAL_DUE_PROPERTY)) {
                    ICalTime* due = i_cal_component_get_due(comp);
                    setLocalDue(due, r);
                    if (due) g_object_unref(due);
                    g_object_unref(dueProp);
                }
                read.reminders.push_back(std::move(r));
            }
            g_slist_free_full(objects, g_object_unref);
        }
        if (afterRead_) std::exchange(afterRead_, nullptr)();
        done(std::move(read));
    });
    return request;
}

Request EdsCalendarStore::addEvent(
    NewEvent event,
    std::function<std::optional<std::string>(const std::vector<CalendarInfo>&)> choose,
    std::function<void(WriteResult, std::string)> done) {
    const Request request = Request::start();
    invoke(request, [this, event = std::move(event), choose = std::move(choose),
                     done = answerOnMain(main_, request, std::move(done))] {
        ESourceRegistry* r = registry();
        if (!r) {
            done(WriteResult::noAccess, "");
            return;
        }
        const auto calendars = sources(false);
        std::vector<CalendarInfo> infos;
        for (auto [source, c] : calendars) infos.push_back(info(source, c));
        std::optional<std::string> chosen = choose(infos);
        if (!chosen) {
            if (ESource* fallback = e_source_registry_ref_default_calendar(r)) {
                chosen = e_source_get_uid(fallback);
                g_object_unref(fallback);
            }
        }
        ECalClient* target = nullptr;
        for (auto [source, c] : calendars)
            if (chosen && *chosen == e_source_get_uid(source)) target = c;
        if (!target) {
            done(WriteResult::failed, "");
            return;
        }

        ICalComponent* comp = i_cal_component_new_vevent();
        i_cal_component_set_summary(comp, event.title.c_str());
        if (event.location) i_cal_component_set_location(comp, event.location->c_str());
        setTimes(comp, event, target);
        if (event.repeat) {
            ICalRecurrence* rule =
                i_cal_recurrence_new_from_string(("FREQ=" + *event.repeat).c_str());
            i_cal_component_take_property(comp, i_cal_property_new_rrule(rule));
            g_object_unref(rule);
        }
        for (double minutes : event.alarms)
            i_cal_component_take_component(comp, displayAlarm(minutes, event.title));
        gchar* uid = nullptr;
        const gboolean ok = e_cal_client_create_object_sync(target, comp, E_CAL_OPERATION_FLAG_NONE,
                                                            &uid, nullptr, nullptr);
        const std::string created = text(uid);
        g_free(uid);
        g_object_unref(comp);
        done(ok ? WriteResult::saved : WriteResult::failed, created);
    });
    return request;
}

Request EdsCalendarStore::completeReminder(const std::string& id,
                                           std::function<void(WriteResult)> done) {
    const Request request = Request::start();
    invoke(request, [this, id, done = answerOnMain(main_, request, std::move(done))] {
        const auto bar = id.find('|');
        ESourceRegistry* r = registry();
        ESource* source = r && bar != std::string::npos
                              ? e_source_registry_ref_source(r, id.substr(0, bar).c_str())
                              : nullptr;
        if (!source || !e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST)) {
            if (source) g_object_unref(source);
            done(WriteResult::notFound);
            return;
        }
        ECalClient* c = client(source, true);
        g_object_unref(source);
        ICalComponent* comp = nullptr;
        if (!c ||
            !e_cal_client_get_object_sync(c, id.substr(bar + 1).c_str(), nullptr, &comp, nullptr,
                                          nullptr) ||
            i_cal_component_isa(comp) != I_CAL_VTODO_COMPONENT) {
            if (comp) g_object_unref(comp);
            done(WriteResult::notFound);
            return;
        }
        i_cal_component_set_status(comp, I_CAL_STATUS_COMPLETED);
        ICalTime* now = i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone());
        i_cal_component_take_property(comp, i_cal_property_new_completed(now));
        i_cal_component_take_property(comp, i_cal_property_new_percentcomplete(100));
        g_object_unref(now);
        const gboolean ok = e_cal_client_modify_object_sync(
            c, comp, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr);
        g_object_unref(comp);
        done(ok ? WriteResult::saved : WriteResult::failed);
    });
    return request;
}

void EdsCalendarStore::changedSoon(bool rescan) {
    // A burst of changes (a sync, a view starting) makes one notice.
    rescan_ = rescan_ || rescan;
    if (changeTimer_) return;
    changeTimer_ = g_timeout_source_new(300);
    g_source_set_name(changeTimer_, "velumo: calendar changes");
    g_source_set_callback(
        changeTimer_,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<EdsCalendarStore*>(data);
            g_source_unref(std::exchange(self->changeTimer_, nullptr));
            if (std::exchange(self->rescan_, false)) {
                // The clients made now start their views themselves.
                self->sources(false);
                self->sources(true);
            }
            if (!self->changed_)
                self->unheard_ = true;
            else if (!self->watchRequest_.cancelled())
                self->changed_();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(changeTimer_, worker_.context());
}

void EdsCalendarStore::startView(ECalClient* c) {
    ECalClientView* view = nullptr;
    if (!e_cal_client_get_view_sync(c, "#t", &view, nullptr, nullptr) || !view) return;
    auto changed = +[](ECalClientView*, gpointer, gpointer self) {
        static_cast<EdsCalendarStore*>(self)->changedSoon();
    };
    // Released with the view, on this thread.
    g_signal_connect(view, "objects-added", G_CALLBACK(changed), this);
    g_signal_connect(view, "objects-modified", G_CALLBACK(changed), this);
    g_signal_connect(view, "objects-removed", G_CALLBACK(changed), this);
    // Only what changes from now on: the objects already there are no news.
    e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    e_cal_client_view_start(view, nullptr);
    views_.push_back(G_OBJECT(view));
}

// Calendars and lists added later, heard from the registry service itself: the registry object
// is the process's, and tells its own signals in the context of whoever made it first.
void EdsCalendarStore::watchNewSources() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_.get(), nullptr);
    if (!bus_) return;
    sourcesAdded_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
        "/org/gnome/evolution/dataserver/SourceManager", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer self) { static_cast<EdsCalendarStore*>(self)->changedSoon(true); },
        this, nullptr);
}

void EdsCalendarStore::startViews() {
    if (std::exchange(viewing_, true)) return;
    for (auto& [uid, c] : clients_) startView(c);  // the clients made later start their own
    watchNewSources();
}

Request EdsCalendarStore::watch(std::function<void()> changed) {
    const Request request = Request::start();
    invoke(request, [this, request, changed = answerOnMain(main_, request, std::move(changed))] {
        const bool first = !changed_;
        watchRequest_ = request;
        changed_ = changed;
        if (!first) return;
        startViews();
        sources(false);  // the clients made now start their views themselves
        sources(true);
        if (std::exchange(unheard_, false)) changedSoon();
    });
    return request;
}

void EdsCalendarStore::afterReadForTests(std::function<void()> hook) {
    worker_.invoke([this, hook = std::move(hook)] { afterRead_ = hook; });
}

}  // namespace velumo
