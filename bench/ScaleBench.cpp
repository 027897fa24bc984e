// At the sizes people have, each beside its floor in interleaved runs, with the ratio: the files
// list of 1k, 10k and 50k files beside readdir and stat (`find`); a burst of 1k, 10k and 100k
// storage writes beside the bare engine's own localStorage; one setItem of a 50 MB value (the
// longest the main loop is blocked, beside parsing the message once). In real WebKitGTK, inside
// a display (scripts/bench runs it in one).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "PageHarness.h"
#include "bridge/PushChannel.h"
#include "core/Json.h"
#include "files/FilesLibrary.h"
#include "store/DataFolder.h"
#include "store/Storage.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/MemorySettings.h"

extern char** environ;

namespace velumo {
namespace {

namespace fs = std::filesystem;
using bench::Bench;
using bench::Beside;
using bench::kPost;
using bench::msSince;
using bench::runUntil;

// A folder of `n` files as people name them, made once per size.
fs::path filesFolder(int n) {
    const fs::path dir = fs::temp_directory_path() / ("velumo-bench-archivos-" + std::to_string(n));
    if (fs::exists(dir / ".hecho")) return dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Documento de trabajo %05d.pdf", i);
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, name, std::strlen(name));
            ::close(fd);
        }
    }
    std::ofstream(dir / ".hecho") << n;
    return dir;
}

// The floor: the folder read with readdir and stat by `find`, its output thrown away.
double findMs(const fs::path& dir) {
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string folder = dir.string();
    const char* argv[] = {"find", folder.c_str(), "-maxdepth", "1",       "-mindepth",
                          "1",    "-type",        "f",         "-printf", "%f\t%s\t%T@\n",
                          nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        ::waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
    return msSince(start);
}

// The files list op's round trip (the page posts filesList, the push reaches it; the page only
// counts the files), and the host's own part of it (listing, building and writing the push),
// beside `find` on the same folder.
void BM_FilesListBesideFind(benchmark::State& state) {
    const int n = int(state.range(0));
    const fs::path dir = filesFolder(n);
    Bench b(std::string(kPost) + R"JS(
        window.velumoNative = m => { if (m.files) post({op:'got', n: m.files.length}); };
        window.ask = () => post({op:'filesList'});
        post({op:'loaded'});</script>)JS");
    fakes::MemorySettings settings;
    settings.set("filesDir", dir.string());
    fakes::FakeMediaExport media;
    fakes::FakeTextExtraction extraction;
    PushChannel push(b.executor.main(),
                     [&](Page p) -> WebView* { return p == Page::main ? b.view.get() : nullptr; });
    FilesLibrary files({.executor = b.executor,
                        .settings = settings,
                        .dialogs = b.dialogs,
                        .workspace = b.workspace,
                        .media = media,
                        .textExtraction = extraction,
                        .push = push},
                       FilesLibrary::Jobs{[](const fs::path&) {}, [](const fs::path&) {}, [] {}});
    files.registerOps(b.dispatcher);
    bool loaded = false;
    int64_t got = -1;
    b.dispatcher.addMainOp("loaded", [&](const auto&) { loaded = true; });
    b.dispatcher.addMainOp("got", [&](const auto& m) { got = m.at("n").as_int64(); });
    b.load();
    runUntil([&] { return loaded; });
    Beside trip;
    std::vector<double> host;
    for (auto _ : state) {
        got = -1;
        const auto start = std::chrono::steady_clock::now();
        b.view->evaluate("ask()");
        runUntil([&] { return got >= 0; });
        const double v = msSince(start);
        trip.add(v, findMs(dir));
        const auto hostStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PushChannel::script(files.filesList()));
        host.push_back(msSince(hostStart));
    }
    if (got != n) state.SkipWithError("the page did not get every file");
    trip.report(state, "ms");
    state.counters["host_only_ms"] = Beside::median(host);
    state.counters["host_only_ratio"] = Beside::median(host) / Beside::median(trip.floor);
}
BENCHMARK(BM_FilesListBesideFind)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

// A burst of `n` setItem calls in one turn of the page's loop, until the host holds the last
// (Velumo), beside the same loop on the engine's own localStorage (below its quota): microseconds
// per key.
void BM_StorageBurstBesideEngine(benchmark::State& state) {
    const int n = int(state.range(0));
    fs::remove_all(dataFolderURL());
    Bench b(std::string(kPost) + R"JS(
        window.burst = (n, r) => { for (let i = 0; i < n; i++) localStorage.setItem('k' + i, r + ':' + i); post({op:'burstDone'}); };
        post({op:'loaded'});</script>)JS");
    Storage storage(b.executor,
                    [&](Page p) -> WebView* { return p == Page::main ? b.view.get() : nullptr; });
    b.script = [&] { return std::optional<std::string>(storage.storageScript()); };
    storage.registerOps(b.dispatcher, b.workspace);
    bool loaded = false, done = false;
    b.dispatcher.addMainOp("loaded", [&](const auto&) { loaded = true; });
    b.dispatcher.addMainOp("burstDone", [&](const auto&) { done = true; });
    b.load();
    runUntil([&] { return loaded; });

    bool bareDone = false;
    std::string bareError;
    bench::BareView bare(R"JS(<script>
        window.burst = (n, r) => { try { for (let i = 0; i < n; i++) localStorage.setItem('k' + i, r + ':' + i); post('done'); } catch (e) { post('error ' + e); } };
        </script>)JS");
    bare.onMessage = [&](const std::string& m) {
        if (m == "\"done\"") bareDone = true;
        if (m.starts_with("\"error")) bareError = m;
    };
    Beside perKey;
    int round = 0;
    for (auto _ : state) {
        const std::string call = "burst(" + std::to_string(n) + "," + std::to_string(++round) + ")";
        done = false;
        auto start = std::chrono::steady_clock::now();
        b.view->evaluate(call);
        runUntil([&] { return done; });
        const double v = msSince(start) * 1000 / n;
        bareDone = false;
        start = std::chrono::steady_clock::now();
        bare.evaluate(call);
        runUntil([&] { return bareDone || !bareError.empty(); });
        if (!bareError.empty()) {
            state.SkipWithError(bareError.c_str());
            return;
        }
        perKey.add(v, msSince(start) * 1000 / n);
        state.PauseTiming();
        storage.saveData(true);  // the write of this round, out of the next one's way
        state.ResumeTiming();
    }
    perKey.report(state, "us_per_key");
}
BENCHMARK(BM_StorageBurstBesideEngine)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

// The longest the main loop goes without running, from a tick every millisecond, while `work`
// runs and for `after` once `done` holds.
double longestBlockMs(const std::function<void()>& work, const bool& done,
                      std::chrono::milliseconds after) {
    struct Ticks {
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        double longest = 0;
    } ticks;
    const guint source = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Ticks*>(data);
            const auto now = std::chrono::steady_clock::now();
            t->longest = std::max(t->longest,
                                  std::chrono::duration<double, std::milli>(now - t->last).count());
            t->last = now;
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    work();
    runUntil([&] { return done; });
    const auto until = std::chrono::steady_clock::now() + after;
    runUntil([&] { return std::chrono::steady_clock::now() >= until; });
    g_source_remove(source);
    return ticks.longest;
}

// One setItem of a 50 MB value in the main page, the panel's page loaded and hidden (as it is
// most of the time): the longest block of the host's main loop from the message's arrival to
// the write of the data file, beside parsing the message once.
void BM_FiftyMegabyteValue(benchmark::State& state) {
    fs::remove_all(dataFolderURL());
    Bench b(std::string(kPost) + R"JS(
        let value = '';
        window.make = r => { value = r + 'x'.repeat(50 * 1000 * 1000); post({op:'made'}); };
        window.store = () => { localStorage.setItem('grande', value); post({op:'stored'}); };
        post({op: location.search ? 'miniLoaded' : 'loaded'});</script>)JS",
            /*withMini=*/true);
    Storage storage(
        b.executor,
        [&](Page p) -> WebView* { return p == Page::main ? b.view.get() : b.mini.get(); }, nullptr,
        [] { return true; });
    b.script = [&] { return std::optional<std::string>(storage.storageScript()); };
    storage.registerOps(b.dispatcher, b.workspace);
    bool loaded = false, miniLoaded = false, made = false, stored = false;
    b.dispatcher.addMainOp("loaded", [&](const auto&) { loaded = true; });
    b.dispatcher.addMiniOp("miniLoaded", [&](const auto&) { miniLoaded = true; });
    b.dispatcher.addMainOp("made", [&](const auto&) { made = true; });
    b.dispatcher.addMainOp("stored", [&](const auto&) { stored = true; });
    b.load();
    runUntil([&] { return loaded; });
    b.host.installStorageScript(*b.mini, true);
    b.host.loadPage(Page::mini);
    runUntil([&] { return miniLoaded; });

    std::vector<double> blocks, parses;
    int round = 0;
    for (auto _ : state) {
        made = stored = false;
        b.view->evaluate("make(" + std::to_string(++round) + ")");
        runUntil([&] { return made; });
        blocks.push_back(longestBlockMs([&] { b.view->evaluate("store()"); }, stored,
                                        std::chrono::milliseconds(1500)));
        // The floor: the same message parsed once.
        const std::string message = R"({"op":"lsBatch","ch":["grande",")" + std::to_string(round) +
                                    std::string(50 * 1000 * 1000, 'x') + "\"]}";
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(json::parseFromPage(message));
        parses.push_back(msSince(start));
        storage.saveData(true);
    }
    state.counters["main_loop_block_ms"] = Beside::median(blocks);
    state.counters["main_loop_block_max_ms"] = *std::max_element(blocks.begin(), blocks.end());
    state.counters["parse_once_ms"] = Beside::median(parses);
    state.counters["ratio_median"] = Beside::median(blocks) / Beside::median(parses);
}
BENCHMARK(BM_FiftyMegabyteValue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace velumo

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
