#pragma once
// Queues and work items. The main queue is the GLib main loop of the main thread; serial queues
// run one item at a time in order; the background pool runs items in parallel at two priorities.
// Every queue may be posted to from any thread. Tests drive a manual executor on a virtual clock.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velumo {

using Task = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

namespace detail {
// What a handle to work in flight shares with that work: whether it was cancelled, and what stops
// it then.
struct Cancellation {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::function<void()>> stops;  // under `mutex`; run once, by the first cancel()

    void cancel() {
        if (cancelled.exchange(true)) return;
        std::vector<std::function<void()>> s;
        {
            std::lock_guard lock(mutex);
            s.swap(stops);
        }
        for (auto& stop : s) stop();
    }
};
}  // namespace detail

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
    friend class InFlight;
    struct State : detail::Cancellation {
        explicit State(Task t) : task(std::move(t)) {}
        Task task;
    };
    std::shared_ptr<State> state_;
};

// A request to a service, from the call until its answer is delivered. The caller cancels it
// when it no longer wants the answer (at the latest when it goes away, through InFlight): the
// answer is then dropped, and the service stops the work where it can. A default-made request
// stands for one that is over.
class Request {
  public:
    Request() = default;
    static Request start() { return Request(std::make_shared<detail::Cancellation>()); }

    void cancel() const {
        if (state_) state_->cancel();
    }
    // Any thread: a service polls this between steps of its work.
    bool cancelled() const { return state_ && state_->cancelled; }
    // `stop` runs once when the request is cancelled, on the cancelling thread (at once when it
    // already is): for a service whose work blocks and must be woken, or that made requests of
    // its own for this one.
    void onCancel(std::function<void()> stop) const {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->cancelled) {
                state_->stops.push_back(std::move(stop));
                return;
            }
        }
        stop();
    }
    // `step`, a request made on this one's behalf, is cancelled with it.
    const Request& cancelsAlso(const Request& step) const {
        onCancel([step] { step.cancel(); });
        return step;
    }
    const WorkItem& cancelsAlso(const WorkItem& step) const {
        onCancel([step] { step.cancel(); });
        return step;
    }

  private:
    friend class InFlight;
    explicit Request(std::shared_ptr<detail::Cancellation> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::Cancellation> state_;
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

// What one owner (a subsystem, a platform service) has started and not seen finish: requests to
// services and posted work items. Declare it as the owner's last member, so that it goes first:
// it cancels everything still in flight, and no answer or item reaches the owner after that.
// Main thread, like the owner.
class InFlight {
  public:
    InFlight() = default;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() { cancelAll(); }

    // Keeps a weak hold on the request or item: what has finished is let go by its service or
    // queue, and is forgotten here.
    const Request& add(const Request& request) {
        keep(request.state_);
        return request;
    }
    const WorkItem& add(const WorkItem& item) {
        keep(item.state_);
        return item;
    }
    void cancelAll() {
        for (auto& weak : std::exchange(held_, {}))
            if (auto s = weak.lock()) s->cancel();
    }
    // What is still held, for tests.
    size_t count() {
        prune();
        return held_.size();
    }

  private:
    void keep(std::shared_ptr<detail::Cancellation> state) {
        if (!state) return;
        if (held_.size() >= 2 * pruned_) prune();
        held_.push_back(std::move(state));
    }
    void prune() {
        std::erase_if(held_, [](const auto& weak) { return weak.expired(); });
        pruned_ = std::max<size_t>(held_.size(), 8);
    }
    std::vector<std::weak_ptr<detail::Cancellation>> held_;
    size_t pruned_ = 8;
};

// The one way an answer reaches its caller: `done` wrapped so that a call on any thread runs it
// on the main queue, and not at all once `request` has been cancelled by then. Every
// asynchronous service answers through it.
template <class... Args>
std::function<void(Args...)> answerOnMain(Queue& main, Request request,
                                          std::function<void(Args...)> done) {
    auto shared = std::make_shared<std::function<void(Args...)>>(std::move(done));
    return [&main, request = std::move(request), shared](Args... args) {
        main.post(
            [request, shared,
             values = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() mutable {
                if (!request.cancelled()) std::apply(*shared, std::move(values));
            });
    };
}

// Runs `work` on `queue`, then `done` with its result on the main queue; neither runs once the
// request returned is cancelled (`work` if it has not begun). A `work` that takes a
// `const Request&` is handed that request, to pass on to a service that can stop early.
template <class Work, class Done>
Request runThenAnswer(Queue& queue, Queue& main, Work work, Done done) {
    constexpr bool takesRequest = std::is_invocable_v<Work&, const Request&>;
    using Result = std::conditional_t<takesRequest, std::invoke_result<Work&, const Request&>,
                                      std::invoke_result<Work&>>::type;
    Request request = Request::start();
    const auto run = [request](Work& w) -> Result {
        if constexpr (takesRequest)
            return w(request);
        else
            return w();
    };
    if constexpr (std::is_void_v<Result>) {
        auto answer = answerOnMain(main, request, std::function<void()>(std::move(done)));
        queue.post([request, work = std::move(work), answer, run]() mutable {
            if (request.cancelled()) return;
            run(work);
            answer();
        });
    } else {
        auto answer = answerOnMain(main, request, std::function<void(Result)>(std::move(done)));
        queue.post([request, work = std::move(work), answer, run]() mutable {
            if (!request.cancelled()) answer(run(work));
        });
    }
    return request;
}

// At the start of main-thread-only methods; checked in debug builds.
#define VELUMO_ASSERT_MAIN(executor) \
    assert((executor).onMainQueue() && "called off the main thread")

}  // namespace velumo
