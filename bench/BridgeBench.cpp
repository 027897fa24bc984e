// Start-up to the first ready, bridge round trips, one-way message throughput and storage ops
// through the bridge, in real WebKitGTK. Run inside a display (scripts/bench does).

#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <functional>

#include "PageHarness.h"
#include "ProbeProcess.h"
#include "app/WebViewHost.h"
#include "bridge/Dispatcher.h"
#include "core/Json.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/webkit/WebKitView.h"
#include "store/DataFolder.h"
#include "store/Storage.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;

using bench::Bench;
using bench::kPost;
using bench::runUntil;

// Milliseconds from just before exec to the probe's "ready" line; nullopt when it never came.
std::optional<double> startToReady(const char* probe) {
    bench::ProbeProcess p(probe, {{"VELUMO_PAGE_DIR", VELUMO_RESOURCES_DIR}});
    if (p.readLine(std::chrono::seconds(60)) != "ready") return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p.started)
        .count();
}

// Proportional set size in MB of a process and all its descendants (the web engine's processes).
double treePssMB(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid …: comm may hold spaces, so read after its closing parenthesis.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    double kb = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string key; rollup >> key;) {
            if (key == "Pss:") {
                double v = 0;
                rollup >> v;
                kb += v;
                break;
            }
            rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        for (pid_t c : children[pid]) todo.push_back(c);
    }
    return kb / 1024;
}

// The memory of a probe and its web processes two seconds after its ready (the panel's page is
// loaded by then); nullopt when it never got ready.
std::optional<double> pssAfterReady(const char* probe) {
    bench::ProbeProcess p(probe,
                          {{"VELUMO_PAGE_DIR", VELUMO_RESOURCES_DIR}, {"VELUMO_PROBE_STAY", "1"}});
    if (p.readLine(std::chrono::seconds(60)) != "ready") return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return treePssMB(p.pid);
}

void BM_StartToFirstReady(benchmark::State& state) {
    for (auto _ : state) {
        const auto ms = startToReady(VELUMO_START_PROBE);
        if (!ms) {
            state.SkipWithError("the program did not report ready");
            return;
        }
        state.SetIterationTime(*ms / 1000);
    }
}
BENCHMARK(BM_StartToFirstReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// `measure` of Velumo's probe and of the bare one in turn, once per iteration so that the
// machine's load falls on both alike: the medians of both as `<name>_<unit>`, and the ratios
// (Velumo / bare) as min, median and max.
void besideBareEngine(benchmark::State& state, const char* unit,
                      const std::function<std::optional<double>(const char*)>& measure) {
    std::vector<double> velumo, bare, ratios;
    for (auto _ : state) {
        const auto v = measure(VELUMO_START_PROBE);
        const auto b = measure(VELUMO_BARE_START_PROBE);
        if (!v || !b) {
            state.SkipWithError(!v ? "Velumo's probe did not report ready"
                                   : "the bare probe did not report ready");
            return;
        }
        velumo.push_back(*v), bare.push_back(*b), ratios.push_back(*v / *b);
    }
    const auto median = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x[x.size() / 2];
    };
    state.counters[std::string("velumo_") + unit] = median(velumo);
    state.counters[std::string("bare_") + unit] = median(bare);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

// The start to the first ready beside a bare WebKitGTK program on the same page.
void BM_StartBesideBareEngine(benchmark::State& state) {
    besideBareEngine(state, "ms", startToReady);
}
BENCHMARK(BM_StartBesideBareEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Memory after start beside the same floor: both processes with all their web processes.
void BM_MemoryBesideBareEngine(benchmark::State& state) {
    besideBareEngine(state, "pss_mb", pssAfterReady);
}
BENCHMARK(BM_MemoryBesideBareEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The start with this many MB of stored data, beside the bare engine given the same data script
// (what Velumo injects into the page).
void BM_StartWithDataBesideBareEngine(benchmark::State& state) {
    fs::remove_all(dataFolderURL());
    fs::create_directories(dataFolderURL());
    {
        const std::string value(100 * 1024 - 16, 'n');  // a note of 100 KB
        bj::object data;
        for (int i = 0; i < state.range(0) * 10; ++i)
            data["velumo.nota." + std::to_string(i)] = "año " + std::to_string(i) + " " + value;
        std::ofstream(dataFileURL()) << json::compact(data);
    }
    const fs::path scriptFile = fs::temp_directory_path() / "velumo-bench-datos.js";
    {
        GlibExecutor executor;
        Storage storage(executor, [](Page) -> WebView* { return nullptr; });
        std::ofstream(scriptFile) << storage.storageScript();
    }
    ::setenv("VELUMO_PROBE_SCRIPT", scriptFile.c_str(), 1);
    besideBareEngine(state, "ms", startToReady);
    ::unsetenv("VELUMO_PROBE_SCRIPT");
    fs::remove(scriptFile);
    fs::remove_all(dataFolderURL());
}
BENCHMARK(BM_StartWithDataBesideBareEngine)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The engine's own round trip, the floor of the bridge's: a script message to a handler that
// evaluates a script in the page, with no bridge of Velumo's.
struct EngineFloor {
    EngineFloor() {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(content, "floor");
        g_signal_connect(
            content, "script-message-received::floor",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                auto* me = static_cast<EngineFloor*>(self);
                JSCValue* v = webkit_javascript_result_get_js_value(r);
                if (jsc_value_is_string(v)) {
                    me->done = true;  // the page's last message
                    return;
                }
                webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(me->view), "pong()", -1,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            }),
            this);
        // A context of its own: no web extension of Velumo's in its web process.
        context = webkit_web_context_new();
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
        g_object_unref(content);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), R"(<script>
            const post = o => window.webkit.messageHandlers.floor.postMessage(o);
            let n = 0; window.pong = () => { if (++n < window.trips) post({op:'ping'}); else post('done'); };
            window.start = t => { n = 0; window.trips = t; post({op:'ping'}); };
            </script>)",
                                  "file:///");
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_FINISHED)
                                 static_cast<EngineFloor*>(self)->loaded = true;
                         }),
                         this);
        runUntil([&] { return loaded; });
    }
    ~EngineFloor() {
        gtk_widget_destroy(window);
        g_object_unref(context);
    }
    // Microseconds per round trip over `trips`.
    double run(int trips) {
        done = false;
        const auto start = std::chrono::steady_clock::now();
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view),
                                            ("start(" + std::to_string(trips) + ")").c_str(), -1,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        runUntil([&] { return done; });
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                   .count() /
               trips;
    }
    WebKitWebContext* context;
    GtkWidget* window;
    GtkWidget* view;
    bool loaded = false, done = false;
};

// The bridge's round trip beside the engine's, rounds of 1000 interleaved: the page posts, the
// host answers with a script evaluation, the page posts again.
void BM_BridgeRoundTripBesideEngine(benchmark::State& state) {
    constexpr int kTrips = 1000;
    Bench b(std::string(kPost) + R"JS(
        let n = 0; window.pong = () => { if (++n < window.trips) post({op:'ping'}); else post({op:'done'}); };
        window.start = t => { n = 0; window.trips = t; post({op:'ping'}); };
        post({op:'loaded'});</script>)JS");
    bool loaded = false, done = false;
    b.dispatcher.addMainOp("loaded", [&](const auto&) { loaded = true; });
    b.dispatcher.addMainOp("ping", [&](const auto&) { b.view->evaluate("pong()"); });
    b.dispatcher.addMainOp("done", [&](const auto&) { done = true; });
    b.load();
    runUntil([&] { return loaded; });
    EngineFloor floor;
    std::vector<double> velumo, engine, ratios;
    for (auto _ : state) {
        done = false;
        const auto start = std::chrono::steady_clock::now();
        b.view->evaluate("start(" + std::to_string(kTrips) + ")");
        runUntil([&] { return done; });
        const double v =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count() /
            kTrips;
        const double e = floor.run(kTrips);
        velumo.push_back(v), engine.push_back(e), ratios.push_back(v / e);
    }
    std::sort(velumo.begin(), velumo.end());
    std::sort(engine.begin(), engine.end());
    std::sort(ratios.begin(), ratios.end());
    state.counters["velumo_us"] = velumo[velumo.size() / 2];
    state.counters["engine_us"] = engine[engine.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_BridgeRoundTripBesideEngine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);

void BM_OneWay10000Messages(benchmark::State& state) {
    Bench b(std::string(kPost) + R"JS(
        window.burst = () => { for (let i = 0; i < 10000; i++) post({op:'m', i, text:'hola'}); };
        post({op:'loaded'});</script>)JS");
    bool loaded = false;
    int received = 0;
    b.dispatcher.addMainOp("loaded", [&](const auto&) { loaded = true; });
    b.dispatcher.addMainOp("m", [&](const auto&) { ++received; });
    b.load();
    runUntil([&] { return loaded; });
    for (auto _ : state) {
        received = 0;
        b.view->evaluate("burst()");
        runUntil([&] { return received == 10000; });
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_OneWay10000Messages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StorageOpsThroughTheBridge(benchmark::State& state) {
    Bench b(std::string(kPost) + R"JS(
        window.burst = r => { for (let i = 0; i < 10000; i++) localStorage.setItem('k' + (i % 100), r + ':' + i); };
        post({op:'loaded'});</script>)JS");
    fs::remove_all(dataFolderURL());
    Storage storage(b.executor,
                    [&](Page p) -> WebView* { return p == Page::main ? b.view.get() : nullptr; });
    b.script = [&] { return std::optional<std::string>(storage.storageScript()); };
    storage.registerOps(b.dispatcher, b.workspace);
    bool loaded = false;
    b.dispatcher.addMainOp("loaded", [&](const auto&) { loaded = true; });
    b.load();
    runUntil([&] { return loaded; });
    int round = 0;
    for (auto _ : state) {
        const std::string last = std::to_string(++round) + ":9999";
        b.view->evaluate("burst(" + std::to_string(round) + ")");
        runUntil([&] {
            const auto* v = storage.lsData() ? storage.lsData()->if_contains("k99") : nullptr;
            return v && v->as_string() == last;
        });
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_StorageOpsThroughTheBridge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velumo

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
