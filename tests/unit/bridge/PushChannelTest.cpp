/*
 * Checks that pushed objects become script calls on the right web view, run later on the main
 * queue. A push only queues work; the manual executor runs it when told, and the view is then
 * found through the function given to the channel. Text that cannot be encoded, or a page without
 * a view, results in no script.
 */
#include "bridge/PushChannel.h"

#include <gtest/gtest.h>

#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"

namespace velumo {
namespace {

namespace bj = boost::json;

TEST(PushChannel, EvaluatesOnTheMainQueueInCallOrder) {
    fakes::ManualExecutor ex;
    fakes::FakeWebView main({}), mini({});
    PushChannel channel(ex.main(),
                        [&](Page p) -> WebView* { return p == Page::mini ? &mini : &main; });
    channel.push({{"a", 1}});
    channel.push({{"b", "x"}}, Page::mini);
    channel.push({{"c", bj::array{true, nullptr}}});
    EXPECT_TRUE(main.scripts.empty());  // never synchronously
    ex.runUntilIdle();
    // The first and third pushes name no page and so reach the main view, in the order pushed.
    EXPECT_EQ(main.scripts,
              (std::vector<std::string>{R"(window.velumoNative({"a":1}))",
                                        R"(window.velumoNative({"c":[true,null]}))"}));
    EXPECT_EQ(mini.scripts, (std::vector<std::string>{R"(window.velumoNative({"b":"x"}))"}));
}

TEST(PushChannel, EscapesStringsAndDropsWhatIsNotUtf8) {
    EXPECT_EQ(PushChannel::script({{"t", "a\"b\\c\nd</script>"}}),
              R"(window.velumoNative({"t":"a\"b\\c\nd</script>"}))");
    // E9 is é in Latin-1 but is not valid UTF-8 here, so no script is produced.
    EXPECT_FALSE(PushChannel::script({{"t", "\xE9t\xE9"}}));

    fakes::ManualExecutor ex;
    fakes::FakeWebView main({});
    PushChannel channel(ex.main(), [&](Page) -> WebView* { return &main; });
    channel.push({{"t", "\xff"}});
    ex.runUntilIdle();
    EXPECT_TRUE(main.scripts.empty());
}

TEST(PushChannel, MissingViewGetsNothing) {
    fakes::ManualExecutor ex;
    PushChannel channel(ex.main(), [](Page) -> WebView* { return nullptr; });
    channel.push({{"a", 1}}, Page::mini);
    ex.runUntilIdle();
    EXPECT_EQ(ex.pending(), 0u);
}

}  // namespace
}  // namespace velumo
