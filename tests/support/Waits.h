#pragma once
// Waits of the tests, each on a condition; the limit only guards against a hang, and a wait that
// reaches it is a failure that says where it waited.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <source_location>

#include "tests/support/Patience.h"

namespace velumo::testing {

inline void reportGaveUp(std::chrono::milliseconds limit, const std::source_location& where) {
    ADD_FAILURE_AT(where.file_name(), int(where.line()))
        << "gave up waiting after "
        << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
}

// pollUntil, with the failure when it gives up.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience,
                    const std::source_location where = std::source_location::current()) {
    if (pollUntil(done, limit)) return true;
    reportGaveUp(limit, where);
    return false;
}

}  // namespace velumo::testing
