// Reading a vault of 3000 notes of 10 KB: cold (page cache dropped for the files) and warm.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "export/ObsidianVault.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

// The folder is filled once per process, when the first call initialises the static; later calls
// only return its path. The process id in the name keeps two runs at once from sharing a folder.
// `i % 30` puts 100 notes in each of 30 folders, so note 31 lands in "Carpeta 1".
const fs::path& vault() {
    static const fs::path root = [] {
        const fs::path r =
            fs::temp_directory_path() / ("velumo-vault-bench-" + std::to_string(getpid()));
        const std::string body = [] {
            // Whole sentences are added until the size reaches 10000 bytes, so a note ends
            // slightly above that and never cuts a character in two.
            std::string s;
            while (s.size() < 10000) s += "Una línea de la nota, con acentos y eñes. ";
            return s;
        }();
        for (int i = 0; i < 3000; ++i) {
            const fs::path dir = r / ("Carpeta " + std::to_string(i % 30));
            fs::create_directories(dir);
            std::ofstream(dir / ("Nota " + std::to_string(i) + ".md")) << body;
        }
        return r;
    }();
    return root;
}

// Asks the kernel to forget the cached pages of every note.
void dropCache() {
    for (const auto& e : fs::recursive_directory_iterator(vault())) {
        if (!e.is_regular_file()) continue;
        // The sync has to come before the advice: the kernel drops only clean pages, and notes
        // just written would otherwise stay cached.
        const int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void BM_ObsReadCold(benchmark::State& state) {
    for (auto _ : state) {
        // The pause also covers the first call to vault(), so writing the notes is not timed
        // either.
        state.PauseTiming();
        dropCache();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ObsidianVault::readVault(vault()));
    }
}
BENCHMARK(BM_ObsReadCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ObsReadWarm(benchmark::State& state) {
    // An untimed read that creates the notes if need be and brings them into the page cache.
    ObsidianVault::readVault(vault());
    for (auto _ : state) benchmark::DoNotOptimize(ObsidianVault::readVault(vault()));
}
BENCHMARK(BM_ObsReadWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velumo

BENCHMARK_MAIN();
