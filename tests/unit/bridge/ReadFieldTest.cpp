/*
 * Pins down which JSON values a typed field read accepts. Each test parses one object and reads
 * its keys as a given type, expecting either the value or an empty result. A missing key and a
 * value of the wrong type look the same to the caller, and a fallback argument replaces the empty
 * result.
 */
#include "bridge/ReadField.h"

#include <gtest/gtest.h>

#include "core/Json.h"

namespace velumo {
namespace {

namespace bj = boost::json;

bj::object body(const char* json) {
    return json::parse(json)->as_object();
}

TEST(ReadField, StringOnlyAcceptsStrings) {
    const auto b = body(R"({"s":"x","n":1,"z":null,"o":{}})");
    EXPECT_EQ(readField<std::string>(b, "s"), "x");
    EXPECT_FALSE(readField<std::string>(b, "n"));
    EXPECT_FALSE(readField<std::string>(b, "z"));
    EXPECT_FALSE(readField<std::string>(b, "o"));
    EXPECT_FALSE(readField<std::string>(b, "missing"));
    // The fallback also covers a key that is present but holds the wrong type, here a number.
    EXPECT_EQ(readField<std::string>(b, "n", "velumo.txt"), "velumo.txt");
}

TEST(ReadField, BooleanAlsoTakesTheNumbersOneAndZero) {
    const auto b =
        body(R"({"t":true,"f":false,"one":1,"zero":0,"oneF":1.0,"two":2,"half":0.5,"s":"true"})");
    EXPECT_EQ(readField<bool>(b, "t"), true);
    EXPECT_EQ(readField<bool>(b, "f"), false);
    EXPECT_EQ(readField<bool>(b, "one"), true);
    EXPECT_EQ(readField<bool>(b, "zero"), false);
    // A number is compared by value, so 1.0 counts as true although it is parsed as a double.
    EXPECT_EQ(readField<bool>(b, "oneF"), true);
    EXPECT_FALSE(readField<bool>(b, "two"));
    EXPECT_FALSE(readField<bool>(b, "half"));
    EXPECT_FALSE(readField<bool>(b, "s"));
}

TEST(ReadField, IntegerTakesWholeNumbersOnly) {
    // The parser yields doubles for 3.0 and 1e3, which are still whole and so accepted. The last
    // value is 2^64-1, above the int64_t maximum of 2^63-1, and must be refused instead of
    // wrapping to -1.
    const auto b = body(
        R"({"i":40,"d":3.0,"e":1e3,"neg":-7,"frac":12.5,"s":"4","huge":1e300,"u":18446744073709551615})");
    EXPECT_EQ(readField<int64_t>(b, "i"), 40);
    EXPECT_EQ(readField<int64_t>(b, "d"), 3);
    EXPECT_EQ(readField<int64_t>(b, "e"), 1000);
    EXPECT_EQ(readField<int64_t>(b, "neg"), -7);
    EXPECT_FALSE(readField<int64_t>(b, "frac"));
    EXPECT_EQ(readField<int64_t>(b, "frac", 40), 40);  // mailList n=12.5 reads 40
    EXPECT_FALSE(readField<int64_t>(b, "s"));
    EXPECT_FALSE(readField<int64_t>(b, "huge"));
    EXPECT_FALSE(readField<int64_t>(b, "u"));
}

TEST(ReadField, NumberTakesAnyNumberAsDouble) {
    const auto b = body(R"({"i":500,"d":1.5,"s":"500","b":true})");
    EXPECT_EQ(readField<double>(b, "i"), 500.0);
    EXPECT_EQ(readField<double>(b, "d"), 1.5);
    EXPECT_FALSE(readField<double>(b, "s"));
    // The leniency goes one way: a boolean read takes 1 and 0, but a number read does not take
    // true.
    EXPECT_FALSE(readField<double>(b, "b"));
}

TEST(ReadField, CompositeTypesCheckEveryElement) {
    const auto b = body(
        R"({"os":{"a":"1"},"om":{"a":1},"ao":[{},{"x":1}],"am":[{},2],"as":["a","b"],"asm":["a",1],"empty":[]})");
    EXPECT_TRUE(readField<bj::object>(b, "om"));
    EXPECT_FALSE(readField<bj::object>(b, "ao"));
    EXPECT_TRUE(readField<ObjectOfStrings>(b, "os"));
    EXPECT_FALSE(readField<ObjectOfStrings>(b, "om"));
    EXPECT_EQ(readField<ArrayOfObjects>(b, "ao")->value.size(), 2u);
    // One element of the wrong kind spoils the whole array; the good ones are not returned on
    // their own.
    EXPECT_FALSE(readField<ArrayOfObjects>(b, "am"));
    EXPECT_EQ(readField<ArrayOfStrings>(b, "as"), (ArrayOfStrings{"a", "b"}));
    EXPECT_FALSE(readField<ArrayOfStrings>(b, "asm"));
    // With no elements to contradict it, an empty array satisfies both array types.
    EXPECT_TRUE(readField<ArrayOfStrings>(b, "empty"));
    EXPECT_TRUE(readField<ArrayOfObjects>(b, "empty"));
}

}  // namespace
}  // namespace velumo
