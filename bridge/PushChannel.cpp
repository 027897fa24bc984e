/*
 * Turns a message into a script on the caller's thread and posts its evaluation to the main queue.
 * The web view is looked up only when the posted item runs, and a page without one at that moment
 * misses the message.
 */
#include "bridge/PushChannel.h"

#include "core/Json.h"
#include "platform/WebView.h"

namespace velumo {

PushChannel::PushChannel(Queue& mainQueue, std::function<WebView*(Page)> resolve)
    : main_(mainQueue), resolve_(std::move(resolve)) {}

std::optional<std::string> PushChannel::script(const boost::json::object& message) {
    std::string text = json::compact(message);
    if (!json::isValidUtf8(text)) return std::nullopt;
    return "window.velumoNative(" + text + ")";
}

// Posted items capture `this`, so those still waiting are cancelled before the members go.
PushChannel::~PushChannel() {
    std::lock_guard lock(mutex_);
    inFlight_.cancelAll();
}

void PushChannel::push(const boost::json::object& message, Page target) {
    auto js = script(message);
    if (!js) return;
    const WorkItem item = main_.post([this, target, js = std::move(*js)] {
        if (WebView* view = resolve_(target)) view->evaluate(js);
    });
    std::lock_guard lock(mutex_);
    inFlight_.add(item);
}

}  // namespace velumo
