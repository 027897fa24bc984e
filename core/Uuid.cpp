/*
 * Makes random 16-byte UUIDs and writes them as hexadecimal text of 36 characters; the lower-case
 * form is the upper-case one converted.
 */
#include "core/Uuid.h"

#include <cctype>
#include <random>

namespace velumo::uuid {

std::string upper() {
    // One generator per thread, seeded at its first use, so concurrent calls share no state and
    // need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    unsigned char b[16];
    for (int i = 0; i < 16; i += 8) {
        const uint64_t r = rng();
        for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
    return out;
}

std::string lower() {
    std::string s = upper();
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace velumo::uuid
