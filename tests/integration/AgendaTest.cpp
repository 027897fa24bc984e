// The agenda on a real Evolution Data Server, in the test's private session bus and temporary
// home. The tests make their own calendars, task lists, events and tasks.

#include <gtest/gtest.h>
#include <libecal/libecal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>

#include "agenda/Agenda.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/XdgDirs.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/eds/EdsCalendarStore.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/integration/AppPage.h"
#include "tests/integration/WebKitHarness.h"
#include "tests/support/Pushes.h"

namespace velumo {
namespace {

namespace bj = boost::json;
using testing::runUntil;

// A calendar or task list of the test's own, reached like any other program would.
class TestSource {
  public:
    // Commits the source, then waits twice: until the registry lists it, and until a client can be
    // opened on it. When the constructor returns without a failure, add, import and stored can be
    // used at once.
    TestSource(ESourceRegistry* registry, const char* name, bool tasks, const char* color) {
        source_ = e_source_new(nullptr, nullptr, nullptr);
        e_source_set_display_name(source_, name);
        e_source_set_parent(source_, "local-stub");
        // The extension is what makes the source a calendar or a task list; asking for it creates
        // it when the source has none. Both kinds are selectable sources, so the colour is set the
        // same way.
        auto* ext = E_SOURCE_SELECTABLE(e_source_get_extension(
            source_, tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR));
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(ext), "local");
        // A null colour leaves the property untouched, while an empty string is written as given.
        if (color) e_source_selectable_set_color(ext, color);
        GError* error = nullptr;
        EXPECT_TRUE(e_source_registry_commit_source_sync(registry, source_, nullptr, &error))
            << (error ? error->message : "");
        // The registry's own copy of the source, once it has it.
        EXPECT_TRUE(runUntil([&] {
            // Returns a new reference, which is dropped at once: only whether the source was found
            // matters to the wait.
            ESource* found = e_source_registry_ref_source(registry, e_source_get_uid(source_));
            if (found) g_object_unref(found);
            return found != nullptr;
        }));
        // The calendar service may learn of a new source a moment after the registry: it says
        // "No such source" until then. (A local calendar never reports "connected": the client
        // does not wait for it.)
        EXPECT_TRUE(runUntil([&] {
            // GLib calls need an empty error to write into, so the one left by the previous
            // attempt is cleared before each retry.
            if (error) g_clear_error(&error);
            client_ = E_CAL_CLIENT(e_cal_client_connect_sync(
                source_, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                guint32(-1), nullptr, &error));
            return client_ != nullptr;
        })) << (error ? error->message : "");
        // Comes after the expectation above, whose failure message still reads the error's text.
        if (error) g_error_free(error);
    }
    // Releases only the client and the source object. The calendar itself stays registered with
    // the service, so a test has to pick out its own records by title, calendar id or UID.
    ~TestSource() {
        if (client_) g_object_unref(client_);
        g_object_unref(source_);
    }
    // Adds an iCalendar component; its UID.
    std::string add(const std::string& ical) {
        // Takes a single VEVENT or VTODO, without a VCALENDAR around it; a series with moved
        // occurrences goes through import instead.
        ICalComponent* comp = i_cal_component_new_from_string(ical.c_str());
        gchar* uid = nullptr;
        GError* error = nullptr;
        EXPECT_TRUE(e_cal_client_create_object_sync(client_, comp, E_CAL_OPERATION_FLAG_NONE, &uid,
                                                    nullptr, &error))
            << (error ? error->message : "");
        g_object_unref(comp);
        // The UID is copied before the C string is freed, and stays empty if the calendar refused
        // the component.
        std::string out = uid ? uid : "";
        g_free(uid);
        return out;
    }
    std::string uid() const { return e_source_get_uid(source_); }
    // The event `uid` as the calendar keeps it, in iCalendar text; empty when it has none.
    std::string stored(const std::string& uid) {
        ICalComponent* comp = nullptr;
        // The null recurrence id asks for the main object of a series, not for one of its
        // occurrences.
        if (!e_cal_client_get_object_sync(client_, uid.c_str(), nullptr, &comp, nullptr, nullptr))
            return "";
        gchar* text = i_cal_component_as_ical_string(comp);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(comp);
        return out;
    }
    // Takes in a VCALENDAR as an import of an .ics file does: a series and its moved occurrences
    // together.
    void import(const std::string& ical) {
        // The receive call takes the whole VCALENDAR with its METHOD, which lets components that
        // share a UID arrive together; the create call used by add takes one object at a time.
        ICalComponent* comp = i_cal_component_new_from_string(ical.c_str());
        GError* error = nullptr;
        EXPECT_TRUE(e_cal_client_receive_objects_sync(client_, comp, E_CAL_OPERATION_FLAG_NONE,
                                                      nullptr, &error))
            << (error ? error->message : "");
        if (error) g_error_free(error);
        g_object_unref(comp);
    }

  private:
    ESource* source_;
    ECalClient* client_ = nullptr;
};

// Gives the local date that many 24-hour steps from now, as iCalendar writes it: on 30 January
// 2026, an offset of 2 gives "20260201". The offset may be negative.
std::string day(int offset) {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                        std::chrono::hours(24 * offset));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// Joins a real calendar store to an Agenda whose page is a fake web view. A test calls the agenda
// as the page would, then turns the main loop until the scripts pushed to the page appear in
// main.scripts, and reads its answers there. Other programs' changes come in through TestSource,
// and syncAsks counts how often the agenda asks the page to sync.
class AgendaIntegrationTest : public ::testing::Test {
  protected:
    AgendaIntegrationTest() : registry(e_source_registry_new_sync(nullptr, nullptr)) {}
    ~AgendaIntegrationTest() override { g_object_unref(registry); }

    // Older scripts are cleared first, since the first one to arrive is taken as the answer. The
    // result is a parsed copy that stays valid when main.scripts is cleared again.
    bj::object snapshot() {
        main.scripts.clear();
        agenda.readAgenda();
        EXPECT_TRUE(runUntil([&] { return !main.scripts.empty(); }));
        const auto& s = main.scripts.front();
        return testing::pushed(s);
    }
    // Returns copies in the order of the records, so a test can go on using an event after the
    // snapshot it came from has been replaced.
    static std::vector<bj::object> titled(const bj::array& records, const char* title) {
        std::vector<bj::object> out;
        for (const auto& r : records)
            if (r.at("title") == title) out.push_back(r.as_object());
        return out;
    }

    ESourceRegistry* registry;
    // The members below are built from one another in this order: the store and the channel take
    // the executor's main queue, and the agenda takes them all. Destruction runs backwards, so the
    // agenda goes first.
    GlibExecutor executor;
    fakes::FakePlatform fake;
    EdsCalendarStore store{executor.main()};
    fakes::FakeWebView main{{}};
    // Only the main page has a web view here; any other page resolves to null.
    PushChannel channel{executor.main(),
                        [this](Page p) -> WebView* { return p == Page::main ? &main : nullptr; }};
    int syncAsks = 0;
    Agenda agenda{{.executor = executor,
                   .settings = fake.settings,
                   .store = store,
                   .push = channel,
                   .miniExists = [] { return false; },
                   .askPageToSync = [this] { ++syncAsks; }}};
};

TEST_F(AgendaIntegrationTest, EventsCalendarsAndRemindersAsThePageReceivesThem) {
    TestSource cal(registry, "Casa", false, "#3465a4");
    TestSource nocolor(registry, "Sin color", false, "");  // without one, EDS gives its own default
    TestSource tasks(registry, "Pendientes", true, nullptr);
    const std::string d0 = day(1), d1 = day(2);
    cal.add(
        "BEGIN:VEVENT\nUID:cena\nSUMMARY:Cena\nLOCATION:Casa Lola\nDESCRIPTION:Pedir "
        "mesa\\, y el postre\nDTSTART:" +
        d0 + "T203000\nDTEND:" + d0 + "T220000\nEND:VEVENT");
    cal.add("BEGIN:VEVENT\nUID:feria\nSUMMARY:Feria\nDTSTART;VALUE=DATE:" + d0 +
            "\nDTEND;VALUE=DATE:" + day(4) + "\nEND:VEVENT");
    cal.add("BEGIN:VEVENT\nUID:yoga\nSUMMARY:Yoga\nDTSTART:" + d0 + "T080000\nDTEND:" + d0 +
            "T090000\nRRULE:FREQ=DAILY;COUNT=2\nEND:VEVENT");
    nocolor.add("BEGIN:VEVENT\nUID:anon\nDTSTART:" + d1 + "T100000\nDTEND:" + d1 +
                "T100000\nEND:VEVENT");
    const auto due = tasks.add(
        "BEGIN:VTODO\nUID:pagar\nSUMMARY:Pagar la luz\nDUE;VALUE=DATE:" + d1 + "\nEND:VTODO");
    tasks.add("BEGIN:VTODO\nUID:leer\nSUMMARY:Leer\nEND:VTODO");
    tasks.add("BEGIN:VTODO\nUID:llamar\nSUMMARY:Llamar\nDUE:" + d1 + "T093000\nEND:VTODO");
    tasks.add("BEGIN:VTODO\nUID:hecho\nSUMMARY:Hecho\nSTATUS:COMPLETED\nEND:VTODO");

    const auto snap = snapshot();
    const auto& events = snap.at("events").as_array();
    const auto cena = titled(events, "Cena");
    ASSERT_EQ(cena.size(), 1u);
    EXPECT_EQ(cena[0].at("time"), "20:30");
    EXPECT_EQ(cena[0].at("dur"), 1.5);
    EXPECT_EQ(cena[0].at("place"), "Casa Lola");
    EXPECT_EQ(cena[0].at("notes"), "Pedir mesa, y el postre");
    EXPECT_EQ(titled(events, "Feria").at(0).at("notes"), "");  // without a description
    EXPECT_EQ(cena[0].at("cal"), "Casa");
    EXPECT_EQ(cena[0].at("color"), "#3465a4");
    EXPECT_EQ(cena[0].at("id"), bj::string("acena-" + d0.substr(0, 4) + "-" + d0.substr(4, 2) +
                                           "-" + d0.substr(6, 2)));
    const auto feria = titled(events, "Feria");
    ASSERT_EQ(feria.size(), 1u);
    EXPECT_EQ(feria[0].at("time"), "");
    EXPECT_EQ(feria[0].at("dur"), 24.0);
    const auto yoga = titled(events, "Yoga");
    ASSERT_EQ(yoga.size(), 2u);
    EXPECT_EQ(yoga[0].at("eid"), yoga[1].at("eid"));
    EXPECT_NE(yoga[0].at("id"), yoga[1].at("id"));
    const auto anon = titled(events, "Sin título");
    ASSERT_EQ(anon.size(), 1u);
    EXPECT_EQ(anon[0].at("dur"), 0.25);
    EXPECT_EQ(anon[0].at("color"), "");

    const auto& reminders = snap.at("reminders").as_array();
    EXPECT_EQ(titled(reminders, "Hecho").size(), 0u);
    const auto luz = titled(reminders, "Pagar la luz");
    ASSERT_EQ(luz.size(), 1u);
    EXPECT_EQ(luz[0].at("date"),
              bj::string(d1.substr(0, 4) + "-" + d1.substr(4, 2) + "-" + d1.substr(6, 2)));
    EXPECT_EQ(luz[0].at("list"), "Pendientes");
    EXPECT_EQ(luz[0].at("time"), "");  // a due day without a time
    EXPECT_EQ(titled(reminders, "Leer").at(0).at("date"), "");
    EXPECT_EQ(titled(reminders, "Llamar").at(0).at("time"), "09:30");

    // Completing the reminder takes it out of the next snapshot; an event's id does nothing.
    main.scripts.clear();
    agenda.done({{"id", std::string(luz[0].at("id").as_string())}});
    ASSERT_TRUE(runUntil([&] { return !main.scripts.empty(); }));
    const auto after = testing::pushed(main.scripts.front());
    EXPECT_TRUE(titled(after.at("reminders").as_array(), "Pagar la luz").empty());
    main.scripts.clear();
    agenda.done({{"id", std::string(cena[0].at("id").as_string())}});
    testing::runFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(main.scripts.empty());
}

TEST_F(AgendaIntegrationTest, AddedEventsGoToTheChosenCalendarAndOtherProgramsChangesAreSeen) {
    TestSource work(registry, "Trabajo", false, "#ff0000");
    // The setting names the calendar by its display name, not by its id.
    fake.settings.set("newCal", std::string("Trabajo"));
    agenda.startWatching();
    snapshot();  // the watch is in place before the read is answered
    main.scripts.clear();
    // A change from outside shows first that the watch works, before the agenda writes anything
    // itself.
    work.add("BEGIN:VEVENT\nUID:antes\nSUMMARY:Antes\nDTSTART:" + day(5) +
             "T120000\nDTEND:" + day(5) + "T130000\nEND:VEVENT");
    ASSERT_TRUE(runUntil([&] { return syncAsks > 0; }));
    syncAsks = 0;

    const std::string date = day(3);
    const std::string iso = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    agenda.add({{"ref", "r1"},
                {"title", "Revisión"},
                {"date", iso},
                {"time", "09:30"},
                {"dur", 1.5},
                {"repeat", "semana"}});
    // An add is answered by two pushes in a fixed order: the reply that repeats the ref, then the
    // agenda read again. The indexes below rely on that order.
    ASSERT_TRUE(runUntil([&] { return main.scripts.size() >= 2; }));
    const auto saved = testing::pushed(main.scripts[0]);
    EXPECT_EQ(saved.at("saved"), "r1");
    // The aid identifies the new event; a later test uses it as the UID to fetch what was stored.
    EXPECT_FALSE(saved.at("aid").as_string().empty());
    const auto snap = testing::pushed(main.scripts[1]);
    const auto added = titled(snap.at("events").as_array(), "Revisión");
    // The series has no end, so the number of occurrences depends on how far the agenda reads; two
    // are enough to show that it repeats.
    ASSERT_GE(added.size(), 2u);  // weekly, no end
    EXPECT_EQ(added[0].at("cal"), "Trabajo");
    EXPECT_EQ(added[0].at("time"), "09:30");
    EXPECT_EQ(added[0].at("dur"), 1.5);
    EXPECT_EQ(added[0].at("date"), bj::string(iso));

    // Another program adds an event: the page is asked to sync.
    syncAsks = 0;
    work.add("BEGIN:VEVENT\nUID:otro\nSUMMARY:Desde otro programa\nDTSTART:" + date +
             "T120000\nDTEND:" + date + "T130000\nEND:VEVENT");
    EXPECT_TRUE(runUntil([&] { return syncAsks > 0; }));
}

// A calendar that another program adds while the agenda is watched: its arrival asks the page to
// sync, and once the page has, its own changes do too.
TEST_F(AgendaIntegrationTest, ACalendarAddedLaterIsWatchedToo) {
    // Watching begins before the new calendar exists, so the first ask has to come from the
    // calendar's arrival and not from an event in it.
    agenda.startWatching();
    snapshot();  // the watch is in place before the read is answered
    syncAsks = 0;
    TestSource later(registry, "Añadido después", false, nullptr);
    EXPECT_TRUE(runUntil([&] { return syncAsks > 0; }, std::chrono::seconds(30)));
    // Plays the part of the page answering the ask. The read comes before the count is reset and
    // the event added, because changes inside the new calendar are expected to be noticed only
    // after it.
    snapshot();
    syncAsks = 0;
    const std::string date = day(2);
    later.add("BEGIN:VEVENT\nUID:nuevo\nSUMMARY:En el nuevo\nDTSTART:" + date +
              "T120000\nDTEND:" + date + "T130000\nEND:VEVENT");
    EXPECT_TRUE(runUntil([&] { return syncAsks > 0; }, std::chrono::seconds(30)));
}

// Another program adds an event when the first read has read everything and before the agenda's
// watch begins (the read's answer starts it): the page is asked to sync all the same.
TEST_F(AgendaIntegrationTest, AChangeBetweenTheFirstReadAndItsWatchIsSeen) {
    TestSource work(registry, "Trabajo", false, nullptr);
    const std::string date = day(2);
    bool changed = false;
    store.afterReadForTests([&] {  // on the store's thread, while the read's answer waits
        work.add("BEGIN:VEVENT\nUID:entre\nSUMMARY:Entre la lectura y la vigilancia\nDTSTART:" +
                 date + "T120000\nDTEND:" + date + "T130000\nEND:VEVENT");
        changed = true;
    });
    const auto first = snapshot();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(titled(first.at("events").as_array(), "Entre la lectura y la vigilancia").empty());
    ASSERT_TRUE(runUntil([&] { return syncAsks > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(titled(snapshot().at("events").as_array(), "Entre la lectura y la vigilancia").size(),
              1u);
}

// Changed and deleted from the page: a single event, one occurrence of a weekly one, and all of
// them; an event that is gone gives its text.
TEST_F(AgendaIntegrationTest, EventsAreEditedAndDeletedOneOccurrenceOrAll) {
    TestSource work(registry, "Trabajo", false, "#00aa00");
    // Seven days apart, so the second date is that of the weekly event's second occurrence.
    const std::string d1 = day(2), d8 = day(9);
    work.add("BEGIN:VEVENT\nUID:suelto-podologo\nSUMMARY:Podólogo\nDTSTART:" + d1 +
             "T100000\nDTEND:" + d1 + "T110000\nEND:VEVENT");
    work.add("BEGIN:VEVENT\nUID:semanal-pilates\nSUMMARY:Pilates\nDTSTART:" + d1 +
             "T190000\nDTEND:" + d1 + "T200000\nRRULE:FREQ=WEEKLY;COUNT=4\nEND:VEVENT");
    const auto iso = [](const std::string& d) {
        return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
    };
    auto snap = snapshot();
    auto dentist = titled(snap.at("events").as_array(), "Podólogo");
    auto yoga = titled(snap.at("events").as_array(), "Pilates");
    ASSERT_EQ(dentist.size(), 1u);
    ASSERT_EQ(yoga.size(), 4u);
    // The rid tells one occurrence of a series from the others; a single event has none, so it is
    // empty.
    EXPECT_EQ(dentist[0].at("rid"), "");
    EXPECT_EQ(dentist[0].at("calId"), bj::string(work.uid()));
    EXPECT_EQ(dentist[0].at("writable"), true);
    EXPECT_FALSE(yoga[1].at("rid").as_string().empty());
    // Sends an edit or a delete as the page does: eid, calId and rid say which event, and ref
    // comes back in the reply. It returns the reply and leaves the agenda read afterwards in snap.
    // The event passed in must not be part of snap, which is replaced here; the callers pass
    // copies made by titled.
    const auto change = [&](const char* op, const bj::object& event, bj::object fields) {
        fields["eid"] = event.at("eid");
        fields["calId"] = event.at("calId");
        fields["rid"] = event.at("rid");
        fields["ref"] = "r";
        main.scripts.clear();
        if (std::string(op) == "edit")
            agenda.edit(fields);
        else
            agenda.remove(fields);
        // A refused change is followed by a fresh agenda too, so two pushes are the right number
        // to wait for in both outcomes.
        EXPECT_TRUE(runUntil([&] { return main.scripts.size() >= 2; }));
        const auto reply = testing::pushed(main.scripts[0]);
        snap = testing::pushed(main.scripts[1]);
        return reply;
    };

    // The single event: a new title, time, length and place.
    EXPECT_EQ(change("edit", dentist[0],
                     {{"title", "Podólogo (revisión)"},
                      {"date", iso(d1)},
                      {"time", "16:15"},
                      {"dur", 0.5},
                      {"place", "Calle Mayor 3"}}),
              (bj::object{{"edited", "r"}}));
    dentist = titled(snap.at("events").as_array(), "Podólogo (revisión)");
    ASSERT_EQ(dentist.size(), 1u);
    // The change sent no scope, which a single event does not need.
    EXPECT_EQ(dentist[0].at("time"), "16:15");
    EXPECT_EQ(dentist[0].at("dur"), 0.5);
    EXPECT_EQ(dentist[0].at("place"), "Calle Mayor 3");

    // The second Pilates alone moves to 08:00 (an event of its own); the others stay at 19:00.
    EXPECT_EQ(change("edit", yoga[1],
                     {{"title", "Pilates temprano"},
                      {"date", iso(d8)},
                      {"time", "08:00"},
                      {"dur", 1},
                      {"scope", "este"}}),
              (bj::object{{"edited", "r"}}));
    // Changing one occurrence takes it out of the series: four become three, and the fourth is now
    // found under its new title.
    EXPECT_EQ(titled(snap.at("events").as_array(), "Pilates").size(), 3u);
    const auto early = titled(snap.at("events").as_array(), "Pilates temprano");
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].at("time"), "08:00");
    EXPECT_EQ(early[0].at("date"), bj::string(iso(d8)));

    // The third deleted alone, then every one of them.
    yoga = titled(snap.at("events").as_array(), "Pilates");
    // The list was read again after the second occurrence left, so it holds the first, third and
    // fourth. Index 1 is therefore the third, two weeks after the first.
    EXPECT_EQ(change("delete", yoga[1], {{"scope", "este"}}), (bj::object{{"deleted", "r"}}));
    yoga = titled(snap.at("events").as_array(), "Pilates");
    EXPECT_EQ(yoga.size(), 2u);
    EXPECT_EQ(change("delete", yoga[0], {{"scope", "todos"}}), (bj::object{{"deleted", "r"}}));
    EXPECT_TRUE(titled(snap.at("events").as_array(), "Pilates").empty());
    // The occurrence moved earlier became a separate event, so deleting the series does not touch
    // it.
    EXPECT_EQ(titled(snap.at("events").as_array(), "Pilates temprano").size(), 1u);

    // Gone already: said so, and the page gets the calendar as it is.
    EXPECT_EQ(change("delete", yoga[0], {{"scope", "todos"}}),
              (bj::object{{"error", "Ese evento ya no está en el calendario."}, {"ref", "r"}}));
}

// The desktop's calendar of birthdays and anniversaries, made from the address books, is marked
// so that the page adds no birthdays of its own.
TEST_F(AgendaIntegrationTest, TheDesktopsBirthdaysCalendarIsMarked) {
    // This is the fixed id of the birthdays calendar built into Evolution Data Server, which
    // exists without the test creating it.
    ESource* birthdays = e_source_registry_ref_source(registry, "birthdays");
    ASSERT_NE(birthdays, nullptr) << "the calendar service has no birthdays calendar";
    if (!e_source_get_enabled(birthdays)) {
        // Setting the flag changes only this copy of the source; the write sends it to the
        // registry, where the store can see it.
        e_source_set_enabled(birthdays, TRUE);
        ASSERT_TRUE(e_source_write_sync(birthdays, nullptr, nullptr));
    }
    g_object_unref(birthdays);
    // An ordinary calendar for contrast, so that marking every calendar would fail the test.
    TestSource home(registry, "Casa", false, "#3465a4");
    std::map<std::string, bool> marked;
    // Each try takes a whole new snapshot, because a calendar just made or enabled may be missing
    // from the first ones. The map is emptied every time so that it describes one snapshot only.
    EXPECT_TRUE(runUntil([&] {
        marked.clear();
        const auto snap = snapshot();
        for (const auto& c : snap.at("calendars").as_array())
            marked[std::string(c.at("id").as_string())] = c.at("birthdays").as_bool();
        return marked.contains("birthdays") && marked.contains(home.uid());
    }));
    EXPECT_TRUE(marked["birthdays"]);
    EXPECT_FALSE(marked[home.uid()]);
}

// Two occurrences of one series on the same day share their id: a series with one occurrence
// moved onto the day of another, and a pill taken twice a day. Each is changed and deleted by its
// own occurrence.
TEST_F(AgendaIntegrationTest, TwoOccurrencesOnOneDayAreChangedAndDeletedOneByOne) {
    TestSource work(registry, "Clases", false, "#aa0000");
    const std::string d1 = day(2), d2 = day(3);
    // Tuesday's class moved to Monday evening; Monday's stays in the morning.
    work.import(
        "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Prueba//ES\nMETHOD:PUBLISH\n"
        "BEGIN:VEVENT\nUID:clase\nSUMMARY:Clase\nDTSTART:" +
        d1 + "T100000\nDTEND:" + d1 +
        "T110000\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:clase\nSUMMARY:Clase\nRECURRENCE-ID:" +
        d2 + "T100000\nDTSTART:" + d1 + "T180000\nDTEND:" + d1 +
        "T190000\nEND:VEVENT\nEND:VCALENDAR");
    // Two hours a day and a count of four give 09:00 and 21:00 on the first day and the same on
    // the second. Each dose lasts 15 minutes.
    work.add("BEGIN:VEVENT\nUID:pastilla\nSUMMARY:Pastilla\nDTSTART:" + d1 +
             "T090000\nDTEND:" + d1 + "T091500\nRRULE:FREQ=DAILY;BYHOUR=9,21;COUNT=4\nEND:VEVENT");
    const auto iso = [](const std::string& d) {
        return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
    };
    // The occurrences of a title on the day `d`, as "HH:mm" in order.
    const auto times = [&](const bj::object& snap, const char* title, const std::string& d) {
        std::vector<std::string> out;
        for (const auto& e : titled(snap.at("events").as_array(), title))
            if (e.at("date") == bj::string(iso(d))) out.emplace_back(e.at("time").as_string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Finds an occurrence by title, day and clock time, since the id can't tell two on the same
    // day apart. A miss is recorded as a failure with what was looked for, and gives an empty
    // object.
    const auto at = [&](const bj::object& snap, const char* title, const std::string& d,
                        const char* time) {
        for (const auto& e : titled(snap.at("events").as_array(), title))
            if (e.at("date") == bj::string(iso(d)) && e.at("time") == time) return e;
        ADD_FAILURE() << title << " " << d << " " << time;
        return bj::object{};
    };
    auto snap = snapshot();
    // The 10:00 class is the first day's own; the one at 18:00 belongs to the second day of the
    // series and was moved here.
    ASSERT_EQ(times(snap, "Clase", d1), (std::vector<std::string>{"10:00", "18:00"}));
    ASSERT_EQ(times(snap, "Pastilla", d1), (std::vector<std::string>{"09:00", "21:00"}));
    const auto morning = at(snap, "Clase", d1, "10:00"), evening = at(snap, "Clase", d1, "18:00");
    EXPECT_EQ(morning.at("id"), evening.at("id"));  // the id form the stored data relies on
    // With equal ids, the rid is all that separates the two, so every change below has to carry
    // it.
    EXPECT_NE(morning.at("rid"), evening.at("rid"));
    EXPECT_EQ(evening.at("repeat"), "dia");  // moved on its own, still of a daily series
    const auto pill = at(snap, "Pastilla", d1, "21:00");
    EXPECT_NE(pill.at("rid"), at(snap, "Pastilla", d1, "09:00").at("rid"));

    // Applies a change to one occurrence only: fields with a title make an edit, and fields
    // without one a deletion. It returns the reply and puts the agenda read afterwards in snap.
    const auto change = [&](const bj::object& event, bj::object fields) {
        for (const char* key : {"eid", "calId", "rid"}) fields[key] = event.at(key);
        fields["ref"] = "r";
        fields["scope"] = "este";
        main.scripts.clear();
        if (fields.contains("title"))
            agenda.edit(fields);
        else
            agenda.remove(fields);
        EXPECT_TRUE(runUntil([&] { return main.scripts.size() >= 2; }));
        snap = testing::pushed(main.scripts[1]);
        return testing::pushed(main.scripts[0]);
    };
    // The moved class, changed alone: the morning one keeps its title and time.
    EXPECT_EQ(
        change(evening,
               {{"title", "Clase de repaso"}, {"date", iso(d1)}, {"time", "18:30"}, {"dur", 1}}),
        (bj::object{{"edited", "r"}}));
    EXPECT_EQ(times(snap, "Clase", d1), (std::vector<std::string>{"10:00"}));
    EXPECT_EQ(times(snap, "Clase de repaso", d1), (std::vector<std::string>{"18:30"}));
    // The evening pill deleted alone; then the morning class alone.
    EXPECT_EQ(change(pill, {}), (bj::object{{"deleted", "r"}}));
    EXPECT_EQ(times(snap, "Pastilla", d1), (std::vector<std::string>{"09:00"}));
    // The next day keeps both doses, so the deletion reached neither the rest of the series nor
    // the other hour.
    EXPECT_EQ(times(snap, "Pastilla", d2), (std::vector<std::string>{"09:00", "21:00"}));
    // The event is looked up again in the current snapshot, after the edit and the deletion before
    // it.
    EXPECT_EQ(change(at(snap, "Clase", d1, "10:00"), {}), (bj::object{{"deleted", "r"}}));
    EXPECT_TRUE(times(snap, "Clase", d1).empty());
    EXPECT_EQ(times(snap, "Clase de repaso", d1), (std::vector<std::string>{"18:30"}));
    // The series has three days. The first class is now deleted and the second was moved and
    // renamed, so the third is the only one left under the old title.
    EXPECT_EQ(times(snap, "Clase", day(4)), (std::vector<std::string>{"10:00"}));
    EXPECT_TRUE(times(snap, "Clase", d2).empty());  // its class is the one moved to Monday
}

// An event's own reminders, relative to its start or end or at a moment, in minutes before each
// occurrence's start; mail reminders are not Velumo's. The repetition by the names `add` takes.
// A new event is written with the reminders and the repetition it is given, as other calendar
// programs read them.
TEST_F(AgendaIntegrationTest, EventsCarryTheirOwnRemindersAndNewOnesAreWrittenWithTheirs) {
    TestSource cal(registry, "Avisos", false, "#3465a4");
    const std::string d1 = day(1), d8 = day(8);
    const auto alarm = [](const std::string& action, const std::string& trigger) {
        return "BEGIN:VALARM\nACTION:" + action + "\n" + trigger +
               "\nDESCRIPTION:Aviso\nEND:VALARM\n";
    };
    cal.add("BEGIN:VEVENT\nUID:higienista\nSUMMARY:Higienista\nDTSTART:" + d1 +
            "T090000Z\nDTEND:" + d1 + "T100000Z\n" + alarm("DISPLAY", "TRIGGER:-PT30M") +
            alarm("EMAIL", "TRIGGER:-PT2H") + "END:VEVENT");
    cal.add("BEGIN:VEVENT\nUID:vuelo\nSUMMARY:Vuelo\nDTSTART:" + d1 + "T150000Z\nDTEND:" + d1 +
            "T170000Z\n" + alarm("AUDIO", "TRIGGER;VALUE=DATE-TIME:" + d1 + "T130000Z") +
            alarm("DISPLAY", "TRIGGER;RELATED=END:-PT10M") + "END:VEVENT");
    cal.add("BEGIN:VEVENT\nUID:sin\nSUMMARY:Sin avisos\nDTSTART:" + d1 + "T180000Z\nDTEND:" + d1 +
            "T190000Z\nEND:VEVENT");
    // A weekly singing class with a reminder at a moment before its second occurrence.
    cal.add("BEGIN:VEVENT\nUID:canto\nSUMMARY:Canto\nDTSTART:" + d1 + "T100000Z\nDTEND:" + d1 +
            "T110000Z\nRRULE:FREQ=WEEKLY;COUNT=3\n" +
            alarm("DISPLAY", "TRIGGER;VALUE=DATE-TIME:" + d8 + "T093000Z") + "END:VEVENT");
    cal.add("BEGIN:VEVENT\nUID:quincena\nSUMMARY:Quincena\nDTSTART:" + d1 +
            "T120000Z\nDTEND:" + d1 + "T130000Z\nRRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=2\nEND:VEVENT");

    auto snap = snapshot();
    const auto one = [&](const char* title) {
        const auto found = titled(snap.at("events").as_array(), title);
        EXPECT_EQ(found.size(), 1u) << title;
        return found.empty() ? bj::object{} : found[0];
    };
    EXPECT_EQ(one("Higienista").at("alarms"), (bj::array{30.0}));
    EXPECT_EQ(one("Vuelo").at("alarms"), (bj::array{-110.0, 120.0}));  // 10 min before its end
    EXPECT_EQ(one("Sin avisos").at("alarms"), bj::array{});
    EXPECT_EQ(one("Higienista").at("repeat"), "");
    const auto classes = titled(snap.at("events").as_array(), "Canto");
    ASSERT_EQ(classes.size(), 3u);
    std::map<std::string, bj::value> byDate;
    for (const auto& c : classes) {
        byDate[std::string(c.at("date").as_string())] = c.at("alarms");
        EXPECT_EQ(c.at("repeat"), "semana");
    }
    const std::vector<bj::value> alarms = [&] {
        std::vector<bj::value> out;
        for (const auto& [date, a] : byDate) out.push_back(a);
        return out;
    }();
    EXPECT_EQ(alarms, (std::vector<bj::value>{bj::array{}, bj::array{30.0}, bj::array{}}));
    for (const auto& q : titled(snap.at("events").as_array(), "Quincena"))
        EXPECT_EQ(q.at("repeat"), "otra");

    // Added with the page's default reminder, and every month.
    const std::string iso = d8.substr(0, 4) + "-" + d8.substr(4, 2) + "-" + d8.substr(6, 2);
    main.scripts.clear();
    agenda.add({{"ref", "r1"},
                {"title", "Tutoría"},
                {"date", iso},
                {"time", "09:30"},
                {"dur", 1},
                {"calId", cal.uid()},
                {"repeat", "mes"},
                {"alarms", bj::array{10}}});
    ASSERT_TRUE(runUntil([&] { return main.scripts.size() >= 2; }));
    const std::string uid(testing::pushed(main.scripts[0]).at("aid").as_string());
    const std::string ical = cal.stored(uid);
    EXPECT_NE(ical.find("BEGIN:VALARM"), std::string::npos) << ical;
    EXPECT_NE(ical.find("ACTION:DISPLAY"), std::string::npos) << ical;
    EXPECT_TRUE(std::regex_search(ical, std::regex("TRIGGER[^:\r\n]*:-PT10M"))) << ical;
    EXPECT_TRUE(std::regex_search(ical, std::regex("RRULE:FREQ=MONTHLY"))) << ical;
    snap = testing::pushed(main.scripts[1]);
    const auto added = titled(snap.at("events").as_array(), "Tutoría");
    ASSERT_GE(added.size(), 2u);  // a series
    for (const auto& a : added) {
        EXPECT_EQ(a.at("alarms"), (bj::array{10.0}));
        EXPECT_EQ(a.at("repeat"), "mes");
    }
}

// Time zones and daylight-saving changes, in the zone the test session runs in (ctest runs this
// suite in UTC, Europe/Madrid and America/New_York).
class AgendaTimeZones : public AgendaIntegrationTest {
  protected:
    struct Zone {
        const char* name;
        const char* spring;  // the day clocks go forward, 2027
        const char* autumn;  // the day clocks go back, 2026
    };
    // Gives the zone's change days when TZ is exactly one of the names in the table, and nothing
    // otherwise, as in the UTC run. The tests use the empty result to leave out the
    // daylight-saving checks.
    static std::optional<Zone> zone() {
        static const Zone zones[] = {{"Europe/Madrid", "20270328", "20261025"},
                                     {"America/New_York", "20270314", "20261101"}};
        const char* tz = std::getenv("TZ");
        for (const auto& z : zones)
            if (tz && std::string(tz) == z.name) return z;
        return std::nullopt;
    }
    // Midnight in UTC, not in the session's zone, so a window made with it can begin or end some
    // hours away from local midnight. The windows below leave days to spare.
    static WallTime at(int y, int m, int d) {
        return std::chrono::sys_days{std::chrono::year{y} / m / d};
    }
    // Asks the store directly for a window of the test's choosing, since these events have fixed
    // dates that the agenda's own window need not cover.
    AgendaRead read(WallTime from, WallTime to) {
        std::optional<AgendaRead> out;
        store.read(from, to, [&](AgendaRead r) {
            // Posting the result means that out is written on the main queue, which runUntil
            // turns, whatever thread the store's callback arrives on.
            executor.main().post([&, r = std::move(r)] { out = std::move(r); });
        });
        EXPECT_TRUE(runUntil([&] { return out.has_value(); }));
        return out.value_or(AgendaRead{});
    }
    // Converts the read with the agenda's own snapshot function, so the checks cover the fields as
    // the page gets them, then returns the first event with the title.
    static bj::object record(const AgendaRead& r, const char* title) {
        const auto snap = Agenda::snapshot(r);
        for (const auto& e : snap.at("events").as_array())
            if (e.at("title") == title) return e.as_object();
        ADD_FAILURE() << "no event " << title;
        return {};
    }
};

TEST_F(AgendaTimeZones, FloatingTimesAreTheUsersClockAndDurationsAreRealTime) {
    TestSource cal(registry, "Zonas", false, "#00ff00");
    cal.add(
        "BEGIN:VEVENT\nUID:flota\nSUMMARY:Flotante\nDTSTART:20270115T090000\n"
        "DTEND:20270115T100000\nEND:VEVENT");
    // A due time in UTC shows with the user's local date (in Madrid the next day).
    TestSource tasks(registry, "Zonas tareas", true, nullptr);
    tasks.add("BEGIN:VTODO\nUID:tarde\nSUMMARY:Tarde\nDUE:20270115T233000Z\nEND:VTODO");
    const auto z = zone();
    if (z) {
        for (const auto& [uid, date] : {std::pair{"primavera", z->spring}, {"otono", z->autumn}})
            cal.add(std::string("BEGIN:VEVENT\nUID:") + uid + "\nSUMMARY:" + uid +
                    "\nDTSTART:" + date + "T000000\nDTEND:" + date + "T040000\nEND:VEVENT");
    }
    // Written in Kathmandu: at the user's clock, with its own zone named; in UTC: no zone.
    cal.add(
        "BEGIN:VEVENT\nUID:katmandu\nSUMMARY:Katmandú\nDTSTART;TZID=Asia/"
        "Kathmandu:20270120T090000\n"
        "DTEND;TZID=Asia/Kathmandu:20270120T100000\nEND:VEVENT");
    cal.add(
        "BEGIN:VEVENT\nUID:utc\nSUMMARY:En UTC\nDTSTART:20270120T090000Z\n"
        "DTEND:20270120T100000Z\nEND:VEVENT");
    const auto r = read(at(2026, 10, 1), at(2027, 4, 30));
    const auto floating = record(r, "Flotante");
    EXPECT_EQ(floating.at("time"), "09:00");
    EXPECT_EQ(floating.at("date"), "2027-01-15");
    EXPECT_EQ(floating.at("dur"), 1.0);
    EXPECT_EQ(floating.at("zone"), "");
    EXPECT_EQ(record(r, "Katmandú").at("zone"), "Asia/Kathmandu");
    EXPECT_EQ(record(r, "En UTC").at("zone"), "");

    const time_t due = 1800055800;  // 2027-01-15 23:30 UTC
    std::tm tm{};
    localtime_r(&due, &tm);
    char local[16], clock[8];
    std::strftime(local, sizeof local, "%Y-%m-%d", &tm);
    std::strftime(clock, sizeof clock, "%H:%M", &tm);
    const auto reminders = Agenda::snapshot(r).at("reminders").as_array();
    ASSERT_EQ(titled(reminders, "Tarde").size(), 1u);
    EXPECT_EQ(titled(reminders, "Tarde")[0].at("date"), local);
    EXPECT_EQ(titled(reminders, "Tarde")[0].at("time"), clock);

    if (!z) GTEST_SKIP() << "no daylight-saving change in this zone";
    EXPECT_EQ(record(r, "primavera").at("dur"), 3.0);  // 00:00-04:00 with an hour skipped
    EXPECT_EQ(record(r, "otono").at("dur"), 5.0);      // and with one repeated
}

TEST_F(AgendaTimeZones, AddedEventsCarryTheLocalZoneAndRealDurations) {
    TestSource work(registry, "Trabajo", false, "#ff0000");
    fake.settings.set("newCal", std::string("Trabajo"));
    const auto z = zone();
    // In the zones of the table the events fall on the very day the clocks go forward. This
    // variable hides the function day within the test.
    const std::string day = z ? z->spring : "20270315";
    const std::string iso = day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2);
    // The answer to one add: its "saved" or its "error".
    auto add = [&](const bj::object& m) {
        main.scripts.clear();
        agenda.add(m);
        bj::value answer;
        bool saved = false;
        EXPECT_TRUE(runUntil([&] {
            for (const auto& script : main.scripts) {
                const auto p = testing::pushed(script);
                if (p.contains("saved")) answer = p.at("saved"), saved = true;
                if (p.contains("error")) answer = p.at("error");
            }
            return !answer.is_null();
        }));
        // A saved event is followed by the agenda read again: its answer comes before the next.
        if (saved) {
            EXPECT_TRUE(runUntil([&] {
                for (const auto& script : main.scripts)
                    if (testing::pushed(script).contains("events")) return true;
                return false;
            }));
        }
        return answer;
    };
    EXPECT_EQ(
        add({{"ref", "r"}, {"title", "Tres horas"}, {"date", iso}, {"time", "01:00"}, {"dur", 3}}),
        "r");
    // With no title and no dur the event is still accepted; the missing title is filled in, as the
    // read below shows.
    EXPECT_EQ(add({{"ref", "v"}, {"title", ""}, {"date", iso}, {"time", "06:00"}}), "v");
    // A length that is far too great and a negative one are both refused with the same message.
    for (double dur : {1e9, -1.0})
        EXPECT_EQ(
            add({{"ref", "x"}, {"title", "Mal"}, {"date", iso}, {"time", "07:00"}, {"dur", dur}}),
            "No se ha podido añadir el evento.");

    const auto r = read(at(2027, 3, 1), at(2027, 4, 1));
    // Three real hours from 01:00 cross the skipped hour on the change day, so the event ends at
    // 05:00 on the clock. Adding three to the clock time would give 04:00 and a length of 2.
    EXPECT_EQ(record(r, "Tres horas").at("dur"), 3.0);
    EXPECT_EQ(record(r, "Tres horas").at("time"), "01:00");
    EXPECT_EQ(record(r, "Sin título").at("time"), "06:00");

    // What was written names the zone (or UTC), never a floating time, and no error property.
    GSList* objects = nullptr;
    ECalClient* c = E_CAL_CLIENT(
        e_cal_client_connect_sync(e_source_registry_ref_source(registry, work.uid().c_str()),
                                  E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, nullptr));
    ASSERT_NE(c, nullptr);
    // The query "#t" is true for every object, so the list holds all that the adds wrote to this
    // calendar.
    ASSERT_TRUE(e_cal_client_get_object_list_sync(c, "#t", &objects, nullptr, nullptr));
    for (GSList* l = objects; l; l = l->next) {
        gchar* text = i_cal_component_as_ical_string(static_cast<ICalComponent*>(l->data));
        const std::string ical = text;
        g_free(text);
        EXPECT_EQ(ical.find("X-LIC-ERROR"), std::string::npos) << ical;
        if (z) {
            // A zone reference keeps the event at its clock time for programs in other zones, and
            // the name found next shows that it is the session's own zone.
            EXPECT_NE(ical.find("DTSTART;TZID="), std::string::npos) << ical;
            EXPECT_NE(ical.find(z->name), std::string::npos) << ical;
        } else {
            EXPECT_NE(ical.find("Z\r\n"), std::string::npos) << ical;
        }
    }
    // The list owns a reference to each component, so they are released together with it.
    g_slist_free_full(objects, g_object_unref);
    g_object_unref(c);
}

}  // namespace
}  // namespace velumo

#include <libebook/libebook.h>

#include "agenda/Contacts.h"
#include "platform/linux/eds/EdsContactsStore.h"

namespace velumo {
namespace {

TEST(ContactsIntegration, AnAddressBookAsThePageReceivesIt) {
    ::setenv("LANG", "es_ES.UTF-8", 1);
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
    ASSERT_NE(registry, nullptr);
    ESource* source = e_source_new(nullptr, nullptr, nullptr);
    e_source_set_display_name(source, "Amigos");
    e_source_set_parent(source, "local-stub");
    e_source_backend_set_backend_name(
        E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_ADDRESS_BOOK)), "local");
    ASSERT_TRUE(e_source_registry_commit_source_sync(registry, source, nullptr, nullptr));
    ASSERT_TRUE(runUntil([&] {
        ESource* found = e_source_registry_ref_source(registry, e_source_get_uid(source));
        if (found) g_object_unref(found);
        return found != nullptr;
    }));
    EClient* client = e_book_client_connect_sync(source, guint32(-1), nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    for (const char* vcard :
         {"BEGIN:VCARD\nVERSION:3.0\nUID:c-alvaro\nN:Ruiz;Álvaro;;;\nFN:Álvaro Ruiz\nTEL:+34 600 "
          "000 001\n"
          "TEL:+34 911 000 002\nEMAIL:alvaro@example.org\nBDAY:--0517\n"
          "ADR;TYPE=HOME:;;Calle Mayor 1;Madrid;;28013;España\nADR;TYPE=WORK:;;Otra "
          "2;Sevilla;;41001;España\n"
          "ORG:Tapas S.L.\nTITLE:Cocinero\nEND:VCARD",
          "BEGIN:VCARD\nVERSION:3.0\nUID:c-alba\nN:Gil;Alba;;;\nFN:Alba Gil\nBDAY:1604-02-29\n"
          "ADR:;;Rúa Nova 3;Vigo;;;\nEND:VCARD",
          "BEGIN:VCARD\nVERSION:3.0\nUID:c-ana\nN:Paz;Ana;;;\nFN:Ana "
          "Paz\nBDAY:1990-11-03\nADR:;;;;;;México\nEND:VCARD",
          "BEGIN:VCARD\nVERSION:4.0\nUID:c-bea\nN:Ruiz;Bea;;;\nFN:Bea Ruiz\n"
          "TEL;VALUE=uri;TYPE=work:tel:+1-418-656-9254;ext=102\nEND:VCARD"}) {
        EContact* contact = e_contact_new_from_vcard(vcard);
        ASSERT_TRUE(e_book_client_add_contact_sync(
            E_BOOK_CLIENT(client), contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, nullptr));
        g_object_unref(contact);
    }

    GlibExecutor executor;
    EdsContactsStore store(executor.main());
    fakes::FakeWebView page{{}};
    PushChannel channel(executor.main(), [&](Page) -> WebView* { return &page; });
    Contacts contacts({.push = channel, .store = store});
    contacts.contacts();
    ASSERT_TRUE(runUntil([&] { return !page.scripts.empty(); }));
    const auto pushed = testing::pushed(page.scripts[0]);
    std::map<std::string, bj::object> byId;
    std::string order;
    for (const auto& c : pushed.at("contacts").as_array()) {
        const std::string id(c.at("id").as_string());
        byId[id] = c.as_object();
        if (id.starts_with("c-")) order += id + " ";
    }
    EXPECT_EQ(order, "c-alba c-alvaro c-ana c-bea ");
    EXPECT_EQ(byId.at("c-bea").at("phones"), (bj::array{"+1-418-656-9254;ext=102"}));
    const auto& alvaro = byId.at("c-alvaro");
    EXPECT_EQ(alvaro.at("first"), "Álvaro");
    EXPECT_EQ(alvaro.at("last"), "Ruiz");
    EXPECT_EQ(alvaro.at("org"), "Tapas S.L.");
    EXPECT_EQ(alvaro.at("job"), "Cocinero");
    EXPECT_EQ(alvaro.at("phones"), (bj::array{"+34 600 000 001", "+34 911 000 002"}));
    EXPECT_EQ(alvaro.at("emails"), (bj::array{"alvaro@example.org"}));
    EXPECT_EQ(alvaro.at("addr"), "Calle Mayor 1, 28013 Madrid, España");
    EXPECT_EQ(alvaro.at("birthday"), "0000-05-17");
    EXPECT_EQ(byId.at("c-alba").at("addr"), "Rúa Nova 3, Vigo");
    EXPECT_EQ(byId.at("c-alba").at("birthday"), "0000-02-29");
    EXPECT_EQ(byId.at("c-alba").at("phones"), bj::array{});
    EXPECT_EQ(byId.at("c-ana").at("addr"), "México");
    EXPECT_EQ(byId.at("c-ana").at("birthday"), "1990-11-03");

    // Reading again and again holds no more descriptors than the first read.
    auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = descriptors();
    for (int i = 0; i < 1000; ++i) contacts.contacts();
    ASSERT_TRUE(runUntil([&] { return page.scripts.size() == 1001; }, std::chrono::seconds(120)));
    EXPECT_LE(descriptors(), before + 2);
    g_object_unref(client);
    g_object_unref(source);
    g_object_unref(registry);
    ::unsetenv("LANG");
}

}  // namespace
}  // namespace velumo

namespace velumo {
namespace {

// The Agenda as a person uses it: days in order with what is going on now, an event added with
// a typed date into a chosen calendar, changed, deleted, and its notice scheduled.
TEST(AgendaPage, DaysInOrderWithEventsInProgressAndAnEventAddedChangedAndDeleted) {
    // The calendar is made and filled first, and its client closed before Velumo's store opens
    // one: a client of the same calendar made on this thread would tie the store's to it.
    std::string calendar;
    {
        // The registry lives only inside this block; just the calendar's id is carried out of it.
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
        TestSource work(registry, "Trabajo", false, "#3366ff");
        calendar = work.uid();
        // Gives a moment relative to now as a UTC stamp with its seconds set to 00, for an event
        // that must be in progress whatever the hour.
        const auto utc = [](int minutes) {
            const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                                std::chrono::minutes(minutes));
            std::tm tm{};
            gmtime_r(&t, &tm);
            char buf[32];
            std::strftime(buf, sizeof buf, "%Y%m%dT%H%M00Z", &tm);
            return std::string(buf);
        };
        // Made out of order: the page sorts them.
        work.add("BEGIN:VEVENT\nUID:d\nSUMMARY:Dentista\nDTSTART:" + day(3) +
                 "T090000\nDTEND:" + day(3) + "T100000\nEND:VEVENT");
        work.add("BEGIN:VEVENT\nUID:r\nSUMMARY:Reunión\nDTSTART:" + day(1) +
                 "T100000\nDTEND:" + day(1) + "T110000\nEND:VEVENT");
        work.add("BEGIN:VEVENT\nUID:c\nSUMMARY:Café\nDTSTART:" + day(1) +
                 "T080000\nDTEND:" + day(1) + "T083000\nEND:VEVENT");
        // Runs from an hour ago to an hour from now, so it is in progress while the page is
        // checked.
        work.add("BEGIN:VEVENT\nUID:l\nSUMMARY:Llamada\nDTSTART:" + utc(-60) +
                 "\nDTEND:" + utc(60) + "\nEND:VEVENT");
        // The end is exclusive, so the congress covers yesterday, today and tomorrow.
        work.add("BEGIN:VEVENT\nUID:k\nSUMMARY:Congreso\nDTSTART;VALUE=DATE:" + day(-1) +
                 "\nDTEND;VALUE=DATE:" + day(2) + "\nEND:VEVENT");
        // Drops the test's own reference; the calendar's client and source are released just
        // after, when work goes out of scope at the closing brace.
        g_object_unref(registry);
    }

    GlibExecutor executor;
    EdsCalendarStore store{executor.main()};
    // The callback puts the real store into the platform, so the page shows and changes the
    // calendar filled above.
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = store; });
    ASSERT_TRUE(ui.waitReady());
    // Sums up the list as "day: titles" joined by bars, with "(ahora)" after an event that has a
    // badge. It counts only events of this calendar and drops days without any, so other calendars
    // in the session do not alter the text.
    const auto days = [&] {
        return ui.evaluate(
            "Array.from(document.querySelectorAll('#events .day')).map((d) => "
            "d.querySelector('h3').textContent + ': ' + "
            "Array.from(d.querySelectorAll('.event[data-cal=\"" +
            calendar +
            "\"]')).map((e) => e.querySelector('.link').textContent"
            " + (e.querySelector('.badge') ? ' (ahora)' : '')).join(', ')).filter((d) => "
            "!d.endsWith(': ')).join(' | ')");
    };
    // The label comes from the page's own function, and its form is checked separately against a
    // pattern below, so the expected text needs no fixed date.
    const std::string third = ui.evaluate("dayLabel(addDays(today(), 3))");
    EXPECT_TRUE(runUntil([&] { return days().find("Dentista") != std::string::npos; })) << days();
    // The congress began yesterday and also covers tomorrow, yet it is listed once, under today.
    // Tomorrow's two events come out by time, although the later one was added first.
    EXPECT_EQ(days(), "Hoy: Congreso (ahora), Llamada (ahora) | Mañana: Café, Reunión | " + third +
                          ": Dentista");
    EXPECT_TRUE(std::regex_match(third, std::regex("[a-záéíóú]+, [0-9]{1,2} de [a-z]+"))) << third;

    // A new event, its date typed the Spanish way, into the calendar chosen in the form.
    const std::string d2 = day(2);
    // Turns 20260310 into 10/03/2026.
    const std::string typed = d2.substr(6, 2) + "/" + d2.substr(4, 2) + "/" + d2.substr(0, 4);
    // requestSubmit runs the form's validation and its submit handler as a click on the button
    // would; submit() would pass both by.
    ui.evaluate(
        "document.getElementById('event-new').click();"
        "(() => { const f = document.getElementById('event-form'); f.title.value = 'Cena con Ana';"
        " f.date.value = '" +
        typed +
        "'; f.time.value = '21:00'; f.dur.value = '2'; f.place.value = 'Casa Lola';"
        " f.calId.value = '" +
        calendar + "'; f.requestSubmit(); return 'ok'; })()");
    const auto events = [&] { return ui.text("events"); };
    ASSERT_TRUE(runUntil([&] { return events().find("Cena con Ana") != std::string::npos; }))
        << ui.text("toasts");
    // The end shown comes from the length: 21:00 and two hours make 23:00.
    EXPECT_NE(events().find("21:00–23:00 · Casa Lola"), std::string::npos) << events();
    // The form closes once the event has been accepted.
    EXPECT_EQ(ui.evaluate("String(document.getElementById('event-form').hidden)"), "true");

    // Changed from its card, then deleted.
    ui.evaluate(
        "Array.from(document.querySelectorAll('#events .link')).find((b) => b.textContent === "
        "'Cena con Ana').click(); document.getElementById('event-edit').click();"
        "(() => { const f = document.getElementById('event-form'); f.title.value = 'Cena con Ana y "
        "Luis'; f.time.value = '20:30'; f.requestSubmit(); return 'ok'; })()");
    ASSERT_TRUE(runUntil([&] { return events().find("Cena con Ana y Luis") != std::string::npos; }))
        << ui.text("toasts");
    // Only the title and the time were typed again. The length of two hours came from the event
    // itself, so 20:30 leads to 22:30.
    EXPECT_NE(events().find("20:30–22:30"), std::string::npos) << events();
    ui.evaluate(
        "document.getElementById('event-delete').click(); "
        "document.getElementById('event-delete-one').click(), 'ok'");
    // The old title is the beginning of the new one, so its absence shows that the event is gone
    // under both.
    EXPECT_TRUE(runUntil([&] { return events().find("Cena con Ana") == std::string::npos; }));

    // Reunión's notice, ten minutes before, is in the host's schedule.
    EXPECT_TRUE(runUntil([&] {
        // The file is read again on each try, and a missing one counts as empty, so the wait
        // covers both its creation and its later writes.
        return readFile(xdg::dataHome() / "Velumo/avisos.json").value_or("").find("Reunión") !=
               std::string::npos;
    }));
}

// An event's own 30-minute reminder in the desktop's calendar puts its notice 30 minutes before
// its start in the host's schedule; an event without one gets the lead time of Ajustes (ten
// minutes).
TEST(AgendaPage, AnEventsOwnThirtyMinuteReminderSetsItsNoticeThirtyMinutesBefore) {
    const auto start = [](int minutes) {
        const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                            std::chrono::minutes(minutes));
        return t - t % 60;  // a whole minute
    };
    const auto utc = [](std::time_t t) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
        return std::string(buf);
    };
    const std::time_t own = start(180), plain = start(240);
    {
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
        TestSource work(registry, "Trabajo", false, "#3366ff");
        work.add("BEGIN:VEVENT\nUID:con-aviso-propio\nSUMMARY:Con su aviso\nDTSTART:" + utc(own) +
                 "\nDTEND:" + utc(own + 3600) +
                 "\nBEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT30M\nDESCRIPTION:Aviso\n"
                 "END:VALARM\nEND:VEVENT");
        work.add("BEGIN:VEVENT\nUID:sin-aviso-propio\nSUMMARY:Sin aviso propio\nDTSTART:" +
                 utc(plain) + "\nDTEND:" + utc(plain + 3600) + "\nEND:VEVENT");
        g_object_unref(registry);
    }
    GlibExecutor executor;
    EdsCalendarStore store{executor.main()};
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = store; });
    ASSERT_TRUE(ui.waitReady());
    // The moment of the notice titled `title` in the schedule the host keeps, 0 while none.
    const auto noticeAt = [](const std::string& title) {
        const auto schedule =
            json::parse(readFile(xdg::dataHome() / "Velumo/avisos.json").value_or(""));
        if (!schedule || !schedule->is_object()) return 0.0;
        for (const auto& [id, entry] : schedule->as_object())
            if (entry.is_object() && entry.as_object().at("title") == title.c_str())
                return entry.as_object().at("at").to_number<double>();
        return 0.0;
    };
    ASSERT_TRUE(runUntil([&] { return noticeAt("Con su aviso") && noticeAt("Sin aviso propio"); }));
    EXPECT_EQ(noticeAt("Con su aviso"), double(own - 30 * 60));
    EXPECT_EQ(noticeAt("Sin aviso propio"), double(plain - 10 * 60));
}

// The hour grid as a person uses it (titles of its own: the tests of this program share one
// calendar service) with the pointer and the keys: a drag on an empty slot
// starts a new event at that time and length, a drag moves an event or changes its length in the
// calendar, a repeating one moves alone after "Solo este", and Escape puts a drag back.
TEST(AgendaPage, EventsAreMadeMovedAndResizedOnTheHourGrid) {
    {
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
        TestSource work(registry, "Trabajo", false, "#3366ff");
        work.add("BEGIN:VEVENT\nUID:grid-dentista\nSUMMARY:Fisioterapia\nDTSTART:" + day(1) +
                 "T100000\nDTEND:" + day(1) + "T110000\nEND:VEVENT");
        work.add("BEGIN:VEVENT\nUID:grid-pilates\nSUMMARY:Natación\nDTSTART:" + day(1) +
                 "T190000\nDTEND:" + day(1) + "T200000\nRRULE:FREQ=WEEKLY;COUNT=3\nEND:VEVENT");
        g_object_unref(registry);
    }
    GlibExecutor executor;
    EdsCalendarStore store{executor.main()};
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = store; });
    ASSERT_TRUE(ui.waitReady());
    // Tomorrow in the day view; pointer events as a mouse sends them, at a card's or a column's
    // place (an hour is 44 pixels high).
    ui.evaluate(R"JS(
        window.__card = (title) => Array.from(document.querySelectorAll('#agenda-grid .tg-event'))
          .find((c) => c.querySelector('.tg-title').textContent === title);
        window.__drag = (target, x0, y0, x1, y1, escape) => {
          const box = document.getElementById('agenda-grid');
          const at = (x, y) => ({bubbles: true, cancelable: true, button: 0, pointerId: 1, isPrimary: true, clientX: x, clientY: y});
          target.dispatchEvent(new PointerEvent('pointerdown', at(x0, y0)));
          box.dispatchEvent(new PointerEvent('pointermove', at((x0 + x1) / 2, (y0 + y1) / 2)));
          box.dispatchEvent(new PointerEvent('pointermove', at(x1, y1)));
          if (escape) document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
          box.dispatchEvent(new PointerEvent('pointerup', at(x1, y1)));
          return 'ok';
        };
        window.__times = (title) => agenda.events.filter((e) => e.title === title)
          .map((e) => e.date + ' ' + e.time + ' ' + e.hours).sort().join(', ');
        agendaDay = addDays(today(), 1);
        document.querySelector('[data-agenda-view=dia]').click(); 'ok')JS");
    const std::string tomorrow = ui.evaluate("agendaDay");
    const std::string week = ui.evaluate("addDays(agendaDay, 7)");
    const auto times = [&](const std::string& title) {
        return ui.evaluate("__times('" + title + "')");
    };
    ASSERT_TRUE(runUntil([&] { return ui.evaluate("String(!!__card('Fisioterapia'))") == "true"; }))
        << ui.text("agenda-grid");

    // A drag from 15:00 to 16:30 on the empty column: the form with that day, time and length.
    ui.evaluate(
        "(() => { const col = document.querySelector('#agenda-grid .tg-col'), r = "
        "col.getBoundingClientRect(), x = r.left + r.width * 0.9; return __drag(col, x, r.top + "
        "15 * 44 + 1, x, r.top + 16.5 * 44 + 1); })()");
    EXPECT_EQ(ui.evaluate("String(document.getElementById('event-form').hidden)"), "false");
    EXPECT_EQ(ui.evaluate("(() => { const f = document.getElementById('event-form'); return "
                          "[parseTypedDate(f.date.value), f.time.value, f.dur.value].join(' '); "
                          "})()"),
              tomorrow + " 15:00 1,5");
    ui.evaluate(
        "(() => { const f = document.getElementById('event-form'); f.title.value = 'Hueco de la "
        "rejilla'; "
        "f.requestSubmit(); return 'ok'; })()");
    EXPECT_TRUE(runUntil([&] { return times("Hueco de la rejilla") == tomorrow + " 15:00 1.5"; }))
        << times("Hueco de la rejilla") << ui.text("toasts");

    // Fisioterapia dragged two hours down, then its bottom edge half an hour further.
    const auto dragCard = [&](const std::string& title, double hours, bool edge,
                              bool escape = false) {
        ui.evaluate("(() => { const c = __card('" + title +
                    "'), r = c.getBoundingClientRect(), x = r.left + 8, y = " +
                    (edge ? "r.bottom - 2" : "r.top + 10") + "; return __drag(" +
                    (edge ? "c.querySelector('.tg-resize')" : "c") + ", x, y, x, y + " +
                    std::to_string(hours * 44) + (escape ? ", true" : ", false") + "); })()");
    };
    dragCard("Fisioterapia", 2, false);
    EXPECT_TRUE(runUntil([&] { return times("Fisioterapia") == tomorrow + " 12:00 1"; }))
        << times("Fisioterapia") << ui.text("toasts");
    ASSERT_TRUE(
        runUntil([&] { return ui.evaluate("String(!!__card('Fisioterapia'))") == "true"; }));
    dragCard("Fisioterapia", 0.5, true);
    EXPECT_TRUE(runUntil([&] { return times("Fisioterapia") == tomorrow + " 12:00 1.5"; }))
        << times("Fisioterapia") << ui.text("toasts");

    // Escape during a drag: the card goes back and nothing is sent.
    ASSERT_TRUE(
        runUntil([&] { return ui.evaluate("String(!!__card('Fisioterapia'))") == "true"; }));
    const std::string top = ui.evaluate("__card('Fisioterapia').style.top");
    ui.evaluate(
        "window.__edits = 0; const send = post; post = (m) => { if (m.op === 'eventEdit') "
        "++window.__edits; send(m); }; 'ok'");
    dragCard("Fisioterapia", 3, false, true);
    EXPECT_EQ(ui.evaluate("__card('Fisioterapia').style.top"), top);
    EXPECT_EQ(ui.evaluate("String(window.__edits)"), "0");

    // The keyboard: four steps down (a quarter of an hour each) and Enter.
    ui.evaluate(
        "(() => { const c = __card('Fisioterapia'); c.focus(); for (let i = 0; i < 4; i++) "
        "c.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true})); "
        "c.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return "
        "'ok'; })()");
    EXPECT_TRUE(runUntil([&] { return times("Fisioterapia") == tomorrow + " 13:00 1.5"; }))
        << times("Fisioterapia") << ui.text("toasts");

    // Tomorrow's Natación an hour earlier, only this one: the card asks first.
    ASSERT_TRUE(runUntil([&] { return ui.evaluate("String(!!__card('Natación'))") == "true"; }));
    dragCard("Natación", -1, false);
    EXPECT_EQ(ui.evaluate("String(document.getElementById('event-confirm').hidden)"), "false");
    EXPECT_EQ(ui.text("event-confirm-text"), "«Natación» se repite. ¿Qué quieres mover?");
    EXPECT_EQ(ui.text("event-delete-all"), "Toda la serie");
    ui.evaluate("document.getElementById('event-delete-one').click(), 'ok'");
    EXPECT_TRUE(runUntil([&] {
        return times("Natación").rfind(tomorrow + " 18:00 1, " + week + " 19:00 1", 0) == 0;
    })) << times("Natación")
        << ui.text("toasts");
    EXPECT_EQ(ui.evaluate("String(agenda.events.filter((e) => e.title === 'Natación').length)"),
              "3");
}

}  // namespace
}  // namespace velumo
