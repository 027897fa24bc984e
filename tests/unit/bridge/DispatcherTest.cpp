/*
 * Checks how a dispatcher routes page messages to handlers, by feeding it parsed JSON and
 * comparing the returned boolean with what the handlers recorded. The fixture fills two tables,
 * one for the main page and one for the mini page, with handlers that append a tagged name to a
 * shared list, so both the table chosen and the order of calls can be read from it. A message must
 * come from the main frame of a local page and carry an object with a known op before a handler
 * runs. Later tests add their own ops, for text kept exactly and for bodies the handler may
 * change.
 */
#include "bridge/Dispatcher.h"

#include <gtest/gtest.h>

#include "core/Json.h"

namespace velumo {
namespace {

// The defaults describe a message that passes the frame and URL checks, so a test need change just
// the part it wants refused. Passing nullopt gives a message with no URL at all.
ScriptMessage message(const char* json, bool mainFrame = true,
                      std::optional<std::string> url = "file:///app/index.html") {
    // The parse result is dereferenced without a check, so the text given must be valid JSON.
    return {.body = *json::parse(json), .isMainFrame = mainFrame, .frameURL = std::move(url)};
}

class DispatcherTest : public ::testing::Test {
  protected:
    DispatcherTest() {
        d.addMainOp("notify", [this](const auto&) { calls.push_back("main:notify"); });
        d.addMainOp("changed", [this](const auto&) { calls.push_back("main:changed"); });
        // The same op name goes into both tables with different tags, so a lookup in the wrong
        // table shows up in the recorded calls.
        d.addMiniOp("changed", [this](const auto&) { calls.push_back("mini:changed"); });
        d.addMiniOp("open", [this](const auto&) { calls.push_back("mini:open"); });
    }
    Dispatcher d;
    std::vector<std::string> calls;
};

TEST_F(DispatcherTest, RefusesEachStepSilently) {
    struct Case {
        const char* what;
        ScriptMessage m;
    };
    // Each case spoils one condition. The rest of the message stays acceptable, so a true result
    // points at the check named in the first field.
    const Case refused[] = {
        {"sub-frame", message(R"({"op":"notify"})", false)},
        {"no URL", message(R"({"op":"notify"})", true, std::nullopt)},
        {"remote page", message(R"({"op":"notify"})", true, "https://example.org/")},
        {"http page", message(R"({"op":"notify"})", true, "http://localhost/index.html")},
        {"body not an object", message(R"(["notify"])")},
        {"body a string", message(R"("notify")")},
        {"op missing", message(R"({"x":1})")},
        {"op a number", message(R"({"op":5})")},
        {"OP in capitals", message(R"({"OP":"notify"})")},
        {"op in other case", message(R"({"op":"Notify"})")},
        {"unknown op", message(R"({"op":"nada"})")},
    };
    for (const auto& c : refused) EXPECT_FALSE(d.handleMessage(c.m, Page::main)) << c.what;
    // A false result alone would not prove that no handler ran before the refusal.
    EXPECT_TRUE(calls.empty());
}

TEST_F(DispatcherTest, EachPageHasItsOwnTable) {
    EXPECT_TRUE(d.handleMessage(message(R"({"op":"notify","list":[]})"), Page::main));
    EXPECT_FALSE(d.handleMessage(message(R"({"op":"notify"})"), Page::mini));
    EXPECT_FALSE(d.handleMessage(message(R"({"op":"open"})"), Page::main));
    EXPECT_TRUE(d.handleMessage(message(R"({"op":"open"})"), Page::mini));
    EXPECT_TRUE(d.handleMessage(message(R"({"op":"changed"})"), Page::main));
    EXPECT_TRUE(d.handleMessage(message(R"({"op":"changed"})"), Page::mini));
    // Four entries for six messages: the two refused ones left no trace, and the others ran in the
    // order sent.
    EXPECT_EQ(calls, (std::vector<std::string>{"main:notify", "mini:open", "main:changed",
                                               "mini:changed"}));
}

// A body with a lone surrogate: ops that store text exactly get it kept, the others U+FFFD.
TEST_F(DispatcherTest, OnlyExactOpsAreHandedLoneSurrogates) {
    std::vector<std::string> got;
    d.addExactOp(Page::main, "lsSet",
                 [&](const auto& b) { got.push_back(std::string(b.at("v").as_string())); });
    d.addMainOp("note", [&](const auto& b) { got.push_back(std::string(b.at("v").as_string())); });
    for (const char* op : {"lsSet", "note"}) {
        // In the raw string the escape stays as backslash, u and four digits, so it is the JSON
        // parser that meets the lone surrogate.
        const std::string text = std::string(R"({"op":")") + op + R"(","v":"a\uD83D"})";
        ScriptMessage m{.body = *json::parseFromPage(text),
                        .isMainFrame = true,
                        .frameURL = "file:///app/index.html",
                        .exactBody = json::parseKeepingSurrogates(text)};
        EXPECT_TRUE(d.handleMessage(m, Page::main));
    }
    // Without the exact body (a text with no lone surrogate), the one body.
    EXPECT_TRUE(d.handleMessage(message(R"({"op":"lsSet","v":"b"})"), Page::main));
    // ED A0 BD is U+D83D written as three bytes, which strict UTF-8 forbids; EF BF BD is U+FFFD.
    EXPECT_EQ(got, (std::vector<std::string>{"a\xED\xA0\xBD", "a\xEF\xBF\xBD", "b"}));
}

// A taking op is handed the message's own body when the message is given away, and a copy when
// it is only lent.
TEST_F(DispatcherTest, ATakingOpGetsTheBodyOrACopyOfIt) {
    d.addTakingOp(Page::main, "take", [](boost::json::object& body) { body["v"] = "tomado"; });
    ScriptMessage lent = message(R"({"op":"take","v":"x"})");
    EXPECT_TRUE(d.handleMessage(lent, Page::main));
    // The handler wrote to a copy, so the caller's message still holds its old value.
    EXPECT_EQ(lent.body.at("v"), "x");
    ScriptMessage given = message(R"({"op":"take","v":"x"})");
    EXPECT_TRUE(d.handleMessage(std::move(given), Page::main));
    EXPECT_EQ(given.body.at("v"), "tomado");  // NOLINT: inspected after the move
    EXPECT_FALSE(d.handleMessage(message(R"({"op":"take"})"), Page::mini));
    EXPECT_TRUE(d.hasOp(Page::main, "take"));
}

}  // namespace
}  // namespace velumo
