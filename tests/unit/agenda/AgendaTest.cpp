/*
 * Runs an Agenda against a fake platform, with two fake web views standing for the main and the
 * mini page. A test fills the state of fake.calendar, calls the agenda, then drains the executor
 * through pushes() or one() and compares the JSON that reached the views. Requests are recorded in
 * fake.calendar as they are made, while answers wait in the executor, so a test can look at either
 * side separately or act between the two. The fixture's settings, calendar, views and counter are
 * shared by the steps of a test, so what one step leaves undrained or changed is seen by the next.
 */
#include "agenda/Agenda.h"

#include <gtest/gtest.h>

#include "core/Json.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pushes.h"

namespace velumo {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// Members are built in the order they are declared: the channel and the agenda are made from fake,
// so fake has to come before them. They are destroyed in reverse, so the agenda goes first.
class AgendaTest : public ::testing::Test {
  protected:
    // Runs the queued work, then gathers what reached the views; the bool is true for the mini
    // page. The order is by page and not by time: everything for main comes first, then everything
    // for mini, so all[1] may be a second main push and not the mini's.
    std::vector<std::pair<bj::object, bool>> pushes() {
        fake.executor.runUntilIdle();
        std::vector<std::pair<bj::object, bool>> out;
        for (auto* view : {&main, &mini})
            for (const auto& s : view->scripts) out.emplace_back(testing::pushed(s), view == &mini);
        // Without the clearing, a later call would return the old pushes again and the counts in
        // the tests would add up across steps.
        main.scripts.clear();
        mini.scripts.clear();
        return out;
    }
    // For steps where only the first push matters: the rest is drained and dropped, such as the
    // snapshot that follows a reply. The expectation does not stop the test, so an empty object
    // stands in when nothing was pushed.
    bj::object one() {
        auto all = pushes();
        EXPECT_FALSE(all.empty());
        return all.empty() ? bj::object{} : all.front().first;
    }

    fakes::FakePlatform fake;
    fakes::FakeWebView main{{}}, mini{{}};
    // The agenda gets a lambda that reads this member on each call, not a copy of its value.
    bool miniExists = true;
    int syncAsks = 0;
    PushChannel channel{fake.executor.main(),
                        [this](Page p) -> WebView* { return p == Page::mini ? &mini : &main; }};
    Agenda agenda{{.executor = fake.executor,
                   .settings = fake.settings,
                   .store = fake.calendar,
                   .push = channel,
                   .miniExists = [this] { return miniExists; },
                   .askPageToSync = [this] { ++syncAsks; }}};
};

// One read that covers the conversion from the store's records to the JSON the pages get: missing,
// empty and out-of-range fields sit beside ordinary ones so that their results can be compared.
TEST_F(AgendaTest, RecordsFollowTheRules) {
    auto& s = fake.calendar.state;
    // The components become #3366fe: 0.2 × 255 = 51 (33), 0.4 × 255 = 102 (66), and 0.999 × 255 =
    // 254.7, cut to 254 (fe). The second calendar has no colour, which is pushed as an empty
    // string.
    s.calendars = {
        {.id = "c1",
         .title = "Casa",
         .rgb = std::array<double, 3>{0.2, 0.4, 0.999},
         .writable = true,
         .source = "Personal"},
        {.id = "c2", .title = "Festivos", .rgb = std::nullopt, .writable = false, .source = ""}};
    // In an event, `calendar` is an index into the calendars above, so 0 is Casa and 1 is
    // Festivos. The first two share a uid as occurrences of one event, the third has neither uid
    // nor title, and the fourth has an empty title and no length.
    s.events = {
        {.uid = "u1",
         .title = "Cena",
         .date = "2025-03-07",
         .time = "21:00",
         .seconds = 5400,
         .location = "Casa Lola",
         .calendar = 0,
         .notes = "Reserva a las nueve",
         .zone = "America/New_York"},
        {.uid = "u1",
         .title = "Cena",
         .date = "2025-03-14",
         .time = "21:00",
         .seconds = 5400,
         .location = std::nullopt,
         .calendar = 0},
        {.uid = std::nullopt,
         .title = std::nullopt,
         .date = "2025-03-08",
         .time = "",
         .seconds = 3 * 86400.0,
         .location = std::nullopt,
         .calendar = 1},
        {.uid = "u3",
         .title = "",
         .date = "2025-03-09",
         .time = "10:00",
         .seconds = 0,
         .location = std::nullopt,
         .calendar = 1},
    };
    // One reminder with a full due date and time, one with a day that does not exist (30
    // February), and one with no due date.
    s.reminders = {
        {.id = "l|t1",
         .title = "Pagar",
         .due = std::array<int, 3>{2025, 3, 10},
         .list = "Tareas",
         .dueTime = std::array<int, 2>{9, 5}},
        {.id = "l|t2", .title = std::nullopt, .due = std::array<int, 3>{2025, 2, 30}, .list = ""},
        {.id = "l|t3", .title = "Sin fecha", .due = std::nullopt, .list = "Tareas"}};
    agenda.readAgenda();
    auto all = pushes();
    ASSERT_EQ(all.size(), 2u);  // the main page, then the mini page
    EXPECT_FALSE(all[0].second);
    EXPECT_TRUE(all[1].second);
    // Both pages get the same snapshot, so the checks below look at the main page's copy alone.
    EXPECT_EQ(all[0].first, all[1].first);
    const auto& snap = all[0].first;
    const auto& events = snap.at("events").as_array();
    EXPECT_EQ(events[0], (bj::object{{"id", "au1-2025-03-07"},
                                     {"eid", "u1"},
                                     {"title", "Cena"},
                                     {"date", "2025-03-07"},
                                     {"time", "21:00"},
                                     {"dur", 1.5},
                                     {"place", "Casa Lola"},
                                     {"cal", "Casa"},
                                     {"color", "#3366fe"},
                                     {"calId", "c1"},
                                     {"writable", true},
                                     {"rid", ""},
                                     {"hours", 1.5},
                                     {"alarms", bj::array{}},
                                     {"repeat", ""},
                                     {"notes", "Reserva a las nueve"},
                                     {"zone", "America/New_York"}}));
    // Occurrences share the eid, which names the event in the store, but need distinct ids on the
    // page; the date at the end of the id tells them apart.
    EXPECT_EQ(events[1].at("eid"), events[0].at("eid"));
    EXPECT_EQ(events[1].at("id"), "au1-2025-03-14");
    // Only a missing title gets the placeholder; the empty one of events[3] stays empty. Adding an
    // event differs: there an empty title is replaced too.
    EXPECT_EQ(events[2].at("title"), "Sin título");
    // `dur` is held within limits: 72 hours become 24 here, and the zero seconds of events[3]
    // become 0.25.
    EXPECT_EQ(events[2].at("dur"), 24.0);
    EXPECT_EQ(events[2].at("hours"), 72.0);  // the real length, for events that last days
    EXPECT_EQ(events[2].at("eid"), "");
    // The letter a, 36 characters in place of the missing uid, a hyphen and the ten characters of
    // the date. The eid stays empty, so the made-up part is not passed off as the store's.
    EXPECT_EQ(events[2].at("id").as_string().size(), 1 + 36 + 1 + 10);  // a made-up identifier
    EXPECT_EQ(events[2].at("color"), "");
    EXPECT_EQ(events[3].at("title"), "");
    EXPECT_EQ(events[3].at("dur"), 0.25);
    EXPECT_EQ(snap.at("calendars").as_array()[1], (bj::object{{"id", "c2"},
                                                              {"title", "Festivos"},
                                                              {"color", ""},
                                                              {"writable", false},
                                                              {"source", ""},
                                                              {"birthdays", false}}));
    const auto& reminders = snap.at("reminders").as_array();
    EXPECT_EQ(reminders[0], (bj::object{{"id", "l|t1"},
                                        {"title", "Pagar"},
                                        {"date", "2025-03-10"},
                                        {"time", "09:05"},
                                        {"list", "Tareas"}}));
    EXPECT_EQ(reminders[1].at("date"), "");  // not a date
    EXPECT_EQ(reminders[1].at("time"), "");
    EXPECT_EQ(reminders[1].at("title"), "Sin título");
    EXPECT_EQ(reminders[2].at("date"), "");
    // The window: 31 days back, 180 ahead.
    const auto [from, to] = fake.calendar.windows.back();
    // 31 × 86400 = 2678400 and, below, 180 × 86400 = 15552000. Exact equality works because the
    // fake clock still shows the time at which the read was made.
    EXPECT_EQ(fake.executor.clock().wallNow() - from, 2678400s);
    EXPECT_EQ(to - fake.executor.clock().wallNow(), 15552000s);
}

// An event's own reminders go as they are; its repetition by the names `add` takes.
TEST_F(AgendaTest, RecordsCarryTheRemindersAndTheRepetition) {
    fake.calendar.state.calendars = {
        {.id = "c", .title = "Casa", .rgb = {}, .writable = true, .source = ""}};
    // The store's rule on the left, the name the page gets on the right. A rule outside the four
    // known ones still shows as a repetition, under its own name.
    const std::pair<const char*, const char*> repeats[] = {
        {"", ""},           {"DAILY", "dia"},  {"WEEKLY", "semana"},
        {"MONTHLY", "mes"}, {"YEARLY", "año"}, {"OTHER", "otra"}};
    // The rule is part of the uid to keep the events distinct, and only those that repeat carry a
    // recurrence id.
    for (const auto& [rule, name] : repeats)
        fake.calendar.state.events.push_back({.uid = std::string("u") + rule,
                                              .title = "Clase",
                                              .date = "2025-03-07",
                                              .time = "09:00",
                                              .seconds = 3600,
                                              .location = {},
                                              .calendar = 0,
                                              .recurrenceId = *rule ? "20250307T080000Z" : "",
                                              .alarms = {-5, 15, 1440},
                                              .repeat = rule});
    agenda.readAgenda();
    const auto events = one().at("events").as_array();
    // Has to stop the test on a mismatch, since the loop below indexes `repeats` by the position
    // of the event.
    ASSERT_EQ(events.size(), std::size(repeats));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].at("repeat"), repeats[i].second) << repeats[i].first;
        // Written as doubles because Boost.JSON does not hold a double equal to an integer. The
        // -5, a reminder after the start, is kept on reading although `add` would drop it.
        EXPECT_EQ(events[i].at("alarms"), (bj::array{-5.0, 15.0, 1440.0}));
    }
}

// A new event's reminders, in minutes before its start: a few, none after the start or more than
// four weeks before it.
TEST_F(AgendaTest, AddWritesTheRemindersItIsGiven) {
    // What the page sends, and what reaches the store. Repeats are dropped, both 0 and 40320 (28 ×
    // 1440) are allowed, entries out of range or not numbers are skipped without losing the valid
    // 7.5, and five is the most that are kept. A value that is not an array counts as no reminders
    // and does not stop the save.
    const std::pair<bj::value, std::vector<double>> cases[] = {
        {bj::array{10}, {10}},
        {bj::array{30, 1440, 30}, {30, 1440}},
        {bj::array{0, 40320}, {0, 40320}},
        {bj::array{-5, 40321, "10", nullptr, 7.5}, {7.5}},
        {bj::array{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5}},
        {bj::array{}, {}},
        {10, {}},
        {nullptr, {}},
    };
    for (const auto& [alarms, written] : cases) {
        // The event is in `added` before the executor has run: the store is asked within the call,
        // and only its answer is queued. That answer is drained at the end of each round.
        agenda.add({{"ref", "r"}, {"date", "2025-03-01"}, {"time", "09:30"}, {"alarms", alarms}});
        ASSERT_FALSE(fake.calendar.added.empty());
        EXPECT_EQ(fake.calendar.added.back().alarms, written) << json::compact(alarms);
        pushes();
    }
    agenda.add({{"ref", "r"}, {"date", "2025-03-01"}, {"time", "09:30"}});
    EXPECT_TRUE(fake.calendar.added.back().alarms.empty());
}

// Events and reminders are granted separately: with one of them a snapshot is still pushed, and
// the error appears only when both are refused.
TEST_F(AgendaTest, AccessRules) {
    fake.calendar.state.eventsGranted = false;
    fake.calendar.state.reminders = {{.id = "x", .title = "r", .due = std::nullopt, .list = ""}};
    agenda.readAgenda();
    auto snap = one();
    EXPECT_TRUE(snap.at("events").as_array().empty());
    EXPECT_EQ(snap.at("reminders").as_array().size(), 1u);

    fake.calendar.state.remindersGranted = false;
    agenda.readAgenda();
    auto all = pushes();
    ASSERT_EQ(all.size(), 1u);  // the error, to the main page only
    EXPECT_EQ(
        all[0].first,
        (bj::object{
            {"error",
             "No puedo leer tus calendarios: el servicio de calendarios del escritorio (Evolution "
             "Data Server) no responde."},
            {"agendaError", true}}));
    EXPECT_FALSE(all[0].second);
    // A failed read does not replace the snapshot kept from the last good one, so the mini page
    // can still be served, and it alone gets the push.
    agenda.syncMini();  // still the previous snapshot
    all = pushes();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].second);
}

TEST_F(AgendaTest, SyncFromTheMiniPageBeforeAnyReadPushesNothing) {
    agenda.syncMini();
    EXPECT_TRUE(pushes().empty());
}

// Goes from a valid request to the defaults, then to requests refused before the save, and last to
// a failure of the store, which has a different text.
TEST_F(AgendaTest, AddParsesTheStartAndChoosesTheCalendar) {
    // The setting is matched by title. Three calendars share it: the read-only one is passed over
    // and the first writable one, w1, is taken.
    fake.settings.set("newCal", std::string("Trabajo"));
    fake.calendar.state.calendars = {
        {.id = "ro", .title = "Trabajo", .rgb = std::nullopt, .writable = false, .source = ""},
        {.id = "w1", .title = "Trabajo", .rgb = std::nullopt, .writable = true, .source = ""},
        {.id = "w2", .title = "Trabajo", .rgb = std::nullopt, .writable = true, .source = ""}};
    // No time makes it an all-day event, with zero seconds.
    agenda.add({{"ref", "r1"}, {"date", "2025-03-01"}, {"title", "Feria"}});
    auto all = pushes();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].first, (bj::object{{"saved", "r1"}, {"aid", "nuevo-uid"}}));
    EXPECT_TRUE(all[1].first.contains("events"));  // and a new read
    const auto& allDay = fake.calendar.added.back();
    EXPECT_TRUE(allDay.allDay);
    EXPECT_EQ(allDay.seconds, 0);
    EXPECT_EQ(std::tie(allDay.year, allDay.month, allDay.day), std::make_tuple(2025, 3, 1));
    EXPECT_EQ(fake.calendar.chosen.back(), "w1");

    // A time without `dur` gives one hour, 3600 seconds.
    agenda.add({{"ref", "r2"}, {"date", "2025-03-01"}, {"time", "09:30"}, {"repeat", "semana"}});
    const auto& timed = fake.calendar.added.back();
    EXPECT_FALSE(timed.allDay);
    EXPECT_EQ(std::tie(timed.hour, timed.minute), std::make_tuple(9, 30));
    EXPECT_EQ(timed.seconds, 3600);
    EXPECT_EQ(timed.title, "Sin título");
    EXPECT_EQ(timed.repeat, "WEEKLY");
    // 1.5 hours are 5400 seconds. "anual" is not one of the known names, so the event is saved
    // without repetition instead of being refused.
    agenda.add({{"ref", "r3"},
                {"date", "2025-03-01"},
                {"time", "09:30"},
                {"dur", 1.5},
                {"repeat", "anual"},
                {"title", ""}});
    EXPECT_EQ(fake.calendar.added.back().seconds, 5400);
    EXPECT_EQ(fake.calendar.added.back().repeat, std::nullopt);
    EXPECT_EQ(fake.calendar.added.back().title, "Sin título");  // never an empty SUMMARY
    fake.settings.remove("newCal");
    agenda.add({{"ref", "r4"}, {"date", "2025-03-01"}, {"repeat", "año"}});
    EXPECT_EQ(fake.calendar.chosen.back(), std::nullopt);  // the default calendar
    EXPECT_EQ(fake.calendar.added.back().repeat, "YEARLY");
    // Drains the replies of the last adds; otherwise one() would return the oldest of them in the
    // loop below.
    pushes();

    // In turn: no ref, a ref that is not a string, a date in another format, a day that does not
    // exist, and an hour without its leading zero.
    for (const bj::object& bad :
         {bj::object{{"date", "2025-03-01"}, {"time", "09:30"}},
          bj::object{{"ref", 5}, {"date", "2025-03-01"}},
          bj::object{{"ref", "r"}, {"date", "01/03/2025"}},
          bj::object{{"ref", "r"}, {"date", "2025-02-30"}},
          bj::object{{"ref", "r"}, {"date", "2025-03-01"}, {"time", "9:30"}}}) {
        agenda.add(bad);
        auto expected = bj::object{{"error", "No se ha podido añadir el evento."}};
        // The ref goes back only when it was a string, so the first two cases are answered with
        // the error alone.
        if (bad.contains("ref") && bad.at("ref").is_string()) expected["ref"] = "r";
        EXPECT_EQ(one(), expected) << json::compact(bad);
    }
    fake.calendar.addResult = WriteResult::failed;
    agenda.add({{"ref", "r"}, {"date", "2025-03-01"}});
    auto failed = pushes();
    ASSERT_EQ(failed.size(), 1u);  // no read after a failed save
    EXPECT_EQ(failed[0].first,
              (bj::object{{"error", "No se ha podido guardar en el calendario."}, {"ref", "r"}}));
    // Without access to events the add is refused with the text used for invalid requests, not the
    // one for a failed save.
    fake.calendar.state.eventsGranted = false;
    agenda.add({{"ref", "r"}, {"date", "2025-03-01"}});
    EXPECT_EQ(one(), (bj::object{{"error", "No se ha podido añadir el evento."}, {"ref", "r"}}));
}

TEST_F(AgendaTest, EditAndDeleteNameTheOccurrenceAndSayWhatHappened) {
    // Event, calendar and recurrence id together name one occurrence; edit and remove take the
    // same three fields.
    const bj::object event{
        {"eid", "u1"}, {"calId", "c1"}, {"rid", "20250307T200000Z"}, {"ref", "r"}};
    auto edit = event;
    edit.insert({{"title", "Cena"},
                 {"date", "2025-03-08"},
                 {"time", "22:00"},
                 {"dur", 2},
                 {"place", "Casa"},
                 {"scope", "este"}});
    agenda.edit(edit);
    auto all = pushes();
    ASSERT_EQ(all.size(), 3u);  // the reply, then the agenda read again for both pages
    EXPECT_EQ(all[0].first, (bj::object{{"edited", "r"}}));
    ASSERT_EQ(fake.calendar.modified.size(), 1u);
    const auto& m = fake.calendar.modified[0];
    EXPECT_EQ(m.event.uid, "u1");
    EXPECT_EQ(m.event.calendarId, "c1");
    EXPECT_EQ(m.event.recurrenceId, "20250307T200000Z");
    EXPECT_EQ(m.which, Occurrences::thisOne);
    EXPECT_EQ(m.changed.day, 8);
    EXPECT_EQ(m.changed.hour, 22);
    // `dur` is in hours and may be an integer as well: 2 gives 7200 seconds.
    EXPECT_EQ(m.changed.seconds, 7200);
    EXPECT_EQ(m.changed.location, "Casa");

    auto remove = event;
    remove["scope"] = "todos";
    agenda.remove(remove);
    EXPECT_EQ(one(), (bj::object{{"deleted", "r"}}));
    EXPECT_EQ(fake.calendar.removed.at(0).which, Occurrences::all);

    // Gone, failed, or not an event at all: each its text.
    fake.calendar.changeResult = WriteResult::notFound;
    agenda.remove(remove);
    EXPECT_EQ(one(),
              (bj::object{{"error", "Ese evento ya no está en el calendario."}, {"ref", "r"}}));
    fake.calendar.changeResult = WriteResult::failed;
    agenda.edit(edit);
    EXPECT_EQ(one(), (bj::object{{"error", "No he podido cambiar el evento."}, {"ref", "r"}}));
    agenda.remove({{"eid", "u1"}});  // no calendar, and no ref to answer
    EXPECT_EQ(one(), (bj::object{{"error", "No he podido borrar el evento."}}));
    edit["date"] = "2025-02-30";
    agenda.edit(edit);
    EXPECT_EQ(one(), (bj::object{{"error", "No he podido cambiar el evento."}, {"ref", "r"}}));
    // The first edit and the one the store failed. The edit with the impossible date gives the
    // same text as a failure, so only this count shows that it was refused before reaching the
    // store.
    EXPECT_EQ(fake.calendar.modified.size(), 2u);
}

// Completing has no reply of its own on success: the page learns of it from the new snapshot,
// where the reminder is no longer listed.
TEST_F(AgendaTest, DoneCompletesAReminderAndReadsAgain) {
    fake.calendar.state.reminders = {
        {.id = "l|t1", .title = "Pagar", .due = std::nullopt, .list = ""}};
    agenda.done({{"id", "l|t1"}});
    const auto all = pushes();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].first.at("reminders").as_array().empty());
    // An unknown id and a missing one are both ignored, with neither an error nor a new read
    // pushed.
    agenda.done({{"id", "nada"}});
    agenda.done({});
    EXPECT_TRUE(pushes().empty());
    fake.calendar.state.reminders = {{.id = "l|t2", .title = "x", .due = std::nullopt, .list = ""}};
    fake.calendar.completeResult = WriteResult::failed;
    agenda.done({{"id", "l|t2"}});
    EXPECT_EQ(one(), (bj::object{{"error", "No se ha podido completar el recordatorio."}}));
}

// The first agenda comes from the first read alone; the watch starts once that read has answered,
// and only once, so that it tells of later changes and not of what the read already gave.
TEST_F(AgendaTest, TheFirstReadStartsTheWatchOnceItHasAnswered) {
    agenda.readAgenda();
    EXPECT_EQ(fake.calendar.watches, 0);
    EXPECT_EQ(pushes().size(), 2u);  // the snapshot, to both pages
    EXPECT_EQ(fake.calendar.windows.size(), 1u);
    EXPECT_EQ(fake.calendar.watches, 1);
    EXPECT_EQ(syncAsks, 0);
    // A second read and an explicit start both come after the watch exists; the window count goes
    // up, the watch count must not.
    agenda.readAgenda();
    agenda.startWatching();
    pushes();
    EXPECT_EQ(fake.calendar.windows.size(), 2u);
    EXPECT_EQ(fake.calendar.watches, 1);
    fake.calendar.onChange();
    fake.executor.runUntilIdle();
    EXPECT_EQ(syncAsks, 1);
}

// The read made after the window's first frame serves the page's first sync; later syncs read
// again, and a prefetch after a read does nothing.
TEST_F(AgendaTest, ThePrefetchedReadServesThePagesFirstSync) {
    agenda.prefetch();  // a page that never asked for the agenda: nothing is read
    EXPECT_TRUE(fake.calendar.windows.empty());
    fake.settings.set(Agenda::kKeyRead, true);
    agenda.prefetch();
    // pushes() also runs the executor, so the read has finished by here and its result is being
    // held for the sync below.
    EXPECT_TRUE(pushes().empty());  // nothing before the page asks
    EXPECT_EQ(fake.calendar.watches, 1);
    agenda.sync();
    EXPECT_EQ(pushes().size(), 2u);  // main and mini
    EXPECT_EQ(fake.calendar.windows.size(), 1u);
    // The held result serves one sync only; this one goes to the store again, hence the second
    // window.
    agenda.sync();
    EXPECT_EQ(pushes().size(), 2u);
    EXPECT_EQ(fake.calendar.windows.size(), 2u);
    agenda.prefetch();
    EXPECT_EQ(fake.calendar.windows.size(), 2u);
}

// Here the executor has not run between the two calls, so the sync finds the read still under way.
// It must wait for that answer and not ask the store a second time.
TEST_F(AgendaTest, ASyncWhileThePrefetchReadsIsAnsweredByIt) {
    fake.settings.set(Agenda::kKeyRead, true);
    agenda.prefetch();
    agenda.sync();
    EXPECT_EQ(pushes().size(), 2u);
    EXPECT_EQ(fake.calendar.windows.size(), 1u);
    EXPECT_EQ(fake.calendar.watches, 1);
}

// Without access the watch starts all the same: granting it later is a change.
TEST_F(AgendaTest, AReadWithoutAccessStartsTheWatchToo) {
    fake.calendar.state.eventsGranted = fake.calendar.state.remindersGranted = false;
    agenda.readAgenda();
    EXPECT_TRUE(one().contains("error"));
    EXPECT_EQ(fake.calendar.watches, 1);
}

TEST_F(AgendaTest, ChangesAskThePageToSync) {
    // The callback is registered within this call, so the change can be reported on the next line
    // without running the executor first.
    agenda.startWatching();
    fake.calendar.onChange();
    fake.executor.runUntilIdle();
    EXPECT_EQ(syncAsks, 1);
}

// Answers that come once the agenda is gone (the program quitting) reach nothing.
TEST_F(AgendaTest, AnswersAfterTheAgendaIsGoneAreDropped) {
    // A separate agenda that the test can destroy itself; it shares the fixture's store and
    // channel, so anything it still sent would show up in pushes().
    auto gone = std::make_unique<Agenda>(Agenda::Deps{.executor = fake.executor,
                                                      .settings = fake.settings,
                                                      .store = fake.calendar,
                                                      .push = channel,
                                                      .miniExists = [] { return true; },
                                                      .askPageToSync = [this] { ++syncAsks; }});
    gone->startWatching();
    gone->readAgenda();
    gone->add({{"ref", "r1"}, {"date", "2025-03-01"}});
    gone->done({{"id", "x"}});
    gone->remove({{"eid", "u1"}, {"calId", "c1"}, {"ref", "r"}});
    // This change is queued while the agenda is alive, and the one after the reset comes through a
    // callback the store still holds. Both have to find out that the agenda is gone, not use it.
    fake.calendar.onChange();
    gone.reset();
    fake.calendar.onChange();
    // The queued answers run only now, after the agenda was destroyed.
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(syncAsks, 0);
    EXPECT_EQ(fake.calendar.added.size(), 1u);  // the store was asked all the same
}

// Cut, not rounded: 0.5 × 255 = 127.5 gives 7f, 0.0039 × 255 = 0.99 gives 00 and 0.004 × 255 =
// 1.02 gives 01. A component above 1 yields no colour at all, the same as a missing one.
TEST(HexColor, TruncatesEachComponent) {
    EXPECT_EQ(Agenda::hexColor(std::array<double, 3>{1.0, 0.5, 0.0}), "#ff7f00");
    EXPECT_EQ(Agenda::hexColor(std::array<double, 3>{0.999, 0.0039, 0.004}), "#fe0001");
    EXPECT_EQ(Agenda::hexColor(std::nullopt), "");
    EXPECT_EQ(Agenda::hexColor(std::array<double, 3>{1.2, 0, 0}), "");
}

}  // namespace
}  // namespace velumo
