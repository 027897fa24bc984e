#pragma once
// A thread with a GLib main context of its own, for services whose clients must live on one
// thread (Evolution Data Server's). Tasks posted with invoke() run there in order; `onExit` runs
// there last, before the thread ends with the object.

#include <glib.h>

#include <functional>
#include <thread>

namespace velumo {

class GlibWorker {
  public:
    explicit GlibWorker(std::function<void()> onExit = {});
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
    std::thread thread_;
};

}  // namespace velumo
