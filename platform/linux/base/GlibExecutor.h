#pragma once
// The program's executor: the main queue is the default GLib main context, serial queues and the
// background pools are worker threads.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Executor.h"
#include "platform/linux/base/ThreadQueue.h"

namespace velumo {

// Runs items on the thread that iterates the default GLib main context, in posting order.
class MainQueue final : public Queue {
  public:
    MainQueue();
    ~MainQueue() override;
    WorkItem postAfter(Duration delay, Task task) override;
    void postAndWait(Task task) override;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

class SystemClock final : public Clock {
  public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

class GlibExecutor final : public Executor {
  public:
    GlibExecutor();
    Queue& main() override { return main_; }
    Queue& serial(std::string_view label) override;
    Queue& background(Priority priority) override;
    const Clock& clock() const override { return clock_; }
    bool onMainQueue() const override { return std::this_thread::get_id() == mainThread_; }
    // Stops every worker queue: pending items are dropped, running ones finish. For the end of
    // the process, before the services those items may use go away.
    void stopWorkers();

  private:
    const std::thread::id mainThread_ = std::this_thread::get_id();  // the one that made it
    SystemClock clock_;
    MainQueue main_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<ThreadQueue>, std::less<>> serial_;
    ThreadQueue userInitiated_;
    ThreadQueue utility_;
};

}  // namespace velumo
