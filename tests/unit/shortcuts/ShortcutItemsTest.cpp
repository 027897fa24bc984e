/*
 * Checks that texts and notes queue up until the page is ready, then go out through the push
 * channel once each, and that later items skip the wait.
 */
#include "shortcuts/ShortcutItems.h"

#include <gtest/gtest.h>

#include "tests/support/OpFixture.h"

namespace velumo {
namespace {

namespace bj = boost::json;

class ShortcutItemsTest : public testing::OpFixture {
  protected:
    bool ready = false;
    // Readiness is asked through a callback, so a test opens the gate by setting `ready`.
    ShortcutItems items{{.push = channel, .pageReady = [this] { return ready; }}};
};

TEST_F(ShortcutItemsTest, ItemsWaitForThePageThenTextsComeBeforeNotesOnceEach) {
    items.addText("uno");
    const std::string id = items.addNote("Compra", "");
    items.addText("dos");
    items.addText("");
    EXPECT_TRUE(pushes().empty());
    // The empty text counts too.
    EXPECT_EQ(items.pending(), 4u);
    EXPECT_EQ(id.size(), 36u);
    // An id has the length of a hyphenated UUID, with no lowercase hex digits.
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);

    ready = true;
    items.deliver();
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{{{"siri", "uno"}},
                                       {{"siri", "dos"}},
                                       {{"siri", ""}},
                                       {{"siriNote", {{"title", "Compra"}, {"body", ""}}}}}));
    items.deliver();
    EXPECT_TRUE(pushes().empty());

    // Once the page is ready, an item goes at once.
    items.addText("tres\n🍞");
    EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"siri", "tres\n🍞"}}}));
    // Equal notes still get different ids.
    EXPECT_NE(items.addNote("A", "B"), items.addNote("A", "B"));
}

}  // namespace
}  // namespace velumo
