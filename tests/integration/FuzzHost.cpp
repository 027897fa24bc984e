// The program's App on the Linux platform under a page that fuzzes every main op
// (tests/support/fuzz_page.js). Dialogs answer "cancel" at once and nothing is handed to the
// desktop; every HTTP service is a stand-in on 127.0.0.1 (tests/support/fuzz_server.py). Run
// inside tests/run-in-session, which gives it a temporary HOME.
//
// Usage: velumo_fuzz_host ROUNDS MESSAGES [SCALE]. SCALE (default 1) multiplies the size of the
// largest texts (400,000 characters at 1). Prints "ready rss <kB>", then after each round, once
// every request of the page has been answered, "round <i> sent <n> rss <kB> used <kB> free <kB>":
// the resident set, and what malloc hands out and keeps free. After the last round it waits for
// the slow answers too, and quits.
//
// For a closer look: VELUMO_FUZZ_PEAKS=1 adds each round's highest resident set and heap use;
// VELUMO_FUZZ_TRIM=1 calls malloc_trim after each report and prints the figures again;
// VELUMO_FUZZ_MALLOC_INFO=PREFIX writes malloc_info to PREFIX.<round>; in the AddressSanitizer
// build, VELUMO_FUZZ_PROFILE=1 prints the live heap by allocation stack.

#include <glib.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "app/App.h"
#include "app/MainMenu.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/base/HeapTrim.h"
#include "platform/linux/maps/OsmMapServices.h"
#include "tests/support/ScriptServer.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

class NoWorkspace final : public Workspace {
  public:
    void openURL(const std::string&) override {}
    void revealFile(const fs::path&) override {}
    void openFile(const fs::path&, std::function<void(bool)> done) override {
        if (done) done(false);
    }
    bool openWithDefaultFor(const std::string&, const std::string&) override { return false; }
    std::optional<int> startPreview(const fs::path&) override { return std::nullopt; }
    void activateProcess(int) override {}
    bool trash(const fs::path&) override { return false; }
};

class CancelDialogs final : public Dialogs {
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
                      std::function<void(std::optional<fs::path>)> done) override {
        done(std::nullopt);
    }
    void saveFile(const std::string&, const std::string&,
                  std::function<void(std::optional<fs::path>)> done) override {
        done(std::nullopt);
    }
    void showError(const std::string&, const std::string&) override {}
    void ask(const std::string&, const std::string&, const std::string&,
             const std::vector<std::string>& buttons, std::function<void(size_t)> done) override {
        done(buttons.empty() ? 0 : buttons.size() - 1);
    }
};

long residentKB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// What malloc hands out (its heaps and its own maps) and keeps free, in kB.
std::pair<size_t, size_t> heapKB() {
    const struct mallinfo2 m = mallinfo2();
    return {(m.uordblks + m.hblkhd) / 1024, m.fordblks / 1024};
}

// The highest resident set and heap use since the last take(), sampled every 10 ms.
class PeakSampler {
  public:
    PeakSampler() {
        thread_ = std::thread([this] {
            while (!stop_) {
                used_ = std::max(used_.load(), heapKB().first);
                rss_ = std::max(rss_.load(), residentKB());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~PeakSampler() {
        stop_ = true;
        thread_.join();
    }
    std::pair<long, size_t> take() { return {rss_.exchange(0), used_.exchange(0)}; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> rss_{0};
    std::atomic<size_t> used_{0};
    std::thread thread_;
};

class Fuzz {
  public:
    Fuzz(App& app, Application& shell, HeapTrim& trim, int rounds, int messages)
        : app_(app), shell_(shell), trim_(trim), rounds_(rounds), messages_(messages) {
        if (std::getenv("VELUMO_FUZZ_PEAKS")) peaks_.emplace();
    }

    // Once the page is ready.
    void start() {
        std::printf("ready rss %ld\n", residentKB());
        std::fflush(stdout);
        nextRound();
    }

  private:
    WebView& page() { return *app_.webView(Page::main); }

    void nextRound() {
        if (round_ == rounds_) return waitUntil("drained(true)", [this] { shell_.terminate(); });
        ++round_;
        page().evaluate(
            "fuzzRound(" + std::to_string(round_) + "," + std::to_string(messages_) + ")",
            [this](std::optional<std::string> n) {
                sent_ = n.value_or("0");
                page().evaluate("drain()", [this](auto) {
                    waitUntil("drained(false)", [this] { afterTrim([this] { report(); }); });
                });
            });
    }

    // Asks the page `condition` every 20 ms until it holds; a reloaded page (its web process
    // ended) ends the program.
    void waitUntil(std::string condition, std::function<void()> then) {
        page().evaluate("String(" + condition + ")", [this, condition, then](auto answer) {
            if (answer == "true") return then();
            if (answer == "reloaded") {
                std::printf("reloaded\n");
                std::fflush(stdout);
                return shell_.terminate();
            }
            later([this, condition, then] { waitUntil(condition, then); });
        });
    }

    // Once the host is done giving back memory after the round's work (it trims malloc's free
    // memory shortly after large work has gone quiet); asks nothing of the page meanwhile.
    void afterTrim(std::function<void()> then) {
        if (!trim_.busy()) return then();
        later([this, then] { afterTrim(then); });
    }

    // Runs `next` in 20 ms.
    void later(std::function<void()> next) {
        pending_ = std::move(next);
        g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto next = std::move(static_cast<Fuzz*>(data)->pending_);
                next();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void report() {
        const auto [used, free] = heapKB();
        std::printf("round %d sent %s rss %ld used %zu free %zu\n", round_, sent_.c_str(),
                    residentKB(), used, free);
        if (peaks_) {
            const auto [rss, heap] = peaks_->take();
            std::printf("peak rss %ld used %zu\n", rss, heap);
        }
        if (const char* prefix = std::getenv("VELUMO_FUZZ_MALLOC_INFO")) {
            if (FILE* f =
                    std::fopen((std::string(prefix) + "." + std::to_string(round_)).c_str(), "w")) {
                malloc_info(0, f);
                std::fclose(f);
            }
        }
#if defined(__SANITIZE_ADDRESS__)
        if (std::getenv("VELUMO_FUZZ_PROFILE")) {
            std::fprintf(stderr, "PROFILE round %d\n", round_);
            __sanitizer_print_memory_profile(95, 60);
        }
#endif
        if (std::getenv("VELUMO_FUZZ_TRIM")) {
            const auto t0 = std::chrono::steady_clock::now();
            malloc_trim(0);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - t0;
            const auto [u, f] = heapKB();
            std::printf("trimmed rss %ld used %zu free %zu in %.1f ms\n", residentKB(), u, f,
                        took.count());
        }
        std::fflush(stdout);
        nextRound();
    }

    App& app_;
    Application& shell_;
    HeapTrim& trim_;
    const int rounds_;
    const int messages_;
    int round_ = 0;
    std::string sent_;
    std::function<void()> pending_;
    std::optional<PeakSampler> peaks_;
};

int run(int rounds, int messages, double scale) {
    // The session's keyring, unlocked: a locked one would hold the mail queue at its prompt.
    if (std::system("printf velumo | gnome-keyring-daemon --unlock --components=secrets "
                    ">/dev/null 2>&1") != 0)
        return 2;
    testing::ScriptServer server(VELUMO_SOURCE_DIR "/tests/support/fuzz_server.py", {});
    if (server.port == 0) return 2;
    const std::string local = "http://127.0.0.1:" + std::to_string(server.port);

    const fs::path dir = fs::temp_directory_path() / ("velumo-fuzz-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(VELUMO_SOURCE_DIR "/tests/support/fuzz_page.js", dir / "fuzz.js",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir / "index.html")
        << "<!DOCTYPE html><html><head><meta charset='utf-8'><script>var PORT=" << server.port
        << ",SCALE=" << scale
        << ";</script><script src='fuzz.js'></script></head><body></body></html>";

    LinuxPlatform linux;
    Platform& platform = linux.platform();
    NoWorkspace workspace;
    CancelDialogs dialogs;
    platform.workspace = workspace;
    platform.dialogs = dialogs;
    Settings& settings = platform.settings;
    settings.set(OsmMapServices::kSearchKey, local + "/search");
    settings.set(OsmMapServices::kGeocoderKey, local + "/api/");
    settings.set(OsmMapServices::kTilesKey, local + "/t/{z}/{x}/{y}.png");
    settings.set(OsmMapServices::kDarkTilesKey, local + "/d/{z}/{x}/{y}.png");
    settings.set(OsmMapServices::kPicturesKey, local + "/api");
    settings.set("aiEndpoint", local + "/v1");

    int status = 0;
    {
        App app(platform, {.pageFolder = dir});
        Fuzz fuzz(app, platform.application, linux.heapTrim(), rounds, messages);
        struct Start {
            App& app;
            Fuzz& fuzz;
        } start{app, fuzz};
        g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Start*>(data);
                if (!s->app.ready()) return G_SOURCE_CONTINUE;
                s->fuzz.start();
                return G_SOURCE_REMOVE;
            },
            &start);
        status = platform.application.get().run(app, mainMenu());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}

}  // namespace
}  // namespace velumo

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
    const double scale = argc > 3 ? std::atof(argv[3]) : 1;
    return velumo::run(rounds, messages, scale);
}
