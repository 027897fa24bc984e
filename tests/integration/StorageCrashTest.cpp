// Kills a process that keeps the page's storage at random moments while it takes bursts of
// changes: after every kill datos.json parses, holds one state that was really sent, and holds
// every change older than 2.4 seconds.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "store/DataFolder.h"
#include "tests/integration/StorageCrashPayload.h"

namespace velumo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    int input = -1;
};

Child spawn() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(VELUMO_CRASH_CHILD, VELUMO_CRASH_CHILD, nullptr);
        ::_exit(127);
    }
    ::close(fds[0]);
    return {pid, fds[1]};
}

TEST(StorageCrash, EveryKillLeavesAConsistentRecentDataFile) {
    namespace fs = std::filesystem;
    std::mt19937 rng(20261220);
    long next = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child child = spawn();
        const long roundStart = next + 1;
        // (time sent, n) of every change of this round
        std::vector<std::pair<Clock::time_point, long>> sent;
        const auto killAt = Clock::now() + std::chrono::milliseconds(300 + rng() % 3200);
        while (Clock::now() < killAt) {
            const int burst = 1 + int(rng() % 20);
            for (int i = 0; i < burst && Clock::now() < killAt; ++i) {
                const std::string line = std::to_string(++next) + "\n";
                ASSERT_EQ(::write(child.input, line.data(), line.size()), ssize_t(line.size()));
                sent.emplace_back(Clock::now(), next);
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
        }
        const auto killed = Clock::now();
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        ::close(child.input);

        long mustHave = 0;
        for (const auto& [when, n] : sent)
            if (killed - when > 2400ms) mustHave = n;
        const auto bytes = readFile(dataFileURL());
        if (mustHave == 0 && !bytes) continue;  // nothing old enough to be owed yet
        ASSERT_TRUE(bytes);
        const auto parsed = json::parse(*bytes);
        ASSERT_TRUE(parsed && json::isObjectOfStrings(*parsed));
        const auto& data = parsed->as_object();
        const long n = std::stol(std::string(data.at("n").as_string()));
        EXPECT_GE(n, mustHave);
        EXPECT_LE(n, next);
        // Change n+1 sets k, then the payload, then n, each one storage op: a write may hold a
        // state between two of them, never anything that was not sent.
        const auto& payload = data.at("payload").as_string();
        EXPECT_TRUE(payload == testing::crashPayload(n) || payload == testing::crashPayload(n + 1))
            << "payload of another change than " << n;
        // The state is one that was sent: every k<r> is the last change with that residue (changes
        // of earlier rounds that were never saved are lost with their process).
        for (long j = std::max(roundStart, n - 49); j <= n; ++j) {
            const auto& k = data.at("k" + std::to_string(j % 50)).as_string();
            // The first op of change n+1 may already be in: it rewrites the oldest residue.
            EXPECT_TRUE(k == std::to_string(j) || (j == n - 49 && k == std::to_string(n + 1))) << j;
        }
        EXPECT_TRUE(json::parse(readFile(dataFolderURL() / "datos.anterior.json").value_or("{}")));
    }
}

}  // namespace
}  // namespace velumo
