/*
 * Builds the surroundings in which benchmarks drive a page and wait for its answers on the GTK
 * main loop. Bench writes the page to a temporary folder, and its host passes script messages to a
 * dispatcher whose ops the benchmark registers before calling load(). BareView loads its page
 * while being constructed and hands the messages to one callback. Both depend on runUntil turning
 * the default main context, because the replies arrive there. Beside then pairs the two timings of
 * each run and turns them into counters.
 */
#pragma once
// What the benchmarks on real WebKitGTK share: a page of their own in a window (and, when asked,
// the panel's page beside it), its messages going to a dispatcher, and a bare web view of the
// engine without anything of Velumo's, the floor of several. Run inside a display (scripts/bench
// does).

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WebViewHost.h"
#include "bridge/Dispatcher.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/webkit/WebKitView.h"

namespace velumo::bench {

// Requests to the desktop do nothing or report failure, so a run opens no other program. The
// callback of openFile is dropped, not called with false.
class NoWorkspace final : public Workspace {
  public:
    void openURL(const std::string&) override {}
    void revealFile(const std::filesystem::path&) override {}
    void openFile(const std::filesystem::path&, std::function<void(bool)>) override {}
    bool openWithDefaultFor(const std::string&, const std::string&) override { return false; }
    std::optional<int> startPreview(const std::filesystem::path&) override { return std::nullopt; }
    void activateProcess(int) override {}
    bool trash(const std::filesystem::path&) override { return false; }
};

// Dialogs that take `done` answer as if cancelled, and do so before the method returns, so callers
// must be ready for their callback to run inside the call. The callback of ask is never run.
class NoDialogs final : public Dialogs {
  public:
    void alert(const std::string&, std::function<void()> done) override { done(); }
    void confirm(const std::string&, std::function<void(bool)> done) override { done(false); }
    void prompt(const std::string&, const std::string&,
                std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void openFiles(bool, const std::string&,
                   std::function<void(std::vector<std::string>)> done) override {
        done({});
    }
    void chooseFolder(const std::string&, const std::string&,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
        done(std::nullopt);
    }
    void saveFile(const std::string&, const std::string&,
                  std::function<void(std::optional<std::filesystem::path>)> done) override {
        done(std::nullopt);
    }
    void showError(const std::string&, const std::string&) override {}
    void ask(const std::string&, const std::string&, const std::string&,
             const std::vector<std::string>&, std::function<void(size_t)>) override {}
};

// The condition is tested before the first iteration, so one that already holds returns at once.
// TRUE makes each iteration sleep until a source is ready, and there is no time limit: a condition
// that depends on the clock needs some source to wake the loop, as the tick in longestBlockMs
// does.
inline void runUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// One page in a window, its messages going to `dispatcher`; with `withMini`, the panel's page
// too (index.html?mini=1, its own view in a window that is never shown).
struct Bench {
    explicit Bench(const std::string& html, bool withMini = false) {
        // Static, so one factory serves each Bench the process makes, and it exists before the
        // first view is built.
        static WebKitViewFactory factory(VELUMO_WEBEXT_DIR);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "index.html") << html;
        view = std::make_unique<WebKitView>(WebViewConfig{.delegate = &host});
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), view->widget());
        gtk_widget_show_all(window);
        if (withMini) {
            mini = std::make_unique<WebKitView>(
                WebViewConfig{.width = 380, .height = 560, .delegate = &host});
            miniWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_container_add(GTK_CONTAINER(miniWindow), mini->widget());
            // Realizing creates the window's native resources without mapping it on screen.
            gtk_widget_realize(miniWindow);
        }
    }
    ~Bench() {
        // The views hold a pointer to `host` as their delegate, so they go here, while it is still
        // alive; members are destroyed only after this body.
        view.reset();
        mini.reset();
        gtk_widget_destroy(window);
        if (miniWindow) gtk_widget_destroy(miniWindow);
        std::filesystem::remove_all(dir);
    }
    // Kept apart from the constructor so that ops and `script` can be set first; a message the
    // page posts while loading would otherwise find no op.
    void load() { host.loadPage(Page::main); }

    // The process id keeps simultaneous benchmark processes apart. Two Bench objects alive in one
    // process would share the folder, and the first to be destroyed would remove it.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velumo-bench-" + std::to_string(getpid()));
    GlibExecutor executor;
    NoWorkspace workspace;
    NoDialogs dialogs;
    Dispatcher dispatcher;
    std::unique_ptr<WebKitView> view, mini;
    // Looked up at each call through the host's lambda, so a benchmark can replace it after
    // construction.
    std::function<std::optional<std::string>()> script = [] { return std::nullopt; };
    // Declared after the members it is given, since members are initialized in declaration order
    // and destroyed in reverse. The lambdas look up the views when called, as both are still null
    // at this point; `mini` stays null without `withMini`.
    WebViewHost host{
        executor,
        workspace,
        dialogs,
        dir,
        {.view = [this](Page p) -> WebView* { return p == Page::main ? view.get() : mini.get(); },
         .storageScript = [this] { return script(); },
         .message = [this](ScriptMessage m,
                           Page p) { dispatcher.handleMessage(std::move(m), p); }}};
    GtkWidget* window;
    GtkWidget* miniWindow = nullptr;
};

// The script element is left open on purpose: the page's own code follows and must close it.
constexpr char kPost[] =
    "<script>var ready=true;function post(o){window.webkit.messageHandlers.velumo.postMessage(o)}";

// The engine alone: a web view in a context of its own (no web extension of Velumo's in its web
// process), whose page posts to the script message handler "floor". `onMessage` gets each
// message's JSON text.
struct BareView {
    explicit BareView(const std::string& html) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(content, "floor");
        g_signal_connect(
            content, "script-message-received::floor",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                // The signal carries the address of this object, which must therefore not be
                // copied or moved while the view lives.
                auto* me = static_cast<BareView*>(self);
                char* json = jsc_value_to_json(webkit_javascript_result_get_js_value(r), 0);
                const std::string text = json ? json : "";
                g_free(json);
                // The text is JSON, so a posted string keeps its quotes: post('loaded') arrives as
                // "loaded" with them. Callbacks have to compare with the quotes too.
                if (text == "\"loaded\"") me->loaded = true;
                if (me->onMessage) me->onMessage(text);
            }),
            this);
        context = webkit_web_context_new();
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
        // The view holds its own reference by now. Its floating reference is taken by the window
        // below, so destroying the window is enough to let go of the view.
        g_object_unref(content);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        // The prefix comes before `html` so that the page's scripts can already use post().
        webkit_web_view_load_html(
            WEBKIT_WEB_VIEW(view),
            ("<script>const post = o => window.webkit.messageHandlers.floor.postMessage(o);"
             "addEventListener('load', () => post('loaded'));</script>" +
             html)
                .c_str(),
            "file:///");
        // The constructor returns only after the load event, so evaluate() can call the page's
        // functions straight away. `onMessage` is still empty during this wait.
        runUntil([&] { return loaded; });
    }
    ~BareView() {
        gtk_widget_destroy(window);
        g_object_unref(context);
    }
    void evaluate(const std::string& script) {
        // No callback is given: neither a result nor a script error comes back here, and the page
        // has to post what the caller waits for.
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    WebKitWebContext* context;
    GtkWidget* window;
    GtkWidget* view;
    bool loaded = false;
    std::function<void(const std::string&)> onMessage;
};

// Medians and ratios of interleaved runs of Velumo and of its floor, as counters.
struct Beside {
    std::vector<double> velumo, floor;
    void add(double v, double f) { velumo.push_back(v), floor.push_back(f); }
    // Takes a copy, so sorting leaves the run order that pairs the two lists intact. With an even
    // count it is the upper middle value: 1, 2, 3, 4 gives 3.
    static double median(std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x.empty() ? 0 : x[x.size() / 2];
    }
    template <class State>
    void report(State& state, const std::string& unit) const {
        std::vector<double> ratios;
        // Ratios are taken run by run, not from the two medians. Runs of 10/10, 20/5 and 30/20
        // have medians 20 and 10, yet ratios 1, 4 and 1.5, so ratio_median is 1.5 and not 2.
        for (size_t i = 0; i < velumo.size(); ++i) ratios.push_back(velumo[i] / floor[i]);
        state.counters["velumo_" + unit] = median(velumo);
        state.counters["floor_" + unit] = median(floor);
        state.counters["ratio_median"] = median(ratios);
        // With no runs there is no element to dereference, so the medians are 0 and these two
        // counters are left out.
        if (!ratios.empty()) {
            state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
            state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        }
    }
};

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace velumo::bench
