/*
 * Drives Notifications on a virtual clock and checks which notices the fake notifier shows, when,
 * and with what words. A test schedules through notify(), moves the clock, and reads
 * fake.notifier.shown for notices, pushes() for replies to the page and pending() for what is
 * still waiting. The schedule is kept in avisos.json under the temporary home, so destroying one
 * Notifications and making another acts as a restart. Clicks are simulated by calling the
 * notifier's activated callback with a notice id and an action.
 */
#include "agenda/Notifications.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "store/DataFolder.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/FileModes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// Holds everything but the Notifications itself. Each test creates that with make(), so it can
// first write the saved file or move the clock, both of which start() depends on.
class NotificationsTest : public ::testing::Test {
  protected:
    // Starting 30 seconds into a minute makes rounding visible: an entry 70 seconds ahead, at
    // 10:01:40, is due after 30 seconds and not after 70.
    NotificationsTest() {
        ::setenv("TZ", "Europe/Madrid", 1);
        ::tzset();
        // 2025-03-07 10:00:30 UTC
        fake.executor.virtualClock().setWall(
            std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 10h + 30s);
    }
    // TZ belongs to the whole process, so a zone left set would leak into tests that run later.
    ~NotificationsTest() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    double now() const {
        // Seconds since the epoch, the unit of "at" and "starts" in the page's messages.
        return std::chrono::duration<double>(fake.executor.clock().wallNow().time_since_epoch())
            .count();
    }
    // The fourth dependency is the call that brings the window forward; here it just counts.
    // Notices missed while closed are already in shown when this returns.
    std::unique_ptr<Notifications> make() {
        auto n = std::make_unique<Notifications>(
            Notifications::Deps{fake.executor, fake.notifier, channel, [this] { ++forward; }});
        n->start();
        return n;
    }
    // Hands over the scripts pushed since the last call and clears them, so that each check sees
    // just its own replies. Running until idle delivers queued work without moving the virtual
    // clock ahead.
    std::vector<std::string> pushes() {
        fake.executor.runUntilIdle();
        auto out = page.scripts;
        page.scripts.clear();
        return out;
    }

    testing::TempHome home;
    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    int forward = 0;
};

TEST_F(NotificationsTest, TheTestNoticeComesTwoSecondsLaterAndKeepsTheSchedule) {
    auto n = make();
    n->notify({{"list", bj::array{bj::object{{"id", "a"}, {"at", now() + 3600}}}}});
    // Without "test" this empty list would clear the schedule. With it the list is ignored, and
    // vl-a is still pending at the end.
    n->notify({{"test", true}, {"list", bj::array{}}});
    EXPECT_EQ(pushes(), (std::vector<std::string>{R"(window.velumoNative({"notifyOk":true}))",
                                                  R"(window.velumoNative({"notifyOk":true}))"}));
    fake.executor.advance(1999ms);
    EXPECT_TRUE(fake.notifier.shown.empty());
    fake.executor.advance(1ms);
    ASSERT_EQ(fake.notifier.shown.size(), 1u);
    EXPECT_EQ(fake.notifier.shown[0].id, "vl-test");
    EXPECT_EQ(fake.notifier.shown[0].title, "Velumo");
    EXPECT_EQ(fake.notifier.shown[0].body, "Así te llegarán los avisos.");
    EXPECT_TRUE(fake.notifier.shown[0].sound);
    EXPECT_TRUE(fake.notifier.shown[0].actions.empty());  // nothing to put off
    EXPECT_TRUE(n->pending().contains("vl-a"));
}

TEST_F(NotificationsTest, EntriesFireAtTheStartOfTheirMinute) {
    auto n = make();
    // Only "luego" is accepted. "pronto" falls at 10:00:33, whose minute began at 10:00:00 and is
    // already past. The other two have an id that is a number and a moment that is text, and they
    // are skipped without spoiling the rest.
    n->notify(json::parse("{\"list\":[{\"id\":\"pronto\",\"at\":" + std::to_string(now() + 3) +
                          "},{\"id\":\"luego\",\"at\":" + std::to_string(now() + 70) +
                          ",\"body\":\"Reunión\"}," + "{\"id\":5,\"at\":" +
                          std::to_string(now() + 100) + "},{\"id\":\"x\",\"at\":\"mañana\"}]}")
                  ->as_object());
    EXPECT_EQ(n->pending().size(), 1u);
    // 10:01:40 UTC is due at 10:01:00 UTC: 30 seconds from now.
    fake.executor.advance(29s);
    EXPECT_TRUE(fake.notifier.shown.empty());
    fake.executor.advance(1s);
    ASSERT_EQ(fake.notifier.shown.size(), 1u);
    EXPECT_EQ(fake.notifier.shown[0].id, "vl-luego");
    // The entry gave no title, so the program's name stands in.
    EXPECT_EQ(fake.notifier.shown[0].title, "Velumo");
    EXPECT_EQ(fake.notifier.shown[0].body, "Reunión");
    EXPECT_TRUE(n->pending().empty());
}

TEST_F(NotificationsTest, AtMostSixtyEntriesAreLookedAt) {
    auto n = make();
    // The entries are a minute apart from ten minutes ahead, so all 70 would be valid. The cut
    // goes by position in the list: ids 0 to 59 stay and 60 to 69 are dropped.
    bj::array list;
    for (int i = 0; i < 70; ++i)
        list.push_back(bj::object{{"id", std::to_string(i)}, {"at", now() + 600 + i * 60}});
    n->notify({{"list", list}});
    EXPECT_EQ(n->pending().size(), 60u);
    EXPECT_TRUE(n->pending().contains("vl-59"));
    EXPECT_FALSE(n->pending().contains("vl-60"));
}

TEST_F(NotificationsTest, AnEmptyListRemovesOnlyTheProgramsOwnNotices) {
    // The file must exist before make(), since the saved schedule is read at start. Both entries
    // are 15 minutes ahead, so neither counts as missed. What tells them apart is the "vl-" prefix
    // that notify() puts on the page's ids.
    ASSERT_FALSE(atomicWrite(
        dataFolderURL() / "avisos.json",
        "{\"otro\":{\"title\":\"t\",\"body\":\"b\",\"at\":" + std::to_string(now() + 900) +
            "},\"vl-viejo\":{\"title\":\"t\",\"body\":\"b\",\"at\":" + std::to_string(now() + 900) +
            "}}"));
    auto n = make();
    n->notify({{"list", bj::array{}}});
    EXPECT_EQ(n->pending().size(), 1u);
    EXPECT_TRUE(n->pending().contains("otro"));
}

TEST_F(NotificationsTest, TheScheduleSurvivesARestartAndMissedNoticesShowAtStart) {
    {
        auto n = make();
        n->notify(
            {{"list",
              bj::array{bj::object{{"id", "cita"}, {"at", now() + 3600}, {"title", "Dentista"}},
                        bj::object{{"id", "otra"}, {"at", now() + 7200}}}}});
    }
    EXPECT_EQ(testing::modeOf(dataFolderURL() / "avisos.json"), 0600);  // the owner's only
    // After 90 minutes "cita", due at one hour, has been missed and "otra", due at two, is still
    // half an hour away. The first is shown at once and the second stays pending until the clock
    // gets there.
    fake.executor.virtualClock().setWall(fake.executor.clock().wallNow() +
                                         5400s);  // Velumo was closed
    auto again = make();
    ASSERT_EQ(fake.notifier.shown.size(), 1u);
    EXPECT_EQ(fake.notifier.shown[0].title, "Dentista");
    EXPECT_EQ(again->pending().size(), 1u);
    fake.executor.advance(1h);
    EXPECT_EQ(fake.notifier.shown.size(), 2u);
}

TEST_F(NotificationsTest, WithoutAServiceOnlyNotifyOkFalse) {
    auto n = make();
    n->notify({{"list", bj::array{bj::object{{"id", "a"}, {"at", now() + 3600}}}}});
    // With the service gone a new list is refused as a whole. The empty list does not clear the
    // earlier entry, so pending() still holds one.
    fake.notifier.service = false;
    n->notify({{"list", bj::array{}}});
    EXPECT_EQ(pushes().back(), R"(window.velumoNative({"notifyOk":false}))");
    EXPECT_EQ(n->pending().size(), 1u);
}

// An event's notice: put off ten minutes (also after the page's next schedule) or opened on its
// card; a task's: put off, or moved to tomorrow by the page.
TEST_F(NotificationsTest, ANoticePutOffComesBackTenMinutesLaterAndOpenShowsItsEvent) {
    // The first letter of an id gives the kind: "e" for an event and "t" for a task. The rest is
    // the page's own id, so "eclase-1" opens event "clase-1" and "tpan" postpones task "pan".
    auto n = make();
    n->notify(
        {{"list",
          bj::array{bj::object{{"id", "eclase-1"},
                               {"at", now() + 60},
                               {"starts", now() + 660},
                               {"title", "Clase"},
                               {"body", "Dentro de 10 minutos · 10:11–11:11"}},
                    bj::object{{"id", "tpan"}, {"at", now() + 60}, {"title", "Tarea: pan"}}}}});
    fake.executor.advance(60s);
    ASSERT_EQ(fake.notifier.shown.size(), 2u);
    for (const auto& shown : fake.notifier.shown) {
        ASSERT_EQ(shown.actions.size(), 2u) << shown.id;
        EXPECT_EQ(shown.actions[0].label, "Posponer 10 min");
        EXPECT_EQ(shown.actions[1].label, shown.id == "vl-eclase-1" ? "Abrir" : "Para mañana");
    }
    // Discards the reply to the first schedule, so that the list checked at the end begins with
    // the reply to the second.
    pushes();

    // The ten minutes run from the click and are not rounded to the minute. It is 10:01:30 now, so
    // the notice returns at 10:11:30; rounding to 10:11:00 would show it after 570 seconds and
    // fail the check at 599.
    fake.notifier.activated("vl-eclase-1", "posponer");
    n->notify({{"list", bj::array{}}});  // the page's next schedule
    fake.executor.advance(599s);
    EXPECT_EQ(fake.notifier.shown.size(), 2u);
    fake.executor.advance(1s);
    ASSERT_EQ(fake.notifier.shown.size(), 3u);
    EXPECT_EQ(fake.notifier.shown[2].title, "Clase");
    // Ten minutes later it says so from now.
    EXPECT_EQ(fake.notifier.shown[2].body, "Empieza ahora · 10:11–11:11");
    EXPECT_EQ(fake.notifier.shown[2].actions.size(), 2u);  // and it can be put off again

    // The id is read from the notice that came back, so the test does not depend on its being the
    // original one.
    fake.notifier.activated(fake.notifier.shown[2].id, "abrir");
    EXPECT_EQ(forward, 1);
    fake.notifier.activated("vl-tpan", "manana");
    EXPECT_EQ(pushes(), (std::vector<std::string>{
                            R"(window.velumoNative({"notifyOk":true}))",
                            R"(window.velumoNative({"go":{"view":"agenda","event":"clase-1"}}))",
                            R"(window.velumoNative({"postpone":"pan"}))"}));
    // Moving a task to tomorrow is left to the page and does not raise the window, so the count
    // stays at the one from "abrir".
    EXPECT_EQ(forward, 1);
    fake.notifier.activated("vl-test", "posponer");  // not shown by this run: nothing to put off
    EXPECT_TRUE(n->pending().empty());
}

// A task's notice that comes after its moment, missed while Velumo was closed or put off, says
// that the task is overdue; one on time, and an event's, do not: an event's says the time until or
// since its start.
TEST_F(NotificationsTest, ATasksNoticeAfterItsMomentIsMarkedOverdue) {
    {
        auto n = make();
        // Two tasks and two events. "tpan" is due in this run, and the other three fall at
        // 11:00:00, after the block has ended. "everso" has no "starts", so there is nothing to
        // work out a new lead from.
        n->notify({{"list", bj::array{bj::object{{"id", "tpan"},
                                                 {"at", now() + 60},
                                                 {"title", "Tarea: pan"},
                                                 {"body", "Para hoy a las 10:01"}},
                                      bj::object{{"id", "tluz"},
                                                 {"at", now() + 3600},
                                                 {"title", "Tarea: luz"},
                                                 {"body", "Para hoy a las 11:00"}},
                                      bj::object{{"id", "ecita"},
                                                 {"at", now() + 3600},
                                                 {"starts", now() + 4200},
                                                 {"title", "Cita"},
                                                 {"body", "Dentro de 10 minutos · 11:10"}},
                                      bj::object{{"id", "everso"},
                                                 {"at", now() + 3600},
                                                 {"title", "Verso"},
                                                 {"body", "Dentro de 10 minutos"}}}}});
        fake.executor.advance(60s);
        ASSERT_EQ(fake.notifier.shown.size(), 1u);
        EXPECT_EQ(fake.notifier.shown[0].body, "Para hoy a las 10:01");  // on time
        // The clock is at 10:01:30, so this comes back at 10:11:30, ten minutes after the moment
        // named in its body, and gets the overdue mark.
        fake.notifier.activated("vl-tpan", "posponer");
        fake.executor.advance(600s);
        ASSERT_EQ(fake.notifier.shown.size(), 2u);
        EXPECT_EQ(fake.notifier.shown[1].title, "Tarea: pan");
        EXPECT_EQ(fake.notifier.shown[1].body, "Fuera de plazo · Para hoy a las 10:01");
        // Put off again, it is marked once.
        fake.notifier.activated(fake.notifier.shown[1].id, "posponer");
        fake.executor.advance(600s);
        ASSERT_EQ(fake.notifier.shown.size(), 3u);
        EXPECT_EQ(fake.notifier.shown[2].body, "Fuera de plazo · Para hoy a las 10:01");
    }
    // The first run ended at 10:21:30, so it is now 12:21:30 and all three remaining entries have
    // been missed.
    fake.executor.virtualClock().setWall(fake.executor.clock().wallNow() + 2h);  // closed
    auto again = make();
    // The fake notifier outlives the restart: three notices from the first run plus the three
    // missed ones.
    ASSERT_EQ(fake.notifier.shown.size(), 6u);
    // Keyed by title, because the order in which missed notices appear is not part of the check.
    std::map<std::string, std::string> bodies;
    for (size_t i = 3; i < 6; ++i)
        bodies[fake.notifier.shown[i].title] = fake.notifier.shown[i].body;
    EXPECT_EQ(bodies["Tarea: luz"], "Fuera de plazo · Para hoy a las 11:00");
    // An event's missed notice says that it has begun; one without its start, as it was.
    EXPECT_EQ(bodies["Cita"], "Ya ha empezado · 11:10");
    EXPECT_EQ(bodies["Verso"], "Dentro de 10 minutos");
}

TEST(NotificationsLead, TheWordsForTheTimeUntilAStart) {
    // The argument is in minutes, negative once the start has passed. Hours and minutes are split,
    // as 125 is 2 × 60 + 5, and 1440 and 2880 are one and two full days. Singulars have their own
    // wording. After the start, minutes are counted up to 59.
    const std::pair<double, const char*> cases[] = {{0, "Empieza ahora"},
                                                    {0.4, "Empieza ahora"},
                                                    {1, "Dentro de 1 minuto"},
                                                    {10, "Dentro de 10 minutos"},
                                                    {60, "Dentro de una hora"},
                                                    {61, "Dentro de 1 hora y 1 minuto"},
                                                    {125, "Dentro de 2 horas y 5 minutos"},
                                                    {1440, "Dentro de un día"},
                                                    {2880, "Dentro de 2 días"},
                                                    {-1, "Empezó hace 1 minuto"},
                                                    {-59, "Empezó hace 59 minutos"},
                                                    {-60, "Ya ha empezado"}};
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(Notifications::leadText(minutes), text) << minutes;
}

TEST_F(NotificationsTest, ClicksBringTheWindowAndCaptureNoticesHaveNoSound) {
    auto n = make();
    // A plain click raises the window even for an id this run has not shown, such as one left on
    // the desktop by an earlier run.
    fake.notifier.activated("vl-x", "default");
    EXPECT_EQ(forward, 1);
    n->postCaptureNotification("Guardado", "Una página");
    ASSERT_EQ(fake.notifier.shown.size(), 1u);
    // The prefix is followed by a UUID in upper-case hex, 36 characters with its hyphens.
    EXPECT_TRUE(std::regex_match(fake.notifier.shown[0].id, std::regex("clip-[0-9A-F-]{36}")));
    EXPECT_FALSE(fake.notifier.shown[0].sound);
}

TEST(StartOfMinute, FollowsDaylightSavingTime) {
    ::setenv("TZ", "Europe/Madrid", 1);
    ::tzset();
    // 2025-03-30 01:59:59 UTC is 03:59:59 in Madrid, right after the change to summer time.
    const double t = 1743299999;
    EXPECT_EQ(Notifications::startOfMinute(t), t - 59);
    // A fraction of a second is dropped along with the seconds, so the result is a whole minute.
    EXPECT_EQ(Notifications::startOfMinute(t + 0.5), t - 59);
    ::setenv("TZ", "Asia/Kolkata", 1);  // a half-hour offset
    ::tzset();
    EXPECT_EQ(Notifications::startOfMinute(1743299999), 1743299940);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// Both hours that repeat in autumn, and the hour after the spring change, in two zones.
TEST(StartOfMinute, KeepsTheOffsetOfTheMomentAcrossBothChanges) {
    // The two autumn moments of each zone are 3600 seconds apart but read the same on a local
    // clock. A result rebuilt from local time alone could land on the other one, an hour off;
    // going back exactly 30 seconds shows that the moment's own offset was kept.
    const struct {
        const char* zone;
        double moment;  // 30 seconds into a local minute
    } cases[] = {
        {"Europe/Madrid", 1761438630},     // 2025-10-26 02:30:30 CEST, the first 02:30
        {"Europe/Madrid", 1761442230},     // 2025-10-26 02:30:30 CET, the second
        {"America/New_York", 1762061430},  // 2025-11-02 01:30:30 EDT
        {"America/New_York", 1762065030},  // 2025-11-02 01:30:30 EST
        {"America/New_York", 1741503630},  // 2025-03-09 03:00:30 EDT, just after the change
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(Notifications::startOfMinute(c.moment), c.moment - 30)
            << c.zone << " " << c.moment;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST_F(NotificationsTest, MomentsNoDateCanHoldAreInvalidNotNow) {
    auto n = make();
    // 1e17 seconds still fits a 64-bit integer, but its year, about 3.2 billion, does not fit a
    // 32-bit one. The other two are far outside either. The negative one must not count as a
    // missed notice and be shown at once.
    n->notify({{"list", bj::array{bj::object{{"id", "a"}, {"at", 1e17}},
                                  bj::object{{"id", "b"}, {"at", 1e300}},
                                  bj::object{{"id", "c"}, {"at", -1e300}}}}});
    fake.executor.advance(2min);
    EXPECT_TRUE(n->pending().empty());
    EXPECT_TRUE(fake.notifier.shown.empty());
}

}  // namespace
}  // namespace velumo
