// The host's memory under rounds of fuzzed messages to every main op (the fuzzing host of the
// integration tests, tests/integration/FuzzHost.cpp): its size at the first ready, the highest
// it reached during the rounds, and its size after the last one, when the round's work is over.
// Run inside a display and a session (scripts/bench does).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

struct Figures {
    double readyMB = 0, peakMB = 0, lastMB = 0;
    int rounds = 0;
};

Figures fuzz(int rounds, int messages, double scale) {
    Figures f;
    const std::string command = "VELUMO_FUZZ_PEAKS=1 " + std::string(VELUMO_FUZZ_HOST) + " " +
                                std::to_string(rounds) + " " + std::to_string(messages) + " " +
                                std::to_string(scale);
    FILE* out = popen(command.c_str(), "r");
    if (!out) return f;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        std::istringstream in(line);
        std::string word, n, sent, rss;
        long kb = 0;
        in >> word;
        if (word == "ready" && in >> rss >> kb) f.readyMB = kb / 1024.0;
        if (word == "round" && in >> n >> sent >> n >> rss >> kb)
            f.lastMB = kb / 1024.0, ++f.rounds;
        if (word == "peak" && in >> rss >> kb) f.peakMB = std::max(f.peakMB, kb / 1024.0);
    }
    pclose(out);
    return f;
}

// Four rounds of 2,000 messages, texts of up to 4 MB (about 400 MB of JSON a round).
void BM_MemoryAfterFuzzedRounds(benchmark::State& state) {
    for (auto _ : state) {
        const Figures f = fuzz(4, 2000, 10);
        if (f.rounds != 4) {
            state.SkipWithError("the fuzzing host did not finish its rounds");
            return;
        }
        state.counters["ready_MB"] = f.readyMB;
        state.counters["peak_MB"] = f.peakMB;
        state.counters["after_MB"] = f.lastMB;
        state.counters["kept_MB"] = f.lastMB - f.readyMB;
    }
}
BENCHMARK(BM_MemoryAfterFuzzedRounds)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
