#include "app/WebViewHost.h"

#include <array>

#include "core/Url.h"

namespace velumo {

using namespace std::chrono_literals;

namespace {

// Schemes that leave the page and go to the system's handler.
constexpr std::array<std::string_view, 5> kHandedToSystem = {"https", "mailto", "tel", "facetime",
                                                             "sms"};

bool isHandedToSystem(std::string_view scheme) {
    for (auto s : kHandedToSystem)
        if (s == scheme) return true;
    return false;
}

}  // namespace

WebViewHost::WebViewHost(Executor& executor, Workspace& workspace, Dialogs& dialogs,
                         std::filesystem::path pageFolder, Hooks hooks)
    : executor_(executor),
      workspace_(workspace),
      dialogs_(dialogs),
      pageFolder_(std::move(pageFolder)),
      hooks_(std::move(hooks)) {}

bool WebViewHost::hasPage() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(pageFolder_ / "index.html", ec);
}

void WebViewHost::loadPage(Page page) {
    VELUMO_ASSERT_MAIN(executor_);
    WebView* view = hooks_.view(page);
    if (!view || !hasPage()) return;
    const auto index = std::filesystem::absolute(pageFolder_ / "index.html");
    view->loadFileURL(url::fromPath(index, page == Page::mini ? "mini=1" : ""),
                      index.parent_path());
}

void WebViewHost::scheduleReadyProbe(Page page, int attempt) {
    if (attempt > 3) return;
    inFlight_.add(executor_.main().postAfter(attempt == 0 ? 4s : 6s, [this, page, attempt] {
        WebView* view = hooks_.view(page);
        if (!view) return;
        // The view answers on the main thread, possibly after the host is gone.
        const Request probe = inFlight_.add(Request::start());
        view->evaluate("typeof ready", [this, probe, page, attempt](std::optional<std::string> r) {
            if (probe.cancelled() || r == "boolean") return;
            loadPage(page);
            scheduleReadyProbe(page, attempt + 1);
        });
    }));
}

std::optional<Page> WebViewHost::pageOf(const WebView& view) const {
    if (hooks_.view(Page::main) == &view) return Page::main;
    if (hooks_.view(Page::mini) == &view) return Page::mini;
    return std::nullopt;
}

void WebViewHost::didReceiveMessage(WebView& view, const ScriptMessage& message) {
    VELUMO_ASSERT_MAIN(executor_);
    // Only the mini web view speaks as the mini page; anything else counts as the main page.
    hooks_.message(message, pageOf(view) == Page::mini ? Page::mini : Page::main);
}

NavigationPolicy WebViewHost::decidePolicy(WebView& view, const NavigationAction& action) {
    if (!action.url || action.url->empty()) return NavigationPolicy::cancel;
    const auto scheme = url::scheme(*action.url);
    if (scheme != "file") {
        if (scheme == "about" || scheme == "blob") return NavigationPolicy::allow;
        if (scheme && isHandedToSystem(*scheme)) workspace_.openURL(*action.url);
        return NavigationPolicy::cancel;
    }
    if (action.targetsMainFrame) installStorageScript(view, false);
    return NavigationPolicy::allow;
}

void WebViewHost::installStorageScript(WebView& view, bool fresh) {
    if (!hooks_.storageScript) return;
    const auto page = pageOf(view);
    std::optional<uint64_t>* held = page ? &scriptVersion_[size_t(*page)] : nullptr;
    if (fresh && held) held->reset();
    if (held && *held && hooks_.storageVersion && **held == hooks_.storageVersion()) return;
    auto script = hooks_.storageScript();
    if (!script) return;
    view.replaceUserScripts(*script);
    if (held && hooks_.storageVersion) *held = hooks_.storageVersion();
}

void WebViewHost::webProcessTerminated(WebView& view) {
    view.reload();
}

void WebViewHost::newWindowRequested(WebView&, const std::string& url) {
    const auto scheme = url::scheme(url);
    if (scheme == "https" || scheme == "mailto") workspace_.openURL(url);
}

void WebViewHost::runAlert(WebView&, const std::string& message, std::function<void()> done) {
    dialogs_.alert(message, std::move(done));
}

void WebViewHost::runConfirm(WebView&, const std::string& message, std::function<void(bool)> done) {
    dialogs_.confirm(message, std::move(done));
}

void WebViewHost::runPrompt(WebView&, const std::string& message, const std::string& defaultText,
                            std::function<void(std::optional<std::string>)> done) {
    dialogs_.prompt(message, defaultText, std::move(done));
}

void WebViewHost::runOpenPanel(WebView&, bool allowsMultiple,
                               std::function<void(std::vector<std::string>)> done) {
    dialogs_.openFiles(allowsMultiple, "Abrir", std::move(done));
}

}  // namespace velumo
