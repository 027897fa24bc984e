#pragma once
// The payload that change n of the storage crash test writes: large enough that writes take time.

#include <string>

namespace velumo::testing {

inline std::string crashPayload(long n) {
    std::string s;
    s.reserve(64 * 1024);
    while (s.size() < 64 * 1024) s += "cambio " + std::to_string(n) + " \"ñ\\\n ";
    return s;
}

}  // namespace velumo::testing
