/*
 * Converts between bytes and Base64 text by packing three bytes, or four letters of six bits, into
 * one 24-bit number. Both directions share `kAlphabet`: encode indexes it directly, and
 * decodeStrict uses the reverse table built from it at compile time.
 */
#include "core/Base64.h"

#include <array>
#include <cstdint>

namespace velumo::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeTable() {
    std::array<int8_t, 256> t{};
    // -1 marks bytes outside the alphabet. "=" is among them, so the decoder has to handle it
    // before the lookup.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kTable = makeTable();

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The uint8_t casts keep bytes from 0x80 up from being sign-extended into the upper bits
        // where char is signed.
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                           (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, with the missing ones taken as zero: "M" (0x4D) gives the
        // indices 19 and 16, so "TQ==".
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int v;
            if (c == '=') {
                // Padding may stand only in the last places of the last group. In "ab=c" `pad` is
                // 1, so the "=" at k = 2 fails 2 < 3 and the text is refused.
                if (!last || k < 4 - pad) return std::nullopt;
                v = 0;
            } else {
                v = kTable[static_cast<unsigned char>(c)];
                if (v < 0) return std::nullopt;
            }
            n = (n << 6) | uint32_t(v);
        }
        out += char((n >> 16) & 0xFF);
        // Padding gives no bytes: "TQ==" packs to 0x4D0000 and yields only "M", since `pad` is 2.
        if (!(last && pad >= 2)) out += char((n >> 8) & 0xFF);
        if (!(last && pad >= 1)) out += char(n & 0xFF);
    }
    return out;
}

}  // namespace velumo::base64
