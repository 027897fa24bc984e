#pragma once
// Real WebKitGTK views in real windows for integration tests, with the host's own WebViewHost,
// Dispatcher and PushChannel on the GLib executor. Fixture pages are written into a temporary page
// folder; pages report back by posting {op:'probe', ...}.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <source_location>

#include "app/WebViewHost.h"
#include "bridge/Dispatcher.h"
#include "bridge/PushChannel.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/webkit/WebKitView.h"
#include "tests/fakes/FakeShell.h"
#include "tests/support/Waits.h"

namespace velumo::testing {

// Iterates the main loop until `done` holds; returns `done()`. The limit guards against a hang
// (a wait that reaches it fails the test, saying where); nothing is timed by it.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience,
                     const std::source_location where = std::source_location::current()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            reportGaveUp(limit, where);
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        // Conditions may also change in other threads and processes, which do not wake the loop.
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
}

// Runs the loop for a while, only to show that something does not happen (never to wait for
// something that does).
inline void runFor(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
}

class WebKitHarness {
    static int& counter() {
        static int c = 0;
        return c;
    }
    // First member: the host below needs it.
    const std::filesystem::path pageDir_ =
        std::filesystem::temp_directory_path() /
        ("velumo-page-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));

  public:
    WebKitHarness() {
        factory();  // the web process extension must be set before the first view
        std::filesystem::create_directories(pageDir_);
        dispatcher.addMainOp("probe",
                             [this](const boost::json::object& b) { probes.push_back(b); });
        dispatcher.addMiniOp("probe", [this](const boost::json::object& b) {
            auto copy = b;
            copy["fromMini"] = true;
            probes.push_back(copy);
        });
    }
    ~WebKitHarness() {
        mini.reset();
        main.reset();
        for (GtkWidget* w : windows_) gtk_widget_destroy(w);
        std::error_code ec;
        std::filesystem::remove_all(pageDir_, ec);
    }

    static WebKitViewFactory& factory() {
        static WebKitViewFactory f(VELUMO_WEBEXT_DIR);
        return f;
    }

    void writePage(const std::string& name, const std::string& html) {
        std::ofstream(pageDir_ / name) << html;
    }
    const std::filesystem::path& pageDir() const { return pageDir_; }

    // Creates the main (and optionally the mini) web view, each in a shown window.
    void createViews(bool withMini = false) {
        main = makeView(true);
        if (withMini) mini = makeView(false);
    }

    WebKitView& view(Page p) { return *(p == Page::mini ? mini : main); }

    size_t countProbes(const char* key, const char* value) const {
        size_t n = 0;
        for (const auto& p : probes)
            if (const auto* v = p.if_contains(key); v && v->is_string() && v->get_string() == value)
                ++n;
        return n;
    }
    bool waitForProbe(const char* key, const char* value, size_t count = 1,
                      const std::source_location where = std::source_location::current()) {
        return runUntil([&] { return countProbes(key, value) >= count; }, kPatience, where);
    }
    const boost::json::object* probe(const char* key, const char* value) const {
        for (const auto& p : probes)
            if (const auto* v = p.if_contains(key); v && v->is_string() && v->get_string() == value)
                return &p;
        return nullptr;
    }

    // Evaluates a script and waits for its string result.
    std::optional<std::string> evaluate(
        Page p, const std::string& script,
        const std::source_location where = std::source_location::current()) {
        bool done = false;
        std::optional<std::string> result;
        view(p).evaluate(script, [&](std::optional<std::string> r) {
            result = std::move(r);
            done = true;
        });
        runUntil([&] { return done; }, kPatience, where);
        return result;
    }

    GlibExecutor executor;
    fakes::FakeWorkspace workspace;
    fakes::FakeDialogs dialogs;
    Dispatcher dispatcher;
    std::vector<boost::json::object> probes;
    int storageScripts = 0;
    std::function<std::optional<std::string>()> storageScript = [] { return std::nullopt; };
    std::unique_ptr<WebKitView> main;
    std::unique_ptr<WebKitView> mini;
    PushChannel push{executor.main(), [this](Page p) -> WebView* {
                         return p == Page::mini ? static_cast<WebView*>(mini.get()) : main.get();
                     }};
    WebViewHost host{
        executor,
        workspace,
        dialogs,
        pageDir_,
        {.view = [this](Page p) -> WebView* {
             return p == Page::mini ? static_cast<WebView*>(mini.get()) : main.get();
         },
         .storageScript =
             [this] {
                 ++storageScripts;
                 return storageScript();
             },
         .message = [this](ScriptMessage m,
                           Page sender) { dispatcher.handleMessage(std::move(m), sender); }}};

  private:
    std::unique_ptr<WebKitView> makeView(bool isMain) {
        auto v = std::make_unique<WebKitView>(WebViewConfig{
            .drawsBackground = isMain, .delegate = &host, .uiDelegate = isMain ? &host : nullptr});
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), v->widget());
        gtk_widget_show_all(window);
        windows_.push_back(window);
        return v;
    }

    std::vector<GtkWidget*> windows_;
};

}  // namespace velumo::testing
