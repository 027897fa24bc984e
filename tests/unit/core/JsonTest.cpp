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

}  // namespace
}  // namespace velumo
