// Writing the data file (against a plain write and fsync of the same bytes), building the shim,
// and storage ops per second.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/Json.h"
#include "platform/linux/GlibExecutor.h"
#include "store/DataFolder.h"
#include "store/Storage.h"

namespace velumo {
namespace {

namespace bj = boost::json;

// A store of `megabytes` of data in 1000 keys.
std::unique_ptr<Storage> filledStorage(GlibExecutor& ex, int megabytes) {
    std::filesystem::remove_all(dataFolderURL());
    auto storage = std::make_unique<Storage>(ex, [](Page) { return nullptr; });
    storage->storageScript();
    const std::string value(size_t(megabytes) * 1000, 'x');
    for (int i = 0; i < 1000; ++i)
        storage->applyStorageOp("lsSet", {{"k", "clave" + std::to_string(i)}, {"v", value}},
                                Page::main);
    return storage;
}

void BM_SaveData(benchmark::State& state) {
    GlibExecutor ex;
    auto storage = filledStorage(ex, int(state.range(0)));
    for (auto _ : state) storage->saveData(true);
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1000 * 1000);
}
BENCHMARK(BM_SaveData)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_StorageScript10MB(benchmark::State& state) {
    GlibExecutor ex;
    auto storage = filledStorage(ex, 10);
    for (auto _ : state) benchmark::DoNotOptimize(storage->storageScript());
}
BENCHMARK(BM_StorageScript10MB)->Unit(benchmark::kMillisecond);

// One lsSet as the dispatcher hands it over, with its scheduling and mirror (no page attached).
void BM_StorageOp(benchmark::State& state) {
    GlibExecutor ex;
    std::filesystem::remove_all(dataFolderURL());
    Storage storage(ex, [](Page) { return nullptr; });
    storage.storageScript();
    int i = 0;
    for (auto _ : state)
        storage.applyStorageOp("lsSet", {{"k", "k" + std::to_string(i++ % 100)}, {"v", "valor"}},
                               Page::main);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StorageOp);

}  // namespace
}  // namespace velumo

BENCHMARK_MAIN();
