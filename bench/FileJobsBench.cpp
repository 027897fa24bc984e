// OCR throughput over 40 images with 1, 2 and all cores, and the bytes the text index writes
// during a 1000-file scan against its final size.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "files/TextIndex.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/base/ThreadQueue.h"
#include "platform/linux/ocr/OcrTextExtraction.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

// Draws the 40 PNGs on the first call only: the static's initialiser runs once, and later calls
// return the same path. The process id in the folder name keeps two runs at once from sharing
// files.
const fs::path& imageFolder() {
    static const fs::path dir = [] {
        const fs::path d =
            fs::temp_directory_path() / ("velumo-ocr-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        for (int i = 0; i < 40; ++i) {
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 300);
            cairo_t* cr = cairo_create(s);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            PangoLayout* layout = pango_cairo_create_layout(cr);
            PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 30");
            pango_layout_set_font_description(layout, font);
            const std::string text = "Recibo número " + std::to_string(i) + "\nCalle Mayor, Madrid";
            pango_layout_set_text(layout, text.c_str(), -1);
            cairo_move_to(cr, 30, 30);
            pango_cairo_show_layout(cr, layout);
            pango_font_description_free(font);
            g_object_unref(layout);
            cairo_destroy(cr);
            cairo_surface_write_to_png(s, (d / ("img" + std::to_string(i) + ".png")).c_str());
            cairo_surface_destroy(s);
        }
        return d;
    }();
    return dir;
}

void BM_Ocr40Images(benchmark::State& state) {
    // An argument of 0 stands for all cores, so the registered 1, 2 and 0 give one worker, two
    // workers and one per hardware thread.
    const unsigned threads =
        state.range(0) == 0 ? std::thread::hardware_concurrency() : unsigned(state.range(0));
    OcrTextExtraction ocr;
    ThreadQueue pool("bench.ocr", threads, 10);
    // Fetched before the timed loop, so drawing the images does not count as OCR time.
    const auto& dir = imageFolder();
    for (auto _ : state) {
        std::vector<std::future<size_t>> results;
        for (int i = 0; i < 40; ++i) {
            // Shared with the job, so the promise outlives this pass of the loop and is still
            // there when a worker sets it.
            auto done = std::make_shared<std::promise<size_t>>();
            results.push_back(done->get_future());
            pool.post([&ocr, &dir, i, done] {
                done->set_value(ocr.imageText(dir / ("img" + std::to_string(i) + ".png")).size());
            });
        }
        // Each get() blocks until its image is done, so the iteration ends only after all 40. It
        // also keeps `ocr` and `dir`, captured by reference, in use only while they exist.
        for (auto& r : results) benchmark::DoNotOptimize(r.get());
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * 40);
}
// Real time, because the work runs on the pool's threads while this one mostly waits.
BENCHMARK(BM_Ocr40Images)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Results arrive every 2 ms on the main loop, as a scan's jobs end; every version of the index
// file that lands on disk is counted.
void BM_IndexBytesDuring1000FileScan(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("velumo-index-bench-" + std::to_string(getpid()));
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        GlibExecutor executor;
        TextIndex index(executor.main());
        const auto file = dir / TextIndex::kFileName;
        uint64_t written = 0;
        ino_t last = 0;
        // A version counts when the path has a new inode, as when a finished file is renamed over
        // the old one; a rewrite in place would add nothing. While the file does not exist, stat
        // fails and the total stays as it is.
        auto observe = [&] {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0 && st.st_ino != last) {
                last = st.st_ino;
                written += uint64_t(st.st_size);
            }
        };
        const std::string text(2000, 'x');
        for (int i = 0; i < 1000; ++i) {
            index.set(dir, "archivo-" + std::to_string(i) + ".png", text);
            // Microseconds, so 2 ms. The loop polls without blocking, so the deadline holds even
            // when no event arrives.
            const auto until = g_get_monotonic_time() + 2000;
            while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
            observe();
        }
        // The last version may land only here, so it is observed once more before the ratio is
        // taken.
        index.flush();
        observe();
        // Versions of 1, 2 and 3 MB would give 6 / 3 = 2; a single write gives 1.
        state.counters["written_over_final"] = double(written) / double(fs::file_size(file));
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_IndexBytesDuring1000FileScan)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace velumo

BENCHMARK_MAIN();
