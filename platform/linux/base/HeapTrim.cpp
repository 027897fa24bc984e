#include "platform/linux/base/HeapTrim.h"

#include <malloc.h>

namespace velumo {

HeapTrim::HeapTrim(Executor& executor, std::function<void()> trim)
    : executor_(executor), trim_(trim ? std::move(trim) : [] { malloc_trim(0); }) {}

void HeapTrim::noted(size_t bytes) {
    VELUMO_ASSERT_MAIN(executor_);
    bytes_ += bytes;
    last_ = executor_.clock().now();
    if (waiting_ || bytes_ < kThreshold) return;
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
    bytes_ = 0;
    inFlight_.add(
        runThenAnswer(executor_.background(Priority::utility), executor_.main(), trim_, [this] {
            trimming_ = false;
            ++trims_;
        }));
}

}  // namespace velumo
