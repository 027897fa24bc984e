#pragma once
// The single entry point of every bridge message: refuses what does not come from the main frame
// of a page loaded from a file URL, classifies the sender and runs the op of that name from the
// sender's table. Refusals are silent. Main thread only; holds no state between messages.

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge/Page.h"
#include "platform/WebView.h"

namespace velumo {

using OpHandler = std::function<void(const boost::json::object& body)>;
// An op that may move values out of the body, so that a large value is never copied.
using TakingOpHandler = std::function<void(boost::json::object& body)>;

class Dispatcher {
  public:
    // Each subsystem adds its own ops; a handler reads the fields it needs with readField.
    void addOp(Page page, std::string name, OpHandler handler);
    void addMainOp(std::string name, OpHandler handler) {
        addOp(Page::main, std::move(name), std::move(handler));
    }
    void addMiniOp(std::string name, OpHandler handler) {
        addOp(Page::mini, std::move(name), std::move(handler));
    }
    // An op that is handed the page's strings exactly: a lone UTF-16 surrogate held in WTF-8
    // (core/Json.h) where other ops see U+FFFD.
    void addExactOp(Page page, std::string name, OpHandler handler);
    // An op that may move values out of the body, so that a large value is never copied; it is
    // handed the strings exactly too.
    void addTakingOp(Page page, std::string name, TakingOpHandler handler);

    // `sender` is the page whose web view posted the message. Returns whether an op ran. A
    // taking op is handed the message's own body, or a copy when the message is not given away.
    bool handleMessage(ScriptMessage&& message, Page sender) const;
    bool handleMessage(const ScriptMessage& message, Page sender) const;

    bool hasOp(Page page, std::string_view name) const;
    // The names of a page's ops, sorted.
    std::vector<std::string> ops(Page page) const;

  private:
    struct Op {
        OpHandler reads;
        TakingOpHandler takes;  // set instead of `reads`
        bool exact = false;     // a taking op always is
    };
    using Table = std::map<std::string, Op, std::less<>>;
    const Op* accepted(const ScriptMessage& message, Page sender) const;
    Table main_;
    Table mini_;
};

}  // namespace velumo
