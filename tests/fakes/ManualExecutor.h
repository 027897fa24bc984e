#pragma once
// A deterministic executor for unit tests: every queue runs on the test's thread, and time moves
// only when the test advances the virtual clock.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Executor.h"

namespace velumo::fakes {

class VirtualClock final : public Clock {
  public:
    SteadyTime now() const override { return steady_; }
    WallTime wallNow() const override { return wall_; }
    void setWall(WallTime t) { wall_ = t; }
    void advanceTo(SteadyTime t) {
        if (t <= steady_) return;
        wall_ += std::chrono::duration_cast<WallTime::duration>(t - steady_);
        steady_ = t;
    }

  private:
    SteadyTime steady_{};
    WallTime wall_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{10}};
};

class ManualExecutor;

class ManualQueue final : public Queue {
  public:
    ManualQueue(ManualExecutor& owner, std::string label)
        : owner_(owner), label_(std::move(label)) {}
    WorkItem postAfter(Duration delay, Task task) override;
    void postAndWait(Task task) override;
    const std::string& label() const { return label_; }

  private:
    ManualExecutor& owner_;
    std::string label_;
};

class ManualExecutor final : public Executor {
  public:
    ManualExecutor();
    Queue& main() override { return *main_; }
    Queue& serial(std::string_view label) override;
    Queue& background(Priority priority) override;
    const Clock& clock() const override { return clock_; }
    bool onMainQueue() const override { return running_ == nullptr || running_ == main_.get(); }
    VirtualClock& virtualClock() { return clock_; }

    // Runs everything due now, including what those items post for now.
    void runUntilIdle();
    // Moves the clock forward by `d`, running each item at its due time, in time order.
    void advance(Duration d);
    // Items posted and neither run nor cancelled.
    size_t pending() const;
    // Label of the queue each item ran on, in order of running.
    const std::vector<std::string>& ranOn() const { return ranOn_; }

  private:
    friend class ManualQueue;
    struct Entry {
        ManualQueue* queue;
        WorkItem item;
    };
    WorkItem add(ManualQueue* queue, Duration delay, Task task);
    bool runNext(SteadyTime limit, const ManualQueue* only = nullptr);

    VirtualClock clock_;
    uint64_t sequence_ = 0;
    std::map<std::pair<SteadyTime, uint64_t>, Entry> items_;
    std::unique_ptr<ManualQueue> main_;
    std::map<std::string, std::unique_ptr<ManualQueue>, std::less<>> serial_;
    std::unique_ptr<ManualQueue> userInitiated_;
    std::unique_ptr<ManualQueue> utility_;
    std::vector<std::string> ranOn_;
    const ManualQueue* running_ = nullptr;  // the queue whose item runs now
};

}  // namespace velumo::fakes
