#pragma once
// The embedded web view as the host uses it. All calls and callbacks happen on the main thread.

#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumo {

// A message posted by a page to the handler "velumo".
struct ScriptMessage {
    boost::json::value body;
    bool isMainFrame = false;
    std::optional<std::string> frameURL;  // the posting frame's request URL
    // Only when the page's text held a lone UTF-16 surrogate (which `body` holds as U+FFFD): the
    // same body with it kept (core/Json.h, parseKeepingSurrogates), for ops that store text
    // exactly.
    std::optional<boost::json::value> exactBody = {};
};

struct NavigationAction {
    std::optional<std::string> url;
    // The navigation has no target frame or targets the main frame.
    bool targetsMainFrame = false;
};

enum class NavigationPolicy { allow, cancel };

class WebView;

class WebViewDelegate {
  public:
    virtual ~WebViewDelegate() = default;
    // The message is the delegate's: it may take values out of it.
    virtual void didReceiveMessage(WebView& view, ScriptMessage message) = 0;
    virtual NavigationPolicy decidePolicy(WebView& view, const NavigationAction& action) = 0;
    virtual void webProcessTerminated(WebView& view) = 0;
    virtual void didFinishLoad(WebView&) {}
};

// Only the main web view has one; without it no dialog, new window or file panel is shown.
class WebViewUIDelegate {
  public:
    virtual ~WebViewUIDelegate() = default;
    virtual void newWindowRequested(WebView& view, const std::string& url) = 0;
    virtual void runAlert(WebView& view, const std::string& message,
                          std::function<void()> done) = 0;
    virtual void runConfirm(WebView& view, const std::string& message,
                            std::function<void(bool)> done) = 0;
    virtual void runPrompt(WebView& view, const std::string& message,
                           const std::string& defaultText,
                           std::function<void(std::optional<std::string>)> done) = 0;
    // `done` receives the chosen file paths; an empty list is a cancelled choice.
    virtual void runOpenPanel(WebView& view, bool allowsMultiple,
                              std::function<void(std::vector<std::string>)> done) = 0;
    // Local files dragged from another program and dropped on the view at (`x`, `y`), in the
    // view's own coordinates (the page's CSS pixels at zoom 1). The page has the drop event too.
    virtual void filesDropped(WebView& view, const std::vector<std::filesystem::path>& files, int x,
                              int y) = 0;
};

struct WebViewConfig {
    bool drawsBackground = true;
    // The colour shown before the page paints (0xRRGGBB), when it draws a background.
    std::optional<uint32_t> background = std::nullopt;
    int width = 0, height = 0;  // initial frame
    WebViewDelegate* delegate = nullptr;
    WebViewUIDelegate* uiDelegate = nullptr;
    // A view whose web process this one shares (one process for both pages); null for its own.
    WebView* sharesProcessWith = nullptr;
};

class WebView {
  public:
    virtual ~WebView() = default;
    // Loads a file URL with read access to `readAccessFolder`.
    virtual void loadFileURL(const std::string& url,
                             const std::filesystem::path& readAccessFolder) = 0;
    virtual void reload() = 0;
    virtual void evaluate(const std::string& script) = 0;
    // `done` receives the result when it is a string, nullopt for any other result or an error.
    virtual void evaluate(const std::string& script,
                          std::function<void(std::optional<std::string>)> done) = 0;
    // Removes every user script and adds `source` at document start, main frame only.
    virtual void replaceUserScripts(const std::string& source) = 0;
    virtual void removeUserScripts() = 0;
};

}  // namespace velumo
