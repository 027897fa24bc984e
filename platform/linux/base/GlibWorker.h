#pragma once
// A thread with a GLib main context of its own, for services whose clients must live on one
// thread (Evolution Data Server's). The context is the thread's default for its whole life, so
// that whatever the thread makes (clients, views, D-Bus subscriptions) delivers its signals
// there, and whatever it releases is released there. Tasks posted with invoke() run there in
// order; `onExit` runs there last, before the thread ends with the object; a task that comes
// after that does not run.

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velumo {

class GlibWorker {
  public:
    // `name` names the thread (at most 15 characters), as debuggers and crash reports show it.
    explicit GlibWorker(std::string name, std::function<void()> onExit = {});
    ~GlibWorker();
    GlibWorker(const GlibWorker&) = delete;
    GlibWorker& operator=(const GlibWorker&) = delete;

    // Runs `task` on the worker's thread (any thread may call this).
    void invoke(std::function<void()> task);
    GMainContext* context() const { return context_; }

  private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::function<void()> onExit_;
    // Set on the thread once its loop is over. Shared with the tasks: one that outlives the
    // thread in its context (another library may still hold the context) finds it set.
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

}  // namespace velumo
