/*
 * Drives a HeapTrim on a clock moved by hand and counts how often its callback runs. Noted work
 * adds up until it reaches kThreshold; a trim then comes after kQuiet without more work, or by
 * kLatest when the work does not stop. The order of noted() and advance() is the scenario itself,
 * so moving one of them changes what is tested.
 */
#include <gtest/gtest.h>

#include "platform/linux/base/HeapTrim.h"
#include "tests/fakes/ManualExecutor.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kQuiet = HeapTrim::kQuiet;

struct HeapTrimTest : ::testing::Test {
    fakes::ManualExecutor ex;
    int trims = 0;
    // Declared last: its callback counts into trims and it works on ex, and members are destroyed
    // in reverse order, so both outlive it.
    HeapTrim trim{ex, [this] { ++trims; }};
};

TEST_F(HeapTrimTest, LittleWorkNeverTrims) {
    trim.noted(HeapTrim::kThreshold - 1);
    ex.advance(1h);
    EXPECT_EQ(trims, 0);
    EXPECT_EQ(ex.pending(), 0u);
}

TEST_F(HeapTrimTest, TrimsOnceTheWorkHasBeenQuiet) {
    trim.noted(HeapTrim::kThreshold / 2);
    trim.noted(HeapTrim::kThreshold / 2);
    ex.advance(kQuiet / 2);
    trim.noted(1000);  // more work: the wait starts again
    ex.advance(kQuiet - 1ms);
    EXPECT_EQ(trims, 0);
    EXPECT_TRUE(trim.busy());
    ex.advance(1ms);
    EXPECT_EQ(trims, 1);
    EXPECT_EQ(trim.trims(), 1u);
    EXPECT_FALSE(trim.busy());
    EXPECT_EQ(ex.ranOn(), (std::vector<std::string>{"main", "main", "background.utility", "main"}));
    ex.advance(1h);
    EXPECT_EQ(trims, 1);
}

TEST_F(HeapTrimTest, SteadyWorkIsTrimmedAtTheLatestAfterItCrossed) {
    trim.noted(HeapTrim::kThreshold);
    const auto step = kQuiet / 4;
    // Steps of a quarter of kQuiet leave no quiet gap, and the loop stops short of kLatest, so the
    // trim after it comes from the upper limit.
    for (auto t = step; t < HeapTrim::kLatest; t += step) {
        ex.advance(step);
        trim.noted(4096);
    }
    EXPECT_EQ(trims, 0);
    ex.advance(step);
    EXPECT_EQ(trims, 1);
}

// A trim made in the middle of steady work is followed by one more once the work is quiet, for
// what the end of that work leaves, however little of it there was; and then by no other.
TEST_F(HeapTrimTest, SteadyWorkIsTrimmedAgainOnceItIsQuiet) {
    trim.noted(HeapTrim::kThreshold);
    const auto step = kQuiet / 4;
    // With <= the last pass reaches kLatest, sees the trim, and then notes 4096 more, which keeps
    // it busy.
    for (auto t = step; t <= HeapTrim::kLatest; t += step) {
        ex.advance(step);
        trim.noted(4096);
    }
    ASSERT_EQ(trims, 1);
    EXPECT_TRUE(trim.busy());
    ex.advance(kQuiet);
    EXPECT_EQ(trims, 2);
    EXPECT_FALSE(trim.busy());
    trim.noted(4096);
    ex.advance(1h);
    EXPECT_EQ(trims, 2);
}

TEST_F(HeapTrimTest, TheCountStartsAgainAfterATrim) {
    trim.noted(HeapTrim::kThreshold);
    ex.advance(HeapTrim::kQuiet);
    ASSERT_EQ(trims, 1);
    trim.noted(HeapTrim::kThreshold - 1);
    ex.advance(1h);
    EXPECT_EQ(trims, 1);
    // Completes the kThreshold - 1 noted an hour earlier: a count below the threshold does not
    // lapse with time.
    trim.noted(1);
    ex.advance(HeapTrim::kQuiet);
    EXPECT_EQ(trims, 2);
}

TEST_F(HeapTrimTest, NothingRunsOnceItIsGone) {
    fakes::ManualExecutor local;
    int count = 0;
    {
        HeapTrim gone(local, [&] { ++count; });
        gone.noted(HeapTrim::kThreshold);
    }
    local.advance(1h);
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace velumo
