// The host under rounds of fuzzed messages to every main op (tests/integration/FuzzHost.cpp, run
// as a child in this test's session): it answers every request, and what a round of large
// messages takes from the system comes back once the round is over.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace velumo {
namespace {

struct Round {
    int sent = 0;
    long rssKB = 0;
};

struct FuzzRun {
    int status = -1;
    long readyKB = 0;
    std::vector<Round> rounds;
    std::string output;
};

FuzzRun fuzz(int rounds, int messages, double scale) {
    FuzzRun run;
    const std::string command = std::string(VELUMO_FUZZ_HOST) + " " + std::to_string(rounds) + " " +
                                std::to_string(messages) + " " + std::to_string(scale);
    FILE* out = popen(command.c_str(), "r");
    if (!out) return run;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        run.output += line;
        std::istringstream in(line);
        std::string word, rss;
        in >> word;
        if (word == "ready") {
            in >> rss >> run.readyKB;
        } else if (word == "round") {
            Round r;
            int index = 0;
            std::string sentWord;
            in >> index >> sentWord >> r.sent >> rss >> r.rssKB;
            run.rounds.push_back(r);
        }
    }
    run.status = pclose(out);
    return run;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // its own heap keeps freed memory aside: only answers count
#else
constexpr bool kSanitized = false;
#endif

TEST(BridgeLoad, EveryRequestIsAnsweredAndTheMemoryOfARoundComesBack) {
    // Texts of up to 4 MB: a round of 2,000 messages is about 400 MB of JSON, at most 30 MB each.
    const int rounds = kSanitized ? 2 : 4;
    const FuzzRun run = kSanitized ? fuzz(rounds, 2000, 1) : fuzz(rounds, 2000, 10);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    ASSERT_GT(run.readyKB, 0) << run.output;
    ASSERT_EQ(run.rounds.size(), size_t(rounds)) << run.output;
    for (const auto& r : run.rounds) EXPECT_GT(r.sent, 0) << run.output;
    // Given back, the last round ended 60 to 110 MB above the host's size at its first ready
    // (its services and their engines loaded since); kept, 300 MB and more above it.
    if (!kSanitized) {
        EXPECT_LT(run.rounds.back().rssKB - run.readyKB, 180 * 1024) << run.output;
    }
}

}  // namespace
}  // namespace velumo
