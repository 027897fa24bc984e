#include "platform/linux/base/HeapTrim.h"

#include <malloc.h>

namespace velumo {

namespace {

std::function<void()> realHeap() {
    // A fixed threshold also stops malloc from raising it after the first large free.
    mallopt(M_MMAP_THRESHOLD, int(HeapTrim::kMapThreshold));
    return [] { malloc_trim(0); };
}

}  // namespace

HeapTrim::HeapTrim(Executor& executor, std::function<void()> trim)
    : executor_(executor), trim_(trim ? std::move(trim) : realHeap()) {}

void HeapTrim::noted(size_t bytes) {
    VELUMO_ASSERT_MAIN(executor_);
    bytes_ += bytes;
    last_ = executor_.clock().now();
    if (waiting_ || trimming_ || (bytes_ < kThreshold && !unsettled_)) return;
    wait();
}

void HeapTrim::wait() {
    waiting_ = true;
    deadline_ = last_ + kLatest;
    inFlight_.add(executor_.main().postAfter(kQuiet, [this] { check(); }));
}

void HeapTrim::check() {
    const SteadyTime now = executor_.clock().now();
    const SteadyTime quietAt = last_ + kQuiet;
    if (now < quietAt && now < deadline_) {
        inFlight_.add(
            executor_.main().postAfter(std::min(quietAt, deadline_) - now, [this] { check(); }));
        return;
    }
    waiting_ = false;
    trimming_ = true;
    // A trim in the middle of steady work leaves what that work frees later: the work that
    // follows, however little, is trimmed once it is quiet.
    unsettled_ = now < quietAt;
    bytes_ = 0;
    inFlight_.add(
        runThenAnswer(executor_.background(Priority::utility), executor_.main(), trim_, [this] {
            trimming_ = false;
            ++trims_;
            if (bytes_ >= kThreshold || (unsettled_ && bytes_ > 0)) wait();
        }));
}

}  // namespace velumo
