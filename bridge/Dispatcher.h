#pragma once
// The single entry point of every bridge message: refuses what does not come from the main frame
// of a page loaded from a file URL, classifies the sender and runs the op of that name from the
// sender's table. Refusals are silent. Main thread only; holds no state between messages.

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <string>

#include "platform/WebView.h"

namespace velumo {

enum class Page { main, mini };

using OpHandler = std::function<void(const boost::json::object& body)>;

class Dispatcher {
  public:
    void addMainOp(std::string name, OpHandler handler);
    void addMiniOp(std::string name, OpHandler handler);

    // `sender` is the page whose web view posted the message. Returns whether an op ran.
    bool handleMessage(const ScriptMessage& message, Page sender) const;

    bool hasOp(Page page, std::string_view name) const;

  private:
    using Table = std::map<std::string, OpHandler, std::less<>>;
    Table main_;
    Table mini_;
};

}  // namespace velumo
