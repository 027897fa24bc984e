/*
 * Exercises the queues that work is posted to, in three forms: a manual one whose clock the test
 * moves, ThreadQueue with real threads, and the main queue, which runs items when GLib's default
 * main context is iterated. The tests with threads synchronise by promises, joins, postAndWait or
 * the main loop, not by sleeping. The last two cover answers that are brought to the main queue,
 * and InFlight, which cancels the requests it still holds when it is destroyed.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/base/ThreadQueue.h"
#include "tests/fakes/ManualExecutor.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;

TEST(ManualExecutor, RunsItemsInTimeOrderThenPostingOrder) {
    fakes::ManualExecutor ex;
    std::vector<int> order;
    ex.main().postAfter(400ms, [&] { order.push_back(3); });
    ex.main().post([&] { order.push_back(1); });
    ex.serial("velumo.datos").post([&] { order.push_back(2); });
    ex.main().postAfter(12h, [&] { order.push_back(4); });
    // Runs what is due now without moving the clock, so the items at 400 ms and 12 h stay. Items 1
    // and 2 are on different queues and still keep the order in which they were posted.
    ex.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // One millisecond short of the 400 ms item; the next step reaches its time exactly, and that
    // is enough to run it.
    ex.advance(399ms);
    EXPECT_EQ(order.size(), 2u);
    ex.advance(1ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    ex.advance(12h);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ManualExecutor, ClockShowsEachItemsDueTime) {
    fakes::ManualExecutor ex;
    const auto start = ex.clock().now();
    Duration seenAt{};
    ex.main().postAfter(2s, [&] { seenAt = ex.clock().now() - start; });
    // The clock must stop at each item's time on the way: the item sees 2 s, although this one
    // call moves the clock by 10 s.
    ex.advance(10s);
    EXPECT_EQ(seenAt, 2s);
    EXPECT_EQ(ex.clock().now() - start, 10s);
}

TEST(ManualExecutor, CancelledItemNeverRunsAndItemsCanPostMore) {
    fakes::ManualExecutor ex;
    int runs = 0;
    auto item = ex.main().postAfter(1s, [&] { ++runs; });
    item.cancel();
    // The inner item is posted while the queue is being run, and falls due at 1 s, within the same
    // advance. It adds 10 so that the total tells the two apart: 11 would mean that the cancelled
    // item ran too.
    ex.main().post([&] { ex.main().postAfter(1s, [&] { runs += 10; }); });
    ex.advance(5s);
    EXPECT_EQ(runs, 10);
    EXPECT_EQ(ex.pending(), 0u);
}

TEST(ManualExecutor, PostAndWaitRunsWhatTheQueueHasDueFirst) {
    fakes::ManualExecutor ex;
    std::vector<int> order;
    auto& q = ex.serial("velumo.datos");
    q.post([&] { order.push_back(1); });
    q.postAfter(1s, [&] { order.push_back(9); });
    // Runs the item already due, then its own, and returns without moving the clock, so the item
    // at 1 s is still pending.
    q.postAndWait([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ex.pending(), 1u);
}

TEST(ThreadQueue, SerialQueueRunsInOrderWithoutOverlap) {
    ThreadQueue q("test.serial", 1);
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        q.post([&, i] {
            // Each item adds one on entry and takes it off on leaving, so any value but 0 here
            // means that another item is still running.
            if (running.fetch_add(1) != 0) overlapped = true;
            {
                // Keeps the vector sound even if items did overlap, so that such a failure shows
                // in the flag and not as a corrupted vector.
                std::lock_guard lock(m);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    // On a queue with one thread this empty item runs after the 200 before it, so the results can
    // be read once it returns.
    q.postAndWait([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadQueue, CancelledBeforeStartNeverRuns) {
    ThreadQueue q("test.cancel", 1);
    std::atomic<int> runs{0};
    auto item = q.postAfter(50ms, [&] { ++runs; });
    item.cancel();
    q.postAfter(60ms, [] {});
    q.postAndWait([] {});
    // The wait above returns before the delayed items; wait for the later one explicitly.
    std::promise<void> later;
    // Posted later and with a longer delay than the cancelled item, so when it runs the other's
    // time has certainly passed.
    q.postAfter(70ms, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_EQ(runs, 0);
}

TEST(ThreadQueue, StoppingFinishesTheRunningItemAndDropsTheRest) {
    ThreadQueue q("test.stop", 1);
    std::promise<void> started, release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false}, pendingRan{false}, lateRan{false};
    q.post([&] {
        started.set_value();
        released.wait();
        finished = true;
    });
    q.postAfter(std::chrono::hours(1), [&] { pendingRan = true; });
    // Without this wait stop could come before the item had started, and the item would be dropped
    // like the rest.
    started.get_future().wait();
    // stop waits for the running item, which waits for release. Called on this thread it would
    // never return, as release is set only on the next line.
    std::thread stopper([&] { q.stop(); });
    release.set_value();
    stopper.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(pendingRan);
    q.post([&] { lateRan = true; });
    bool inline_ = false;
    q.postAndWait([&] { inline_ = true; });  // nothing else runs now: at once, here
    EXPECT_TRUE(inline_);
    EXPECT_FALSE(lateRan);
}

TEST(ThreadQueue, PoolRunsInParallel) {
    ThreadQueue pool("test.pool", 4);
    std::atomic<int> arrived{0};
    std::promise<void> all;
    // Four items that each wait for the others: only completes if they run at once.
    for (int i = 0; i < 4; ++i) {
        pool.post([&] {
            // The increment is atomic, so exactly one item sees 4; a second set_value would throw.
            if (++arrived == 4) all.set_value();
            while (arrived < 4) std::this_thread::yield();
        });
    }
    all.get_future().wait();
    EXPECT_EQ(arrived, 4);
}

TEST(MainQueue, RunsOnTheMainContextInPostingOrderFromAnyThread) {
    GlibExecutor ex;
    std::vector<int> order;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) ex.main().post([&order, i] { order.push_back(i); });
    });
    // All the items are posted before the loop starts, so none has run yet and the order seen is
    // purely that of posting.
    producer.join();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Posted last, so the loop ends only after the 100 items have run.
    ex.main().post([loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainQueue, PostAndWaitFromAWorkerRunsOnTheMainThread) {
    GlibExecutor ex;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ex.serial("velumo.datos").post([&] {
        // Blocks the worker until the main loop has run the item. The quit is posted after it, so
        // ranOn is set before the loop ends.
        ex.main().postAndWait([&] { ranOn = std::this_thread::get_id(); });
        ex.main().post([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_EQ(ranOn, mainThread);
}

TEST(AnswerOnMain, AnswersOnTheMainQueueFromAnyThreadAndNeverOnceCancelled) {
    GlibExecutor ex;
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::pair<std::thread::id, std::string>> answers;
    InFlight inFlight;
    const Request kept = inFlight.add(Request::start());
    const Request dropped = inFlight.add(Request::start());
    // The wrapper may be called on any thread: it only posts, and the function inside runs later
    // on the main queue. That is why answers needs no lock.
    auto keptAnswer = answerOnMain(
        ex.main(), kept, std::function<void(const std::string&)>([&](const std::string& text) {
            answers.emplace_back(std::this_thread::get_id(), text);
        }));
    auto droppedAnswer =
        answerOnMain(ex.main(), dropped, std::function<void(std::string)>([&](std::string text) {
                         answers.emplace_back(std::this_thread::get_id(), text);
                     }));
    std::thread([&] {
        std::string text = "uno";
        keptAnswer(text);  // the caller's string may be gone before the answer runs
        text = "otro";
        droppedAnswer("dos");
    }).join();
    dropped.cancel();  // after the answer was posted, before it ran
    // Runs what is ready without blocking, until an iteration finds nothing left to dispatch.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, mainThread);
    EXPECT_EQ(answers[0].second, "uno");
}

TEST(InFlight, CancelsWhatIsStillInFlightWhenItGoesAndForgetsWhatFinished) {
    fakes::ManualExecutor ex;
    int stopped = 0, answered = 0, ran = 0;
    Request open = Request::start();
    open.onCancel([&] { ++stopped; });
    // Declared outside the block so that it can still be called once the InFlight is gone.
    std::function<void()> answer;
    {
        InFlight inFlight;
        for (int i = 0; i < 100; ++i)
            inFlight.add(runThenAnswer(
                ex.background(Priority::utility), ex.main(), [] { return 2; },
                [&](int v) { answered += v; }));
        ex.runUntilIdle();
        // 100 answers of 2 each.
        EXPECT_EQ(answered, 200);
        EXPECT_EQ(inFlight.count(), 0u);  // finished work is not held
        inFlight.add(open);
        answer = answerOnMain(ex.main(), open, std::function<void()>([&] { ++answered; }));
        inFlight.add(ex.main().postAfter(std::chrono::seconds(1), [&] { ++ran; }));
        inFlight.add(runThenAnswer(
            ex.background(Priority::utility), ex.main(), [&] { ++ran; }, [&] { ++ran; }));
        // One request, one delayed item and one background run; wrapping open's answer does not
        // add a fourth.
        EXPECT_EQ(inFlight.count(), 3u);
    }
    // Leaving the block destroyed the InFlight, which cancelled all three. Cancelling its copy of
    // open reaches this one as well, and the handler ran once.
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(open.cancelled());
    answer();  // a service that answers late
    ex.advance(std::chrono::seconds(5));
    EXPECT_EQ(answered, 200);
    EXPECT_EQ(ran, 0);
    bool late = false;
    open.onCancel([&] { late = true; });  // already cancelled: runs at once
    EXPECT_TRUE(late);
}

}  // namespace
}  // namespace velumo
