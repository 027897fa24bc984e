#include "platform/linux/base/GlibWorker.h"

#include <pthread.h>

#include <memory>

namespace velumo {

GlibWorker::GlibWorker(std::string name, std::function<void()> onExit)
    : context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      onExit_(std::move(onExit)) {
    thread_ = std::thread([this, name = std::move(name)] {
        // Without a name of its own the thread keeps the one of the thread that made it (a pool
        // thread's).
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        *ended_ = true;
        if (onExit_) onExit_();
        // What the exit left pending (the last signals of released objects) goes now, while the
        // context is still this thread's: nothing of it may run later on another thread.
        while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
        g_main_context_pop_thread_default(context_);
    });
}

GlibWorker::~GlibWorker() {
    // After every task posted before.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GlibWorker::invoke(std::function<void()> task) {
    struct Posted {
        std::shared_ptr<std::atomic<bool>> ended;
        std::function<void()> task;
    };
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            if (!*posted->ended) posted->task();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Posted>(Posted{ended_, std::move(task)}).release(),
        [](gpointer data) { std::unique_ptr<Posted> owned(static_cast<Posted*>(data)); });
}

}  // namespace velumo
