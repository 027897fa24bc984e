#include "app/WebViewHost.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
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
    started_[size_t(page)] = {};
    view->loadFileURL(url::fromPath(index, page == Page::mini ? "mini=1" : ""),
                      index.parent_path());
}

void WebViewHost::scheduleReadyProbe(Page page, int attempt) {
    if (attempt > 3) return;
    inFlight_.add(executor_.main().postAfter(attempt == 0 ? 4s : 6s, [this, page, attempt] {
        WebView* view = hooks_.view(page);
        if (!view || started_[size_t(page)].ready) return;
        // The view answers on the main thread, possibly after the host is gone.
        const Request probe = inFlight_.add(Request::start());
        view->evaluate("typeof ready", [this, probe, page, attempt](std::optional<std::string> r) {
            if (probe.cancelled() || r == "boolean") return;
            const Started started = started_[size_t(page)];
            if (started.ready) return;
            // A document still loading has not run its first script yet (a first start of the
            // engine, a busy machine): alive but slow, so it is looked at again, not reloaded.
            if (started.loaded) loadPage(page);
            scheduleReadyProbe(page, attempt + 1);
        });
    }));
}

void WebViewHost::didFinishLoad(WebView& view) {
    if (auto page = pageOf(view)) started_[size_t(*page)].loaded = true;
}

std::optional<Page> WebViewHost::pageOf(const WebView& view) const {
    if (hooks_.view(Page::main) == &view) return Page::main;
    if (hooks_.view(Page::mini) == &view) return Page::mini;
    return std::nullopt;
}

void WebViewHost::didReceiveMessage(WebView& view, ScriptMessage message) {
    VELUMO_ASSERT_MAIN(executor_);
    // Only the mini web view speaks as the mini page; anything else counts as the main page.
    const Page sender = pageOf(view) == Page::mini ? Page::mini : Page::main;
    if (message.isMainFrame && pageOf(view) && message.body.is_object() &&
        readField<std::string>(message.body.as_object(), "op") == "ready")
        started_[size_t(sender)].ready = true;
    hooks_.message(std::move(message), sender);
}

NavigationPolicy WebViewHost::decidePolicy(WebView& view, const NavigationAction& action) {
    if (!action.url || action.url->empty()) return NavigationPolicy::cancel;
    const auto scheme = url::scheme(*action.url);
    if (scheme != "file") {
        if (scheme == "about" || scheme == "blob") return NavigationPolicy::allow;
        if (scheme && isHandedToSystem(*scheme)) workspace_.openURL(*action.url);
        return NavigationPolicy::cancel;
    }
    // Only the page's own files: a file dropped on the window, or a link to one elsewhere, would
    // replace the page.
    const auto path = url::toPath(*action.url);
    if (!path || !insidePageFolder(*path)) return NavigationPolicy::cancel;
    if (action.targetsMainFrame) installStorageScript(view, false);
    return NavigationPolicy::allow;
}

bool WebViewHost::insidePageFolder(const std::filesystem::path& path) const {
    // Resolved, symbolic links and ".." included: a link inside the folder that leads out of it
    // is outside. A folder, or a file that is not there, would show the engine's own page.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && resolvesInside(path, pageFolder_);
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
    if (auto page = pageOf(view)) started_[size_t(*page)] = {};
    view.reload();
}

void WebViewHost::newWindowRequested(WebView&, const std::string& url) {
    const auto scheme = url::scheme(url);
    if (scheme == "https" || scheme == "mailto") workspace_.openURL(url);
}

void WebViewHost::filesDropped(WebView& view, const std::vector<std::filesystem::path>& files,
                               int x, int y) {
    VELUMO_ASSERT_MAIN(executor_);
    if (files.empty() || pageOf(view) != Page::main) return;
    std::vector<std::filesystem::path> images;
    if (hooks_.isImage)
        std::copy_if(files.begin(), files.end(), std::back_inserter(images), hooks_.isImage);
    // The view drops the answer when it goes, and this host outlives its views.
    view.evaluate("typeof dropTarget === 'function' ? dropTarget(" + std::to_string(x) + ", " +
                      std::to_string(y) + ", " + std::to_string(images.size()) + ") : ''",
                  [this, files, images](std::optional<std::string> answer) {
                      const auto target = answer ? json::parseFromPage(*answer) : std::nullopt;
                      if (!target || !target->is_object()) return;
                      const auto& o = target->as_object();
                      const auto section = readField<std::string>(o, "section", "");
                      if (section == "archivos" && hooks_.filesDropped) {
                          hooks_.filesDropped(files);
                      } else if (section == "inspiracion" && hooks_.imagesDropped) {
                          std::vector<std::string> reqs;
                          if (const auto* list = o.if_contains("reqs"); list && list->is_array())
                              for (const auto& r : list->as_array())
                                  if (r.is_string()) reqs.emplace_back(r.as_string());
                          if (!reqs.empty()) hooks_.imagesDropped(images, std::move(reqs));
                      }
                  });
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
