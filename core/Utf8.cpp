/*
 * Repairs, shortens and writes UTF-8 at the level of bytes, without a Unicode library. The
 * repairing function accepts any bytes and returns valid UTF-8; the other two trust their input
 * and do not check it. No state is shared.
 */
#include "core/Utf8.h"

#include <algorithm>

namespace velumo::utf8 {

std::string sanitize(std::string_view bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The allowed range of the second byte depends on the first (Unicode, table 3-7).
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // These limits exclude overlong forms (E0, F0), surrogates (ED) and values past
            // U+10FFFF (F4).
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // A stray continuation byte, C0, C1 or anything above F4 is replaced on its own.
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const unsigned char b = s[i + k];
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        if (k == len) {
            out.append(bytes.substr(i, len));
        } else {
            out += kReplacement;  // the maximal subpart that was valid so far
        }
        // The byte that broke the sequence is not consumed and is examined afresh: E2 82 41 gives
        // one U+FFFD and then "A". `k` is at least 1, so the loop always advances.
        i += k;
    }
    return out;
}

std::string_view prefixWithinUtf16Units(std::string_view text, size_t units) {
    size_t used = 0, i = 0;
    while (i < text.size()) {
        const unsigned char c = text[i];
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Four-byte characters take a surrogate pair in UTF-16. For "a" and an emoji with `units`
        // 2, the emoji would bring the total to 3, so only "a" is returned.
        const size_t cost = len == 4 ? 2 : 1;
        if (used + cost > units) break;
        used += cost;
        // The minimum keeps a character cut off at the end from pushing `i` past the text.
        i = std::min(text.size(), i + len);
    }
    return text.substr(0, i);
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        // The lead byte holds the top bits and each following byte six more: U+00E9 gives C3 A9.
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace velumo::utf8
