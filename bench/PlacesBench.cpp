// A place request end to end against stand-in services on 127.0.0.1 (search, 12 tiles,
// composition, JPEG, a street-level panorama cut to its frame), with a cold cache each time,
// and the share of it spent composing and encoding the two pictures.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "bridge/PushChannel.h"
#include "core/AtomicFile.h"
#include "places/Places.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "platform/linux/maps/MapPictures.h"
#include "platform/linux/maps/OsmMapServices.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pictures.h"
#include "tests/support/ScriptServer.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::solidPicture;

// Makes the parent folders as needed. The stream is a temporary, closed at the end of the
// statement, so the bytes are handed over before the next step.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Each iteration waits for one whole place request; afterwards the picture work alone is timed
// once, and set against the average request.
void BM_PlaceRequest(benchmark::State& state) {
    std::string t = (fs::temp_directory_path() / "velumo-placebench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of `t`.
    const fs::path dir = ::mkdtemp(t.data());
    const std::string tile = solidPicture(256, 256, 0xf2efe9ff, "png");
    const std::string panorama = solidPicture(5760, 2880, 0x3080d0ff, "jpeg");
    write(dir / "tile", tile);
    write(dir / "files/calle.jpg", panorama);
    testing::ScriptServer server(VELUMO_SOURCE_DIR "/tests/support/map_server.py", {dir.string()});
    // The port is known only once the server object exists, which is why the picture listing,
    // whose link contains `base`, is written after it.
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    // Named like the query passed to places.place below. The coordinates in it reappear in the
    // name of the picture listing, so the two must change together.
    write(dir / "search/Prado.json",
          R"([{"lat":"40.4138","lon":"-3.6921","name":"Museo del Prado"}])");
    write(dir / "pictures/40.4138,-3.6921.json",
          R"({"features":[{"id":"p","collection":"s","geometry":{"coordinates":[-3.6921,40.4138]},
              "properties":{"pers:interior_orientation":{"field_of_view":360}},
              "assets":{"hd":{"href":")" +
              base + R"(/files/calle.jpg"}}}]})");

    GlibExecutor executor;
    CurlHttpClient http{executor.main()};
    fakes::FakePlatform fake;
    fakes::MemorySettings settings;
    // Search, tiles and street pictures are all pointed at the local server.
    settings.set(OsmMapServices::kSearchKey, base + "/search");
    settings.set(OsmMapServices::kTilesKey, base + "/tiles/{z}/{x}/{y}.png");
    settings.set(OsmMapServices::kPicturesKey, base + "/stac");
    fakes::FakeWebView page{{}};
    // Whichever page a push is meant for, it lands in the same fake view, whose `scripts` the loop
    // watches.
    PushChannel channel{executor.main(), [&](Page) -> WebView* { return &page; }};
    int run = 0;
    Clock::duration total{};
    for (auto _ : state) {
        // A fresh service and cache: every tile and picture is downloaded again.
        OsmMapServices maps{{.executor = executor,
                             .http = http,
                             .settings = settings,
                             .cacheFolder = dir / ("cache-" + std::to_string(run++)),
                             .userAgent = "Velumo/bench"}};
        Places places{{.maps = maps,
                       .window = fake.streetView,
                       .workspace = fake.workspace,
                       .push = channel,
                       .imagesFolder = [&] { return dir / "images"; }}};
        // Emptied before each request, or the wait below would end at once on the previous reply.
        page.scripts.clear();
        const auto start = Clock::now();
        places.place("Prado", "r", false);
        while (page.scripts.empty()) g_main_context_iteration(nullptr, TRUE);
        // Covers the request up to its first push. The time the library reports also includes
        // building and destroying the service in each iteration.
        total += Clock::now() - start;
        // A reply without the street picture would have skipped part of the work, so its time is
        // not accepted. The break leaves the loop but still reaches the removal of the folder.
        if (page.scripts[0].find("\"look\"") == std::string::npos) {
            state.SkipWithError("the reply has no street picture");
            break;
        }
    }
    // The same pictures made again from the same bytes, without the network.
    const MapPictureSpec spec{.centre = {40.4138, -3.6921}};
    const auto grid = mappictures::gridFor(spec);
    std::map<std::pair<int, int>, std::string> tiles;
    // Both bounds are inclusive, and the key is column first, then row. Each cell gets the same
    // tile bytes.
    for (int r = grid.firstRow; r <= grid.lastRow; ++r)
        for (int c = grid.firstColumn; c <= grid.lastColumn; ++c) tiles[{c, r}] = tile;
    const auto start = Clock::now();
    // DoNotOptimize keeps the compiler from dropping pictures that nobody reads.
    benchmark::DoNotOptimize(mappictures::composeMap(spec, grid, tiles, false));
    benchmark::DoNotOptimize(mappictures::streetFrame(panorama, true, 800, 450));
    const double picture = std::chrono::duration<double>(Clock::now() - start).count();
    // The divisor is at least 1, so a loop that never ran does not divide by zero. For example, 2
    // s over 10 runs gives 0.2 s each, and pictures taking 0.05 s have a share of 0.25.
    const double each = std::chrono::duration<double>(total).count() / std::max(run, 1);
    state.counters["tiles"] = double(tiles.size());
    state.counters["pictures_ms"] = picture * 1000;
    state.counters["pictures_share"] = picture / each;
    fs::remove_all(dir);
}
// Real time, because a request spends part of its time waiting on the server, which CPU time would
// miss.
BENCHMARK(BM_PlaceRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace velumo

// The stock main is enough: the page is a fake view, so GTK needs no initializing here.
BENCHMARK_MAIN();
