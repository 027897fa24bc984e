// Writing the data file beside its floor (a plain write and fsync of the same bytes), the peak
// memory of a burst of changes, building the shim (also the first one, from the file), and storage
// ops at 10 MB of data.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "platform/linux/base/GlibExecutor.h"
#include "store/DataFolder.h"
#include "store/Storage.h"

namespace velumo {
namespace {

// A store of `megabytes` of data in 1000 keys.
std::unique_ptr<Storage> filledStorage(GlibExecutor& ex, int megabytes) {
    std::filesystem::remove_all(dataFolderURL());
    auto storage = std::make_unique<Storage>(ex, [](Page) { return nullptr; });
    storage->storageScript();
    const std::string value(size_t(megabytes) * 1000, 'x');
    for (int i = 0; i < 1000; ++i)
        storage->applyStorageOp("lsSet", {{"k", "clave" + std::to_string(i)}, {"v", value}},
                                Page::main);
    storage->saveData(true);
    return storage;
}

void set(Storage& storage, const std::string& k, const std::string& v) {
    storage.applyStorageOp("lsSet", {{"k", k}, {"v", v}}, Page::main);
}

// One change, then the durable write at once: serialising, the previous version, the temporary
// file, fsync, rename and the folder's fsync.
void BM_SaveData(benchmark::State& state) {
    GlibExecutor ex;
    auto storage = filledStorage(ex, int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        set(*storage, "contador", std::to_string(i++));
        storage->saveData(true);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1000 * 1000);
}
BENCHMARK(BM_SaveData)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes written in place with one fsync.
void BM_PlainWriteAndFsync(benchmark::State& state) {
    GlibExecutor ex;
    auto storage = filledStorage(ex, int(state.range(0)));
    const std::string bytes = json::compact(*storage->lsData());
    const auto path = dataFolderURL() / "plano.json";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_PlainWriteAndFsync)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor of the same durability: temporary file, fsync, rename, folder fsync.
void BM_AtomicWriteFloor(benchmark::State& state) {
    GlibExecutor ex;
    auto storage = filledStorage(ex, int(state.range(0)));
    const std::string bytes = json::compact(*storage->lsData());
    const auto path = dataFolderURL() / "atomico.json";
    for (auto _ : state) benchmark::DoNotOptimize(atomicWrite(path, bytes));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_AtomicWriteFloor)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// 200 changes of 10 KB on 10 MB of data as fast as they come, until the data is on disk; reports
// the peak resident memory above the idle process.
void BM_BurstPeakMemory10MB(benchmark::State& state) {
    GlibExecutor ex;
    auto storage = filledStorage(ex, 10);
    const std::string change(10000, 'y');
    long peakAbove = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
        const long idle = residentKiB("VmRSS:");
        for (int i = 0; i < 200; ++i) set(*storage, "r" + std::to_string(i % 20), change);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
        storage->saveData(true);
        peakAbove = std::max(peakAbove, residentKiB("VmHWM:") - idle);
    }
    state.counters["peak_MB_above_idle"] = double(peakAbove) / 1024.0;
    state.counters["data_MB"] = 10;
}
BENCHMARK(BM_BurstPeakMemory10MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The serialiser alone, the part of a save that is not the disk's.
void BM_Serialize10MB(benchmark::State& state) {
    StoredData data;
    const auto value = std::make_shared<const boost::json::string>(10000, 'x');
    for (int i = 0; i < 1000; ++i) data.emplace("clave" + std::to_string(i), value);
    std::string out;
    for (auto _ : state) {
        serializeData(data, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_Serialize10MB)->Unit(benchmark::kMillisecond);

void BM_StorageScript10MB(benchmark::State& state) {
    GlibExecutor ex;
    auto storage = filledStorage(ex, 10);
    for (auto _ : state) benchmark::DoNotOptimize(storage->storageScript());
}
BENCHMARK(BM_StorageScript10MB)->Unit(benchmark::kMillisecond);

// The first shim of a new store, as at start: the data file read and parsed, then serialised
// into the script (the file is in the page cache).
void BM_FirstStorageScript(benchmark::State& state) {
    GlibExecutor ex;
    filledStorage(ex, int(state.range(0)));
    for (auto _ : state) {
        Storage storage(ex, [](Page) { return nullptr; });
        benchmark::DoNotOptimize(storage.storageScript());
    }
}
BENCHMARK(BM_FirstStorageScript)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// One lsSet as the dispatcher hands it over, with its scheduling and mirror (no page attached),
// with a hundred small keys and with 10 MB of data.
void BM_StorageOp(benchmark::State& state) {
    GlibExecutor ex;
    auto storage = state.range(0) ? filledStorage(ex, int(state.range(0)))
                                  : std::make_unique<Storage>(ex, [](Page) { return nullptr; });
    storage->storageScript();
    int i = 0;
    for (auto _ : state) set(*storage, "k" + std::to_string(i++ % 100), "valor");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StorageOp)->Arg(0)->Arg(10);

}  // namespace
}  // namespace velumo

BENCHMARK_MAIN();
