// metaContent on a 300 KB and a 3 MB page (linear time: the larger takes about ten times the
// smaller), and the HTTP client's concurrency against a local server.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <thread>

#include "capture/LinkCapture.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "tests/support/HttpsServer.h"

namespace velumo {
namespace {

// A page of `bytes` with no preview tag at all: every pattern scans the whole text.
std::string page(size_t bytes) {
    std::string html = "<html><head><title>Página</title>";
    while (html.size() < bytes)
        html += "<meta name=\"x\" content=\"y\"><div class=\"c\">texto <b>más</b></div>\n";
    return html + "</head></html>";
}

void BM_MetaContent(benchmark::State& state) {
    const std::string html = page(size_t(state.range(0)) * 1000);
    const std::vector<std::string> keys = {"og:image:secure_url", "og:image", "twitter:image",
                                           "twitter:image:src"};
    for (auto _ : state) benchmark::DoNotOptimize(LinkCapture::metaContent(html, keys));
    state.SetBytesProcessed(state.iterations() * int64_t(html.size()));
}
BENCHMARK(BM_MetaContent)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

// Requests in flight at once against the local HTTPS server (its Python side limits the rate).
void BM_ConcurrentFetches(benchmark::State& state) {
    static testing::HttpsServer server;
    if (!server.port) {
        state.SkipWithError("the local server did not start");
        return;
    }
    GlibExecutor executor;
    CurlHttpClient http(executor.main(), server.ca());
    const int n = int(state.range(0));
    for (auto _ : state) {
        std::atomic<int> left{n};
        for (int i = 0; i < n; ++i)
            http.get({.url = server.url("/no"),
                      .timeout = std::chrono::seconds(20),
                      .userAgent = LinkCapture::kUserAgent},
                     [&](HttpResponse) { --left; });
        while (left > 0) g_main_context_iteration(nullptr, TRUE);  // answers come on the main loop
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ConcurrentFetches)
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace velumo

BENCHMARK_MAIN();
