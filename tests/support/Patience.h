#pragma once
// How long a test or a benchmark waits for something that must happen before it gives up: a
// guard against a hang, never a timing. A machine busy with other builds and test runs is slow,
// not this slow.

#include <chrono>
#include <functional>
#include <thread>

namespace velumo::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Checks `done` until it holds (what another process or thread does, with no main loop to
// tell); false once `limit` has passed without it.
inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // between two looks
    }
    return true;
}

}  // namespace velumo::testing
