/*
 * Checks that counting and cutting text go by user-perceived characters, so that code points which
 * join into one cluster count once and are not separated.
 */
#include "core/Graphemes.h"

#include <gtest/gtest.h>

namespace velumo {
namespace {

TEST(Graphemes, CountsUserPerceivedCharacters) {
    EXPECT_EQ(graphemes::count(""), 0u);
    EXPECT_EQ(graphemes::count("año"), 3u);
    EXPECT_EQ(graphemes::count("n\xCC\x83"), 1u);                         // n + combining tilde
    EXPECT_EQ(graphemes::count("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up, skin tone
    EXPECT_EQ(graphemes::count("\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8"), 1u);  // flag of Spain
    EXPECT_EQ(graphemes::count("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"),
              1u);  // ZWJ sequence
    EXPECT_EQ(graphemes::count("\r\n"), 1u);
}

TEST(Graphemes, PrefixNeverSplitsACluster) {
    // Eight bytes in two code points, yet one cluster: a cut at 2 must keep 16 bytes, and a limit
    // beyond the five clusters gives the whole text.
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    std::string text;
    for (int i = 0; i < 5; ++i) text += thumbs;
    EXPECT_EQ(graphemes::prefix(text, 2), thumbs + thumbs);
    EXPECT_EQ(graphemes::prefix(text, 5), text);
    EXPECT_EQ(graphemes::prefix(text, 50), text);
    EXPECT_EQ(graphemes::prefix(text, 0), "");
    EXPECT_EQ(graphemes::prefix("abc", 2), "ab");
}

}  // namespace
}  // namespace velumo
