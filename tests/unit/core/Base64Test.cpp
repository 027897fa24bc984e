/*
 * Checks that encoding pads to a multiple of four and that strict decoding undoes it, while
 * refusing stray characters, missing or misplaced padding and joined texts.
 */
#include "core/Base64.h"

#include <gtest/gtest.h>

#include <vector>

namespace velumo {
namespace {

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
    // Lengths 0 to 6 cover all three remainders modulo 3; the last entry gives its length because
    // it starts with a NUL.
    for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba",
                                                         "foobar", std::string("\0\xff\x10", 3)}) {
        const auto text = base64::encode(s);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64::decodeStrict(text), s) << text;
    }
    EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
}

TEST(Base64, StrictDecodingRefusesAnythingOutsideTheAlphabet) {
    for (const char* bad : {"Zm9v\nYmFy", "Zm9vYmFy\n", "Zm9 vYmFy", "Zm9", "Zm=v",
                            "Z===", "====", "Zm9-", "Zm9_", "Zm8=Zm8="}) {
        EXPECT_FALSE(base64::decodeStrict(bad)) << bad;
    }
}

}  // namespace
}  // namespace velumo
