#pragma once
// Hands back to the system the memory that glibc's malloc keeps after large transient work. malloc
// keeps freed blocks in its arenas and gives pages back only from the top of a heap, and once a
// large block has been freed, blocks of up to 32 MB come from the heap instead of maps of their
// own. After bursts of large bridge messages the host therefore stayed at its high-water mark:
// 2,000 fuzzed messages left it at 450 MB with 340 MB of that free in malloc, and malloc_trim
// brought it back to 220 MB. A trim only gives back what is free when it runs, though, and the
// work that a burst starts (a data file written, a lookup that waits its turn) may end well after
// the trim: so the real heap keeps blocks of kMapThreshold and more in maps of their own, which go
// back to the system as soon as they are freed. The web views note the bytes of the messages,
// pushes and user scripts they handle; once enough have passed, the trim runs on the background
// queue when that work has been quiet for a moment, or after a few seconds of steady work, and then
// once more when that steady work has gone quiet. Main thread only.

#include <cstddef>
#include <functional>

#include "platform/Executor.h"

namespace velumo {

class HeapTrim {
  public:
    // Bytes of transient work that make a trim worth its cost (about 30 ms for 300 MB free).
    static constexpr size_t kThreshold = size_t(16) << 20;
    // The trim waits until the work has been quiet this long, but no longer than kLatest after
    // the work that crossed the threshold.
    static constexpr auto kQuiet = std::chrono::seconds(1);
    static constexpr auto kLatest = std::chrono::seconds(10);

    // Blocks of this size and more are mapped on their own, on the real heap.
    static constexpr size_t kMapThreshold = size_t(256) << 10;

    // `trim` runs on the background queue; by default, malloc_trim(0), and the heap maps large
    // blocks on their own from then on.
    explicit HeapTrim(Executor& executor, std::function<void()> trim = {});
    HeapTrim(const HeapTrim&) = delete;
    HeapTrim& operator=(const HeapTrim&) = delete;

    // Transient work of `bytes` (a message read, a script sent) has just been done.
    void noted(size_t bytes);

    // Whether a trim waits or runs, and how many have finished (for tests that measure after).
    bool busy() const { return waiting_ || trimming_; }
    size_t trims() const { return trims_; }

  private:
    void wait();
    void check();

    Executor& executor_;
    const std::function<void()> trim_;
    size_t bytes_ = 0;       // noted since the last trim
    SteadyTime last_{};      // when work was last noted
    SteadyTime deadline_{};  // the latest moment for the trim that waits
    bool waiting_ = false;   // a check is posted
    bool trimming_ = false;
    bool unsettled_ = false;  // the last trim ran while the work went on
    size_t trims_ = 0;
    InFlight inFlight_;
};

}  // namespace velumo
