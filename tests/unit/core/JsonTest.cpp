#include "core/Json.h"

#include <gtest/gtest.h>

namespace velumo {
namespace {

TEST(Json, ParseGivesNulloptForInvalidText) {
    EXPECT_TRUE(json::parse(R"({"a":"b"})"));
    EXPECT_FALSE(json::parse("{"));
    EXPECT_FALSE(json::parse(""));
    EXPECT_FALSE(json::parse("{} trailing"));
}

TEST(Json, CompactFormHasNoWhitespace) {
    auto v = json::parse(R"({ "a" : [1, 2, {"b" : "x y"}] })");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::compact(*v), R"({"a":[1,2,{"b":"x y"}]})");
}

TEST(Json, ObjectOfStrings) {
    EXPECT_TRUE(json::isObjectOfStrings(*json::parse(R"({})")));
    EXPECT_TRUE(json::isObjectOfStrings(*json::parse(R"({"a":"1","b":""})")));
    EXPECT_FALSE(json::isObjectOfStrings(*json::parse(R"({"a":1})")));
    EXPECT_FALSE(json::isObjectOfStrings(*json::parse(R"([1])")));
    EXPECT_FALSE(json::isObjectOfStrings(*json::parse(R"("a")")));
}

TEST(Json, Utf8Validation) {
    EXPECT_TRUE(json::isValidUtf8("año \xF0\x9F\x98\x80 \xE2\x80\xA8"));
    EXPECT_FALSE(json::isValidUtf8("\xC3"));              // truncated
    EXPECT_FALSE(json::isValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(json::isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(json::isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(json::isValidUtf8("\xE9t\xE9"));         // Latin-1
}

// Lone UTF-16 surrogates held as WTF-8: read from \u escapes, written back as them; pairs and
// other text as before.
TEST(Json, LoneSurrogatesAreKeptAndWrittenBackAsEscapes) {
    struct Case {
        const char* json;  // as a page or the data file gives it
        const char* held;  // the string kept
        const char* back;  // as written again
    };
    for (const auto& c : {
             Case{R"(["a\uD83D"])", "a\xED\xA0\xBD", R"(["a\ud83d"])"},
             Case{R"(["\udc4db"])",
                  "\xED\xB1\x8D"
                  "b",
                  R"(["\udc4db"])"},
             Case{R"(["\ud83d\udc4d"])", "\xF0\x9F\x91\x8D", "[\"\xF0\x9F\x91\x8D\"]"},
             Case{R"(["\\ud83d"])", "\\ud83d", R"(["\\ud83d"])"},  // an escaped backslash
             Case{R"(["\uDC4D\uD83D"])", "\xED\xB1\x8D\xED\xA0\xBD", R"(["\udc4d\ud83d"])"},
             Case{"[\"\xED\x95\x9C\"]", "\xED\x95\x9C", "[\"\xED\x95\x9C\"]"},  // Hangul, not one
         }) {
        const auto v = json::parseKeepingSurrogates(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(v->as_array().at(0).as_string(), c.held) << c.json;
        EXPECT_EQ(json::compact(*v), c.back) << c.json;
        std::string appended;
        json::appendString(appended, c.held);
        EXPECT_EQ("[" + appended + "]", c.back) << c.json;
        EXPECT_TRUE(json::isValidUtf8(c.back)) << c.json;
    }
    // The page's other ops see U+FFFD, as before.
    EXPECT_EQ(json::parseFromPage(R"(["a\uD83D"])")->as_array().at(0).as_string(), "a\xEF\xBF\xBD");
    EXPECT_FALSE(
        json::parseKeepingSurrogates("[\"\xE9\\ud83d\"]"));  // other bytes that are no text
    EXPECT_TRUE(json::isValidWtf8("a\xED\xA0\xBD"));
    EXPECT_FALSE(json::isValidWtf8("\xC0\xAF"));
}

}  // namespace
}  // namespace velumo
