/*
 * Runs posted tasks on the calling thread, under a clock that moves only as tasks come due or a
 * test advances it. The queues share one list ordered by due time, then by order of posting.
 * runNext() takes the first entry that fits, and the other ways of running tasks loop over it.
 */
#include "tests/fakes/ManualExecutor.h"

#include <utility>

namespace velumo::fakes {

WorkItem ManualQueue::postAfter(Duration delay, Task task) {
    return owner_.add(this, delay, std::move(task));
}

void ManualQueue::postAndWait(Task task) {
    // Whatever this queue has due now runs first, as a real serial queue would.
    while (owner_.runNext(owner_.clock_.now(), this)) {
    }
    owner_.ranOn_.push_back(label_);
    // The outer queue is put back afterwards, so a task may wait on another queue from within its
    // own.
    const auto* outer = std::exchange(owner_.running_, this);
    task();
    owner_.running_ = outer;
}

ManualExecutor::ManualExecutor()
    : main_(std::make_unique<ManualQueue>(*this, "main")),
      userInitiated_(std::make_unique<ManualQueue>(*this, "background.userInitiated")),
      utility_(std::make_unique<ManualQueue>(*this, "background.utility")) {}

Queue& ManualExecutor::serial(std::string_view label) {
    auto it = serial_.find(label);
    if (it == serial_.end())
        it = serial_
                 .emplace(std::string(label),
                          std::make_unique<ManualQueue>(*this, std::string(label)))
                 .first;
    return *it->second;
}

Queue& ManualExecutor::background(Priority priority) {
    return priority == Priority::utility ? *utility_ : *userInitiated_;
}

WorkItem ManualExecutor::add(ManualQueue* queue, Duration delay, Task task) {
    WorkItem item(std::move(task));
    // A negative delay counts as zero, and the sequence number keeps tasks with equal due times in
    // posting order.
    items_.emplace(std::pair{clock_.now() + std::max(delay, Duration::zero()), sequence_++},
                   Entry{queue, item});
    return item;
}

bool ManualExecutor::runNext(SteadyTime limit, const ManualQueue* only) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        // Entries are sorted by time, so the first one past the limit ends the search.
        if (it->first.first > limit) return false;
        if (only && it->second.queue != only) continue;
        Entry entry = std::move(it->second);
        const SteadyTime due = it->first.first;
        // Erased before the task runs, since the task may itself add or run entries.
        items_.erase(it);
        // True means an entry was taken out, not that a task ran; a settled one moves no clock and
        // leaves no trace in `ranOn_`.
        if (entry.item.settled()) return true;
        clock_.advanceTo(due);
        ranOn_.push_back(entry.queue->label());
        const auto* outer = std::exchange(running_, entry.queue);
        entry.item.run();
        running_ = outer;
        return true;
    }
    return false;
}

// Delayed tasks stay queued, and a task that keeps reposting itself without delay would never let
// this end.
void ManualExecutor::runUntilIdle() {
    while (runNext(clock_.now())) {
    }
}

void ManualExecutor::advance(Duration d) {
    const SteadyTime target = clock_.now() + d;
    // Advancing by 10 with a task due at 3 that posts another with delay 4 runs them at 3 and 7,
    // then leaves the clock at 10.
    while (runNext(target)) {
    }
    clock_.advanceTo(target);
}

size_t ManualExecutor::pending() const {
    size_t n = 0;
    for (const auto& [key, entry] : items_)
        if (!entry.item.settled()) ++n;
    return n;
}

}  // namespace velumo::fakes
