#pragma once
// Sends push messages to a page: window.velumoNative(<compact JSON>), evaluated on the main thread
// in call order. push() may be called from any thread.

#include <boost/json.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/Page.h"
#include "platform/Executor.h"

namespace velumo {

class WebView;

class PushChannel {
  public:
    // `resolve` is called on the main thread and gives the web view of a page, or null.
    PushChannel(Queue& mainQueue, std::function<WebView*(Page)> resolve);
    // Pushes not yet evaluated are dropped (on the main thread).
    ~PushChannel();

    void push(const boost::json::object& message, Page target = Page::main);

    // The script that delivers `message`, or nullopt when it cannot be written as UTF-8 JSON.
    static std::optional<std::string> script(const boost::json::object& message);

  private:
    Queue& main_;
    std::function<WebView*(Page)> resolve_;
    std::mutex mutex_;   // push() may come from any thread
    InFlight inFlight_;  // under `mutex_`
};

}  // namespace velumo
