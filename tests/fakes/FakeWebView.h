/*
 * Takes the place of a browser engine: loads and scripts are stored for the test to read, and no
 * page or script runs. The factory hands each view to its caller but keeps plain pointers in order
 * of creation, through which a test can set `answer`. Scheme handlers are kept by name so that a
 * test can call them itself.
 */
#pragma once
// A web view that records what the host asks of it; evaluations with a completion are answered
// by `answer` (or left pending).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebViewFactory.h"

namespace velumo::fakes {

class FakeWebView final : public WebView {
  public:
    explicit FakeWebView(const WebViewConfig& config) : config(config) {}

    void loadFileURL(const std::string& url, const std::filesystem::path& folder) override {
        loads.push_back(url);
        readAccess = folder;
    }
    void reload() override { ++reloads; }
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    void evaluate(const std::string& script,
                  std::function<void(std::optional<std::string>)> done) override {
        scripts.push_back(script);
        // The completion runs before evaluate() returns. When `answer` is unset it is dropped, not
        // stored, so setting `answer` later does not complete it.
        if (answer) done(answer(script));
    }
    void replaceUserScripts(const std::string& source) override {
        userScripts = {source};
        // Counts replacements only; removeUserScripts() empties the list and leaves this number
        // alone.
        ++scriptRenewals;
    }
    void removeUserScripts() override { userScripts.clear(); }

    WebViewConfig config;
    std::vector<std::string> loads;
    std::filesystem::path readAccess;
    int reloads = 0;
    std::vector<std::string> scripts;
    std::vector<std::string> userScripts;
    int scriptRenewals = 0;
    // Answers evaluations that want a result; unset leaves them unanswered.
    std::function<std::optional<std::string>(const std::string&)> answer;
};

class FakeWebViewFactory final : public WebViewFactory {
  public:
    std::unique_ptr<WebView> createWebView(const WebViewConfig& config) override {
        auto view = std::make_unique<FakeWebView>(config);
        // Valid only as long as the caller keeps the view.
        created.push_back(view.get());
        return view;
    }
    void registerScheme(const std::string& scheme, SchemeHandler handler) override {
        schemes[scheme] = std::move(handler);
    }
    std::vector<FakeWebView*> created;
    std::map<std::string, SchemeHandler> schemes;
};

}  // namespace velumo::fakes
