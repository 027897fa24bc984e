/*
 * Carries the program's queues over to GLib and to worker threads. Immediate items for the main
 * queue collect in a locked deque that a single GLib source empties, while each delayed item has a
 * timeout source of its own. Serial queues are made at the first request for their label and kept
 * as long as the executor.
 */
#include "platform/linux/base/GlibExecutor.h"

#include <glib.h>

#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "platform/linux/base/TsanAnnotations.h"

namespace velumo {

// Shared with the GLib sources, which may outlive the queue by a moment at shutdown.
struct MainQueue::Shared {
    std::mutex mutex;
    std::deque<WorkItem> ready;
    // True from the post that attaches a drain source until drain() finds nothing left, so at most
    // one such source is active. Guarded by the mutex, like the other fields.
    bool scheduled = false;
    bool closed = false;

    // Runs the items that are ready now; items posted meanwhile wait for the next turn of the
    // loop, so that a busy producer cannot starve the other sources.
    static gboolean drain(gpointer data) {
        VELUMO_HANDOFF_ACQUIRE(data);
        auto& s = **static_cast<std::shared_ptr<Shared>*>(data);
        std::deque<WorkItem> batch;
        {
            std::lock_guard lock(s.mutex);
            if (s.closed) return G_SOURCE_REMOVE;
            batch.swap(s.ready);
        }
        // Run without the lock, since an item may post to this same queue and the mutex is not
        // recursive.
        for (auto& item : batch) item.run();
        std::lock_guard lock(s.mutex);
        // If A and B run and A posts C, no new source is attached, as scheduled is still true; C
        // stays in ready and this one continues for it.
        if (!s.ready.empty() && !s.closed) return G_SOURCE_CONTINUE;
        // Cleared under the same lock as the test above: a post slipping in between would see
        // true, attach nothing and leave its item stranded.
        s.scheduled = false;
        return G_SOURCE_REMOVE;
    }
};

namespace {

void deleteShared(gpointer data) {
    VELUMO_HANDOFF_ACQUIRE(data);
    delete static_cast<std::shared_ptr<MainQueue::Shared>*>(data);
}

struct Delayed {
    // Weak, so that a long delay does not keep the queue's state alive.
    std::weak_ptr<void> alive;
    WorkItem item;
};

}  // namespace

MainQueue::MainQueue() : shared_(std::make_shared<Shared>()) {}

MainQueue::~MainQueue() {
    std::lock_guard lock(shared_->mutex);
    // A drain source still attached sees this on its next turn and removes itself without running
    // anything.
    shared_->closed = true;
    shared_->ready.clear();
}

WorkItem MainQueue::postAfter(Duration delay, Task task) {
    WorkItem item(std::move(task));
    if (delay > Duration::zero()) {
        // Rounded up so that the item is not early: 1.2 ms becomes 2, not 1.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        auto* d = new Delayed{shared_, item};
        GSource* source = g_timeout_source_new(static_cast<guint>(ms));
        g_source_set_name(source, "velumo.main.delayed");
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                VELUMO_HANDOFF_ACQUIRE(data);
                auto* d = static_cast<Delayed*>(data);
                if (!d->alive.expired()) d->item.run();
                return G_SOURCE_REMOVE;
            },
            d,
            [](gpointer data) {
                VELUMO_HANDOFF_ACQUIRE(data);
                delete static_cast<Delayed*>(data);
            });
        VELUMO_HANDOFF_RELEASE(d);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
        return item;
    }
    bool schedule = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ready.push_back(item);
        schedule = !shared_->scheduled;
        shared_->scheduled = true;
    }
    if (schedule) {
        GSource* source = g_idle_source_new();
        // Idle sources default to a lower priority, at which posted items would wait behind
        // ordinary events.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_name(source, "velumo.main");
        auto* data = new std::shared_ptr<Shared>(shared_);
        g_source_set_callback(source, &Shared::drain, data, &deleteShared);
        VELUMO_HANDOFF_RELEASE(data);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
    return item;
}

void MainQueue::postAndWait(Task task) {
    // The loop's own thread cannot wait for an item that only it can run, so the task runs at
    // once, ahead of items already posted.
    if (g_main_context_is_owner(g_main_context_default())) {
        task();
        return;
    }
    std::promise<void> done;
    post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

GlibExecutor::GlibExecutor()
    : userInitiated_("velumo.user", std::thread::hardware_concurrency()),
      utility_("velumo.utility", std::thread::hardware_concurrency(), 10) {}

Queue& GlibExecutor::serial(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = serial_.find(label);
    if (it == serial_.end())
        it = serial_
                 .emplace(std::string(label), std::make_unique<ThreadQueue>(std::string(label), 1))
                 .first;
    // The reference outlasts the lock: entries are not erased, and a map insertion does not move
    // the queue.
    return *it->second;
}

void GlibExecutor::stopWorkers() {
    userInitiated_.stop();
    utility_.stop();
    std::vector<ThreadQueue*> serial;
    {
        std::lock_guard lock(mutex_);  // not held while waiting: a running item may ask for a queue
        for (auto& [label, queue] : serial_) serial.push_back(queue.get());
    }
    for (auto* queue : serial) queue->stop();
}

Queue& GlibExecutor::background(Priority priority) {
    return priority == Priority::utility ? utility_ : userInitiated_;
}

}  // namespace velumo
