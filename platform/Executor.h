#pragma once
// Queues and work items. The main queue is the GLib main loop of the main thread; serial queues
// run one item at a time in order; the background pool runs items in parallel at two priorities.
// Every queue may be posted to from any thread. Tests drive a manual executor on a virtual clock.

#include <atomic>
#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace velumo {

using Task = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A handle to one posted task. Cancelling before the task starts means it never runs; a task
// that is already running finishes.
class WorkItem {
  public:
    WorkItem() = default;
    explicit WorkItem(Task task) : state_(std::make_shared<State>(std::move(task))) {}

    void cancel() const {
        if (state_) state_->cancelled = true;
    }
    // True once cancelled or started: the task will not run (again).
    bool settled() const { return state_ && state_->cancelled; }
    bool valid() const { return state_ != nullptr; }

    // Called by the queue that owns the item: runs the task unless cancelled.
    void run() const {
        if (state_ && !state_->cancelled.exchange(true)) state_->task();
    }

  private:
    struct State {
        explicit State(Task t) : task(std::move(t)) {}
        Task task;
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<State> state_;
};

class Queue {
  public:
    virtual ~Queue() = default;
    WorkItem post(Task task) { return postAfter(Duration::zero(), std::move(task)); }
    virtual WorkItem postAfter(Duration delay, Task task) = 0;
    // Runs `task` on this queue after everything posted before it and blocks until it is done.
    // Must not be called from this queue itself.
    virtual void postAndWait(Task task) = 0;
};

enum class Priority { userInitiated, utility };

class Clock {
  public:
    virtual ~Clock() = default;
    virtual SteadyTime now() const = 0;
    virtual WallTime wallNow() const = 0;
};

class Executor {
  public:
    virtual ~Executor() = default;
    virtual Queue& main() = 0;
    // The serial queue with that label, created on first use ("velumo.datos", "velumo.mail").
    virtual Queue& serial(std::string_view label) = 0;
    virtual Queue& background(Priority priority) = 0;
    virtual const Clock& clock() const = 0;
    // True on the main thread (for the manual executor: outside any item of another queue).
    virtual bool onMainQueue() const = 0;
};

// At the start of main-thread-only methods; checked in debug builds.
#define VELUMO_ASSERT_MAIN(executor) \
    assert((executor).onMainQueue() && "called off the main thread")

}  // namespace velumo
