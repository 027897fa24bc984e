/*
 * Runs a GLib main loop on a thread of its own and feeds it tasks through the loop's context,
 * until the destructor stops and joins it.
 */
#include "platform/linux/GlibWorker.h"

namespace velumo {

GlibWorker::GlibWorker(std::function<void()> onExit)
    : context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      onExit_(std::move(onExit)) {
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        if (onExit_) onExit_();
        g_main_context_pop_thread_default(context_);
    });
}

GlibWorker::~GlibWorker() {
    // Posted, not called directly: a quit that came before g_main_loop_run started would be lost,
    // and join() would then wait forever.
    invoke([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GlibWorker::invoke(std::function<void()> task) {
    using Task = std::function<void()>;
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

}  // namespace velumo
