/*
 * Worker threads share one map of items sorted by due time, guarded by mutex_. postAfter() adds an
 * item and wakes a worker, which takes the first one due and runs it unlocked; stop() empties the
 * map and joins the workers, so it must not be called from one of them.
 */
#include "platform/linux/base/ThreadQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>

namespace velumo {

ThreadQueue::ThreadQueue(std::string label, unsigned threads, int nice) : label_(std::move(label)) {
    // Zero threads still gives one. Workers start at once, which is why threads_ is declared after
    // the members they use.
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        threads_.emplace_back([this, nice] { work(nice); });
}

ThreadQueue::~ThreadQueue() {
    stop();
}

void ThreadQueue::stop() {
    std::map<std::pair<SteadyTime, uint64_t>, WorkItem> dropped;  // destroyed outside the lock
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(items_);
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

WorkItem ThreadQueue::postAfter(Duration delay, Task task) {
    WorkItem item(std::move(task));
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return item;
        // The sequence number separates equal due times: of two items due together, number 7 runs
        // before number 8.
        items_.emplace(std::pair{std::chrono::steady_clock::now() + delay, sequence_++}, item);
    }
    wake_.notify_one();
    return item;
}

void ThreadQueue::postAndWait(Task task) {
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            // Released first, so that the task can itself post here without deadlock.
            lock.unlock();
            task();
            return;
        }
    }
    std::promise<void> done;
    // Capturing by reference works because this function waits for the task. On a serial queue its
    // own worker must not call this, or it would wait for itself.
    post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void ThreadQueue::work(int nice) {
    // Linux allows 15 characters plus the terminator and rejects longer names: "velumo-background"
    // becomes "velumo-backgrou".
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    if (nice != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (items_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = items_.begin();
        // A copy: the wait releases the lock, and the item may be run or cleared meanwhile.
        const SteadyTime due = first->first.first;
        if (due > std::chrono::steady_clock::now()) {
            // An earlier item posted meanwhile also wakes this; the loop then looks at the first
            // item afresh.
            wake_.wait_until(lock, due);
            continue;
        }
        WorkItem item = std::move(first->second);
        items_.erase(first);
        lock.unlock();
        item.run();
        lock.lock();
    }
}

}  // namespace velumo
