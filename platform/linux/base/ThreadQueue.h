#pragma once
// A queue served by its own worker threads: one thread makes a serial queue, several a pool.
// Items run in order of due time, then of posting. Pending items are dropped when it stops (at
// the latest at destruction); what is posted after that never runs.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Executor.h"

namespace velumo {

class ThreadQueue final : public Queue {
  public:
    // `nice` > 0 lowers the threads' scheduling priority (utility work).
    ThreadQueue(std::string label, unsigned threads, int nice = 0);
    ~ThreadQueue() override;

    WorkItem postAfter(Duration delay, Task task) override;
    // After stop(), runs `task` on the calling thread: nothing else runs then.
    void postAndWait(Task task) override;
    // Drops what is pending and waits for the items that are running. Idempotent.
    void stop();

  private:
    void work(int nice);

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Keyed by (due time, posting sequence).
    std::map<std::pair<SteadyTime, uint64_t>, WorkItem> items_;
    uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velumo
