/*
 * Hands SystemActions the JSON a page would send and checks the result in the fakes, in the
 * recorded callbacks and in the scripts the page received. Part of the work is queued on the fake
 * executor, so a test runs it until idle before it looks at those results; pushes() does this
 * itself. The install, remove, dock and forward callbacks share one list, calls, which lets a test
 * check their order as well as their presence.
 */
#include "actions/SystemActions.h"

#include <gtest/gtest.h>

#include "core/Json.h"
#include "tests/fakes/FakePlatform.h"

namespace velumo {
namespace {

namespace bj = boost::json;

class SystemActionsTest : public ::testing::Test {
  protected:
    SystemActionsTest() {
        actions = std::make_unique<SystemActions>(SystemActions::Deps{
            .main = fake.executor.main(),
            .settings = fake.settings,
            .workspace = fake.workspace,
            .clipboard = fake.clipboard,
            .loginItem = fake.loginItem,
            .badge = fake.badge,
            .sounds = fake.sounds,
            .push = channel,
            .installStatusItem = [this] { calls.push_back("install"); },
            .removeStatusItem = [this] { calls.push_back("remove"); },
            .statusItemExists = [this] { return statusItem; },
            .setDockIcon = [this](bool shown) { calls.push_back(shown ? "regular" : "accessory"); },
            .bringMainForward = [this] { calls.push_back("forward"); },
            .setTitleNote = [this](const std::string& n) { note = n; },
            .setItemBadge = [this](const std::string& l) { itemBadge = l; }});
    }
    // Returns a copy and leaves page.scripts as it is, so a test that wants only later pushes
    // clears the list itself.
    std::vector<std::string> pushes() {
        fake.executor.runUntilIdle();
        return page.scripts;
    }
    // The parse result is used unchecked: the text must be a valid JSON object.
    static bj::object msg(const char* json) { return json::parse(json)->as_object(); }

    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    // Declared after fake, page and channel, and so destroyed before them, since its Deps are
    // built from them.
    std::unique_ptr<SystemActions> actions;
    std::vector<std::string> calls;
    bool statusItem = true;
    // A start value no test sends, which tells a callback that never ran from one that was given
    // an empty string.
    std::string note = "(none)";
    std::string itemBadge = "(none)";
};

// The scheme is compared with its case: "https:" opens and "HTTPS:" does not. Plain http is
// refused too.
TEST_F(SystemActionsTest, OpenURLHandsOnlyTheListedSchemesToTheSystem) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b=c#d", true},
        {"mailto:ana@example.org", true},
        {"tel:+34600000000", true},
        {"facetime:ana@example.org", true},
        {"sms:+34600000000", true},
        {"obsidian://open?vault=Notas", true},
        {"x-apple.systempreferences:com.apple.preference", true},
        {"HTTPS://example.org/", false},
        {"Mailto:ana@example.org", false},
        {"http://example.org/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"example.org", false},
        {"", false},
        {"https://exa mple.org/", false},  // no host name has a space
        {"https://ejemplo.org/ñ", true},
        {"https://example.org/%zz", true},
    };
    // Cleared for each URL, so that an earlier one that opened cannot count for this one.
    for (const auto& [url, opens] : cases) {
        fake.workspace.opened.clear();
        actions->openURL({{"url", url}});
        EXPECT_EQ(!fake.workspace.opened.empty(), opens) << url;
    }
    // A url that is a number, or none at all, opens nothing.
    fake.workspace.opened.clear();
    actions->openURL(msg(R"({"url":5})"));
    actions->openURL(msg(R"({})"));
    EXPECT_TRUE(fake.workspace.opened.empty());
    // Links as people write them reach the desktop as URLs.
    const std::pair<const char*, const char*> written[] = {
        {"https://es.wikipedia.org/wiki/España", "https://es.wikipedia.org/wiki/Espa%C3%B1a"},
        {"tel:+34 600 000 000", "tel:+34%20600%20000%20000"},
        {"https://españa.es/mapa?q=café bar", "https://xn--espaa-rta.es/mapa?q=caf%C3%A9%20bar"},
        {"https://example.org/50%", "https://example.org/50%25"},
        {"https://example.org/a%20b", "https://example.org/a%20b"},
    };
    // The path and query get percent-encoded UTF-8 (ñ becomes %C3%B1) while the host goes to its
    // xn-- form. A lone % becomes %25, but an escape that is already complete, such as %20, is not
    // escaped a second time.
    for (const auto& [url, opened] : written) {
        fake.workspace.opened.clear();
        actions->openURL({{"url", url}});
        EXPECT_EQ(fake.workspace.opened, std::vector<std::string>{opened}) << url;
    }
}

// A message without text still writes to the clipboard: "hola" is replaced, not kept.
TEST_F(SystemActionsTest, CopyWithoutTextLeavesAnEmptyString) {
    actions->copy(msg(R"({"text":"hola"})"));
    EXPECT_EQ(fake.clipboard.text, "hola");
    actions->copy(msg(R"({})"));
    EXPECT_EQ(fake.clipboard.text, "");
}

TEST_F(SystemActionsTest, PrefsAppliesFieldsInOrderAndSkipsWrongTypes) {
    actions->prefs(msg(
        R"({"login":true,"clipAsk":false,"clipNtf":1,"dock":false,"menubar":false,"newCal":"Trabajo"})"));
    // The order is the method's own, not the message's: dock stands before menubar in the JSON,
    // yet "remove" comes first. "forward" is not in the list yet because the queue has not run.
    EXPECT_EQ(calls, (std::vector<std::string>{"remove", "regular", "accessory"}));
    fake.executor.runUntilIdle();
    EXPECT_EQ(calls.back(), "forward");  // after dock false, asynchronously
    EXPECT_EQ(fake.settings.string("newCal"), "Trabajo");
    EXPECT_EQ(fake.settings.boolean("menubar"), false);
    EXPECT_EQ(fake.settings.boolean("dock"), false);
    // The number 1 is taken as true here; further down, a dock of 2 is ignored.
    EXPECT_EQ(fake.settings.boolean("clipNtf"), true);
    EXPECT_EQ(fake.settings.boolean("clipAsk"), false);
    EXPECT_EQ(page.scripts, (std::vector<std::string>{R"(window.velumoNative({"login":true}))"}));

    calls.clear();
    page.scripts.clear();
    actions->prefs(msg(R"({"menubar":"no","dock":2,"newCal":3,"login":"yes"})"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(pushes().empty());  // login of another type counts as absent: no reply
    // The 3 sent as newCal did not replace the name stored before.
    EXPECT_EQ(fake.settings.string("newCal"), "Trabajo");
    actions->prefs(msg(R"({"menubar":true})"));
    EXPECT_EQ(calls, std::vector<std::string>{"install"});

    // The assistant's server and model.
    actions->prefs(msg(R"({"aiEndpoint":"http://127.0.0.1:8080/v1","aiModel":7})"));
    EXPECT_EQ(fake.settings.string("aiEndpoint"), "http://127.0.0.1:8080/v1");
    EXPECT_FALSE(fake.settings.string("aiModel"));
}

// The reply after a failure carries the state read back from the login item, false, and not the
// true that was asked for. The error goes first, and newCal from the same message is stored all
// the same.
TEST_F(SystemActionsTest, AFailedLoginChangeIsReportedThenTheStateRead) {
    fake.loginItem.failWith = "Permiso denegado";
    actions->prefs(msg(R"({"newCal":"Casa","login":true})"));
    EXPECT_EQ(
        pushes(),
        (std::vector<std::string>{
            R"(window.velumoNative({"error":"No se ha podido cambiar el inicio de sesión: Permiso denegado"}))",
            R"(window.velumoNative({"login":false}))"}));
    EXPECT_EQ(fake.settings.string("newCal"), "Casa");
}

// No menubar setting is written here: the false comes from the statusItemExists callback.
TEST_F(SystemActionsTest, LoginStatusReportsTheStatusItem) {
    fake.loginItem.on = true;
    statusItem = false;
    actions->loginStatus();
    EXPECT_EQ(pushes(),
              std::vector<std::string>{R"(window.velumoNative({"login":true,"menubar":false}))"});
}

// The three pushes are collected together at the end, yet each shows the settings as they stood
// when pushSettings was called. With nothing stored, the three switches read true and the texts
// read empty.
TEST_F(SystemActionsTest, SettingsPushesWhatAjustesShowsWithTheReadersDefaults) {
    actions->pushSettings();
    fake.settings.set("dock", false);
    fake.settings.set("newCal", std::string("Trabajo"));
    fake.settings.set("filesCompress", false);
    fake.settings.set("filesOCR", true);
    fake.settings.set("aiEndpoint", std::string("http://127.0.0.1:8080/v1"));
    fake.settings.set("aiModel", std::string("llama"));
    actions->pushSettings();
    // A setting of another type counts as absent, as for its readers.
    fake.settings.set("dock", std::string("no"));
    // The bytes spell the same text as before, but the type decides: aiModel comes out empty.
    fake.settings.set("aiModel", Bytes{"llama"});
    actions->pushSettings();
    EXPECT_EQ(
        pushes(),
        (std::vector<std::string>{
            R"(window.velumoNative({"settings":{"dock":true,"newCal":"","compress":true,"ocr":true,"aiEndpoint":"","aiModel":""}}))",
            R"(window.velumoNative({"settings":{"dock":false,"newCal":"Trabajo","compress":false,"ocr":true,"aiEndpoint":"http://127.0.0.1:8080/v1","aiModel":"llama"}}))",
            R"(window.velumoNative({"settings":{"dock":true,"newCal":"Trabajo","compress":false,"ocr":true,"aiEndpoint":"http://127.0.0.1:8080/v1","aiModel":""}}))"}));
}

TEST_F(SystemActionsTest, SettingsShowWhatPrefsChanged) {
    actions->prefs(msg(
        R"({"dock":false,"newCal":"Casa","aiEndpoint":"http://127.0.0.1:1/v1","aiModel":"m"})"));
    // Lets whatever prefs queued run and then drops it, so that the one script left to compare is
    // the settings push.
    fake.executor.runUntilIdle();
    page.scripts.clear();
    actions->pushSettings();
    EXPECT_EQ(
        pushes(),
        std::vector<std::string>{
            R"(window.velumoNative({"settings":{"dock":false,"newCal":"Casa","compress":true,"ocr":true,"aiEndpoint":"http://127.0.0.1:1/v1","aiModel":"m"}}))"});
}

TEST_F(SystemActionsTest, BadgeShowsWholeNumbersAndClearsOtherwise) {
    actions->badge(msg(R"({"label":"3"})"));
    actions->badge(msg(R"({"label":""})"));
    actions->badge(msg(R"({})"));
    actions->badge(msg(R"({"label":"nuevo"})"));
    actions->badge(msg(R"({"label":"-2"})"));
    // Every call leaves an entry, so clearing the badge is a nullopt of its own and not a skipped
    // call. "-2" and "nuevo" clear it just as an empty label does.
    EXPECT_EQ(fake.badge.counts, (std::vector<std::optional<long long>>{
                                     3, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // The title note takes over the label the badge could not show, and is emptied again once "12"
    // fits the badge.
    EXPECT_EQ(note, "-2");
    EXPECT_EQ(itemBadge, "-2");  // the status item shows any label
    actions->badge(msg(R"({"label":"12"})"));
    EXPECT_EQ(note, "");
    EXPECT_EQ(itemBadge, "12");
}

// A missing name and a name that is not text play nothing, not even a default sound.
TEST_F(SystemActionsTest, SoundNeedsAName) {
    actions->sound(msg(R"({"name":"Glass"})"));
    actions->sound(msg(R"({})"));
    actions->sound(msg(R"({"name":1})"));
    EXPECT_EQ(fake.sounds.played, std::vector<std::string>{"Glass"});
}

}  // namespace
}  // namespace velumo
