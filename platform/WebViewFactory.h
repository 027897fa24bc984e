#pragma once
// Makes the web views and serves custom URL schemes to them. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/WebView.h"

namespace velumo {

// The answer to a request of a custom scheme: the bytes with their type, or an error.
struct SchemeReply {
    enum class Error { none, badURL, fileDoesNotExist };
    Error error = Error::none;
    std::string mimeType;
    std::string bytes;
};

// `requester` is the web view that asked; the handler runs on the main thread and answers at once.
using SchemeHandler = std::function<SchemeReply(WebView* requester, const std::string& url)>;

class WebViewFactory {
  public:
    virtual ~WebViewFactory() = default;
    virtual std::unique_ptr<WebView> createWebView(const WebViewConfig& config) = 0;
    // Serves a URL scheme to the web views; before the first one is created.
    virtual void registerScheme(const std::string& scheme, SchemeHandler handler) = 0;
};

}  // namespace velumo
