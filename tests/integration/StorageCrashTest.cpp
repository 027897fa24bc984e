// Kills a process that keeps the page's storage at random moments while it takes bursts of
// changes: after every kill datos.json parses, holds one state that was really sent, and holds
// every change the storage had more than 2.4 seconds before.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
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
    int said = -1;  // the changes it has, one number a line
};

Child spawn() {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        ::execl(VELUMO_CRASH_CHILD, VELUMO_CRASH_CHILD, nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    return {pid, in[1], out[0]};
}

// When the child said it had each change, as its lines come, until it ends.
class Acknowledgements {
    using Said = std::vector<std::pair<Clock::time_point, long>>;
    struct Shared {
        std::mutex mutex;
        Said said;
    };

  public:
    explicit Acknowledgements(int fd)
        : reader_([shared = shared_, fd] {
              std::string line;
              char c;
              while (::read(fd, &c, 1) == 1) {
                  if (c != '\n') {
                      line += c;
                      continue;
                  }
                  char* end = nullptr;
                  const long n = std::strtol(line.c_str(), &end, 10);
                  if (end != line.c_str()) {
                      std::lock_guard lock(shared->mutex);
                      shared->said.emplace_back(Clock::now(), n);
                  }
                  line.clear();
              }
              ::close(fd);
          }) {}
    ~Acknowledgements() {
        if (reader_.joinable()) reader_.detach();  // a test that stopped early
    }
    // Once the child has ended.
    Said all() {
        reader_.join();
        std::lock_guard lock(shared_->mutex);
        return shared_->said;
    }

  private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread reader_;
};

TEST(StorageCrash, EveryKillLeavesAConsistentRecentDataFile) {
    namespace fs = std::filesystem;
    std::mt19937 rng(20261220);
    long next = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child child = spawn();
        Acknowledgements acknowledged(child.said);
        const long roundStart = next + 1;
        const auto killAt = Clock::now() + std::chrono::milliseconds(300 + rng() % 3200);
        while (Clock::now() < killAt) {
            const int burst = 1 + int(rng() % 20);
            for (int i = 0; i < burst && Clock::now() < killAt; ++i) {
                const std::string line = std::to_string(++next) + "\n";
                ASSERT_EQ(::write(child.input, line.data(), line.size()), ssize_t(line.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
        }
        const auto killed = Clock::now();
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        ::close(child.input);

        // Owed from when the storage had the change, whatever kept the child from reading it.
        long mustHave = 0;
        for (const auto& [when, n] : acknowledged.all())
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
