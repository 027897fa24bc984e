/*
 * Checks how UpdateCheck compares the local build with a served manifest and what it then pushes,
 * asks and opens. serve() sets the reply, check() builds the object for a given local build, and
 * checkForUpdates() runs with true when the person asked, which ends in a dialog, or with false
 * for a silent check. A newer build is pushed to the page both ways, and its address is remembered
 * for openDownload(). The fakes belong to the fixture, so requests and dialogs of several objects
 * in one test add up in the same lists, while pushes() returns what has gathered and empties it.
 * Time passes only through the fake executor.
 */
#include "updates/UpdateCheck.h"

#include <gtest/gtest.h>

#include "tests/support/OpFixture.h"

namespace velumo {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

constexpr char kManifest[] = "https://velumo.invalid/version.json";

class UpdateCheckTest : public testing::OpFixture {
  protected:
    // The reply stays in place until the next call, so a check gets whatever was served last, even
    // if its object was made earlier. The status is 200 throughout; the tests vary the body and
    // whether it was cut short.
    void serve(const std::string& body, bool truncated = false) {
        HttpResponse r;
        r.status = 200;
        r.body = body;
        r.truncated = truncated;
        fake.http.responses[kManifest] = r;
    }
    // An empty manifest stands for a build that makes no checks of its own. The object is given
    // the fixture's fakes, so it must not outlive the fixture. The version text is only for
    // display; builds are compared through build.
    std::unique_ptr<UpdateCheck> check(const std::string& build,
                                       const std::string& manifest = kManifest) {
        return std::make_unique<UpdateCheck>(UpdateCheck::Deps{.executor = fake.executor,
                                                               .http = fake.http,
                                                               .dialogs = fake.dialogs,
                                                               .workspace = fake.workspace,
                                                               .push = channel,
                                                               .manifestURL = manifest,
                                                               .buildText = build,
                                                               .versionText = "0.1.0"});
    }
};

TEST_F(UpdateCheckTest, ANewerBuildIsPushedAndOfferedWhenAsked) {
    serve(
        R"({"build":42,"version":"1.3","url":"https://velumo.invalid/velumo-1.3.deb","notes":"Correo."})");
    auto updates = check("41");
    updates->openDownload();  // before any check: nothing
    EXPECT_TRUE(fake.workspace.opened.empty());
    updates->checkForUpdates(true);
    // The page gets the version and the notes but not the download address, which stays on this
    // side.
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{{{"upd", {{"version", "1.3"}, {"notes", "Correo."}}}}}));
    ASSERT_EQ(fake.dialogs.asked.size(), 1u);
    EXPECT_EQ(
        fake.dialogs.asked[0],
        (fakes::FakeDialogs::Asked{"Hay una versión nueva: Velumo 1.3",
                                   "Correo.\n\nSe descargará la versión nueva. Instálala para "
                                   "cambiar la antigua. Tus datos no se tocan.",
                                   {"Descargar", "Más tarde"}}));
    // The dialog's first button was taken, so the address opens as part of the check.
    EXPECT_EQ(fake.workspace.opened,
              (std::vector<std::string>{"https://velumo.invalid/velumo-1.3.deb"}));
    const HttpRequest& sent = fake.http.requests.at(0);
    EXPECT_EQ(sent.userAgent, "Velumo");
    EXPECT_EQ(sent.timeout, 20s);
    // The address found by the check is kept, so this opens it a second time without another
    // request.
    updates->openDownload();
    EXPECT_EQ(fake.workspace.opened.size(), 2u);

    // "Más tarde" opens nothing; a silent check pushes without an alert. Without notes the
    // informative text starts with the two line breaks.
    serve(R"({"build":43,"version":"1.4","url":"https://velumo.invalid/1.4"})");
    // Answers are indexes into the buttons, so 1 is the second one, which puts the download off.
    fake.dialogs.askAnswers = {1};
    updates->checkForUpdates(true);
    EXPECT_EQ(pushes().at(0).at("upd").at("notes"), "");
    EXPECT_TRUE(fake.dialogs.asked.back().informative.starts_with("\n\nSe descargará"));
    EXPECT_EQ(fake.workspace.opened.size(), 2u);
    updates->checkForUpdates(false);
    EXPECT_EQ(pushes().size(), 1u);
    // Still two dialogs: the silent check found the same newer build and only pushed it.
    EXPECT_EQ(fake.dialogs.asked.size(), 2u);
}

TEST_F(UpdateCheckTest, TheSameBuildIsUpToDateAndALocalVersionThatIsNoNumberCountsAsZero) {
    // Only a higher build counts as newer. 42 against 42 is up to date, while the text 1.2 is read
    // as 0 and so 42 is offered.
    serve(R"({"build":42,"version":"1.3","url":"https://velumo.invalid/d"})");
    auto upToDate = check("42");
    upToDate->checkForUpdates(true);
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(fake.dialogs.asked.at(0),
              (fakes::FakeDialogs::Asked{
                  "Tienes la última versión", "Velumo 0.1.0 es la versión más reciente.", {}}));
    auto noNumber = check("1.2");
    noNumber->checkForUpdates(false);
    EXPECT_EQ(pushes().size(), 1u);
    // The whole text has to be an integer, with a sign allowed. 4a gives 0 and not 4, and a sign
    // alone gives 0 too.
    const std::pair<const char*, long long> builds[] = {
        {"41", 41}, {"+7", 7}, {"-3", -3}, {"1.2", 0}, {"", 0}, {"4a", 0}, {"+", 0}};
    for (const auto& [text, value] : builds)
        EXPECT_EQ(UpdateCheck::localBuild(text), value) << text;
}

// The local build is 1, so any of these would be offered if its fields were accepted; no push
// therefore means that the manifest was rejected. Rejected are addresses that are not https, a
// build that is a string, a fraction or beyond the integer range, a version that is not a string,
// and bodies that are not a JSON object in valid UTF-8.
TEST_F(UpdateCheckTest, ManifestsThatAreNotAreFailedChecks) {
    for (const char* body :
         {R"({"build":42,"version":"1.3","url":"http://velumo.invalid/d"})",
          R"J({"build":42,"version":"1.3","url":"javascript:alert(1)"})J",
          R"({"build":42,"version":"1.3","url":"file:///etc/passwd"})",
          R"({"build":"42","version":"1.3","url":"https://velumo.invalid/d"})",
          R"({"build":1e300,"version":"1.3","url":"https://velumo.invalid/d"})",
          R"({"build":42.5,"version":"1.3","url":"https://velumo.invalid/d"})",
          R"({"build":42,"version":3,"url":"https://velumo.invalid/d"})", R"([42])", "no es JSON",
          "{\"build\":42,\"version\":\"\xff\",\"url\":\"https://velumo.invalid/d\"}"}) {
        SCOPED_TRACE(body);
        serve(body);
        // Dialogs from the round before would otherwise count in this one.
        fake.dialogs.asked.clear();
        auto updates = check("1");
        updates->checkForUpdates(false);  // silent: nothing at all
        EXPECT_TRUE(pushes().empty());
        EXPECT_TRUE(fake.dialogs.asked.empty());
        updates->checkForUpdates(true);
        // Called only to empty the list, so that nothing pushed by the asked check reaches the
        // next round.
        pushes();
        ASSERT_EQ(fake.dialogs.asked.size(), 1u);
        EXPECT_EQ(fake.dialogs.asked[0].message, "No se ha podido comprobar");
        EXPECT_EQ(fake.dialogs.asked[0].informative,
                  "Revisa tu conexión a internet e inténtalo otra vez.");
        // A rejected manifest leaves no address behind, not even one that was itself valid.
        updates->openDownload();
        EXPECT_TRUE(fake.workspace.opened.empty());
    }
    // A body cut short is no manifest either.
    serve(R"({"build":42,"version":"1.3","url":"https://velumo.invalid/d"})", true);
    // The body is complete and valid here and build 42 is newer than 1, so the truncated flag
    // alone makes the check fail.
    auto cut = check("1");
    cut->checkForUpdates(false);
    EXPECT_TRUE(pushes().empty());
}

TEST_F(UpdateCheckTest, ChecksComeEightSecondsAfterTheFirstReadyThenEveryTwelveHours) {
    serve(R"({"build":1,"version":"0.1","url":"https://velumo.invalid/d"})");
    auto updates = check("1");
    updates->startSchedule();
    // A second schedule would double the requests counted below.
    updates->startSchedule();  // once only
    fake.executor.advance(7s);
    EXPECT_TRUE(fake.http.requests.empty());
    fake.executor.advance(1s);
    EXPECT_EQ(fake.http.requests.size(), 1u);
    // The clock now stands at exactly 43200 s after the start. The twelve hours run from the start
    // and not from the first check, so requests come at 8 s, 43200 s and 86400 s.
    fake.executor.advance(43200s - 8s);
    EXPECT_EQ(fake.http.requests.size(), 2u);
    fake.executor.advance(43200s);
    EXPECT_EQ(fake.http.requests.size(), 3u);
    EXPECT_TRUE(fake.dialogs.asked.empty());  // the scheduled checks are silent

    // A build without a manifest address never asks.
    updates.reset();
    // The first object is gone and its timers must have gone with it, or their requests would show
    // up in the next twelve hours.
    fake.http.requests.clear();
    auto none = check("1", "");
    none->startSchedule();
    none->checkForUpdates(true);
    fake.executor.advance(43200s);
    EXPECT_TRUE(fake.http.requests.empty());
    // Someone who asks still gets an answer, although no request is made.
    EXPECT_EQ(fake.dialogs.asked.at(0).message, "Las actualizaciones llegan con tu sistema");
}

TEST_F(UpdateCheckTest, EveryAlertHasTheWindowTitleAndABuildWithoutChecksSaysSoAtEachReady) {
    auto updates = check("41");
    serve(R"({"build":42,"version":"1.3","url":"https://velumo.invalid/d"})");
    updates->checkForUpdates(true);  // newer
    fake.executor.runUntilIdle();
    serve(R"({"build":41,"version":"1.2","url":"https://velumo.invalid/d"})");
    updates->checkForUpdates(true);  // up to date
    fake.executor.runUntilIdle();
    serve("no es JSON");
    updates->checkForUpdates(true);  // failed
    fake.executor.runUntilIdle();
    auto none = check("41", "");
    none->checkForUpdates(true);  // no checks in this build
    fake.executor.runUntilIdle();
    EXPECT_EQ(fake.dialogs.asked.size(), 4u);
    // One title for each of the four outcomes: newer, up to date, failed and no checks in this
    // build.
    EXPECT_EQ(fake.dialogs.askTitles, std::vector<std::string>(4, "Actualizaciones de Velumo"));

    // The page hides its own button when the menu has no item, at every ready (a reload too).
    pushes();
    // With an address there is nothing to tell the page, but this call also starts the schedule,
    // since the test does not call startSchedule() itself.
    updates->pageReady();
    EXPECT_TRUE(pushes().empty());
    none->pageReady();
    none->pageReady();
    EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"updSystem", true}}, {{"updSystem", true}}}));
    fake.executor.advance(43200s);
    // Only the build with an address checks: 8 s after the ready, and 12 hours after it.
    EXPECT_EQ(fake.http.requests.size(), 3u + 2u);
}

}  // namespace
}  // namespace velumo
