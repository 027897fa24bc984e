/*
 * Reads and writes JSON around Boost.JSON so that lone UTF-16 surrogates, which strict parsing
 * refuses, can be replaced or carried through. Parsing tries the strict way first and rewrites the
 * offending escapes only after a failure. Surrogates that are kept live in strings as three bytes
 * starting with 0xED, and both writers look for that byte to turn them back into escapes. The byte
 * layout used when holding, validating and writing them must therefore stay the same.
 */
#include "core/Json.h"

#include <cstdint>
#include <cstring>

#include "core/Text.h"

namespace velumo::json {

std::optional<bj::value> parse(std::string_view text) {
    boost::system::error_code ec;
    bj::value v = bj::parse(text, ec);
    if (ec) return std::nullopt;
    return v;
}

namespace {

// The code unit of a \uXXXX escape at `at` (pointing at the backslash), or -1.
int escapeAt(std::string_view text, size_t at) {
    // The length test runs first, so `at` may lie at or past the end of the text, as it can when
    // looking for the second half of a pair.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int h = text::hexValue(text[i]);
        if (h < 0) return -1;
        // Each digit shifts the value by four bits: 00e9 goes 0, 0, 14, 233.
        v = v * 16 + h;
    }
    return v;
}

// Calls `lone(out, unit)` for each \u escape of a lone surrogate and copies the rest.
template <typename Lone>
std::string rewriteLoneSurrogateEscapes(std::string_view text, Lone lone) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        const int unit = escapeAt(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) {  // any other escape, kept whole
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        const int next = escapeAt(text, i + 6);
        if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {  // a proper pair
            out.append(text.substr(i, 12));
            i += 12;
            continue;
        }
        lone(out, unit);
        i += 6;
    }
    return out;
}

constexpr char kHex[] = "0123456789abcdef";

// The surrogate code unit held in WTF-8 at `p` (three bytes at least), or -1.
int surrogateAt(const char* p) {
    const auto b0 = static_cast<unsigned char>(p[0]), b1 = static_cast<unsigned char>(p[1]),
               b2 = static_cast<unsigned char>(p[2]);
    // 0xED followed by 80..9F is an ordinary character (U+D000 to U+D7FF); A0..BF marks a
    // surrogate.
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return -1;
    // ED A0 BD gives D000 | 0800 | 003D = D83D.
    return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

void appendUnitEscape(std::string& out, int unit) {
    out += "\\u";
    // Takes the four hex digits from the highest down: D83D gives d, 8, 3, d.
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

// `text` with every surrogate held in WTF-8 written as its \u escape.
std::string escapeHeldSurrogates(std::string text) {
    if (text.find('\xED') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const int unit = i + 3 <= text.size() ? surrogateAt(text.data() + i) : -1;
        if (unit < 0) {
            out += text[i];
            continue;
        }
        appendUnitEscape(out, unit);
        // With the loop's own step this passes the three bytes just written as an escape.
        i += 2;
    }
    return out;
}

}  // namespace

std::string replaceLoneSurrogateEscapes(std::string_view text) {
    // The replacement is itself an escape of six characters, so the result is still JSON text and
    // has the same length.
    return rewriteLoneSurrogateEscapes(text, [](std::string& out, int) { out += "\\uFFFD"; });
}

std::string loneSurrogateEscapesAsBytes(std::string_view text) {
    return rewriteLoneSurrogateEscapes(text, [](std::string& out, int unit) {
        // The lead byte is constant because every surrogate begins with the hex digit D. D83D
        // becomes ED A0 BD, the inverse of surrogateAt().
        out += char(0xED);
        out += char(0x80 | ((unit >> 6) & 0x3F));
        out += char(0x80 | (unit & 0x3F));
    });
}

std::optional<bj::value> parseKeepingSurrogates(std::string_view text) {
    if (auto v = parse(text)) return v;
    if (text.find("\\u") == std::string_view::npos) return std::nullopt;
    const std::string held = loneSurrogateEscapesAsBytes(text);
    // The second parse has Boost's UTF-8 check switched off, so this check takes its place and
    // lets through nothing malformed except held surrogates.
    if (!isValidWtf8(held)) return std::nullopt;
    bj::parse_options options;
    options.allow_invalid_utf8 = true;
    boost::system::error_code ec;
    bj::value v = bj::parse(held, ec, {}, options);
    if (ec) return std::nullopt;
    return v;
}

std::optional<bj::value> parseFromPage(std::string_view text) {
    if (auto v = parse(text)) return v;
    if (text.find("\\u") == std::string_view::npos) return std::nullopt;
    // The rewritten text is parsed strictly again, so any other error still gives nullopt.
    return parse(replaceLoneSurrogateEscapes(text));
}

namespace {

// Whether any of the 8 bytes in `x` needs an escape: below 0x20, '"' or '\\'.
constexpr bool needsEscape(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Nonzero when some byte of `v` is zero: subtracting 1 borrows into that byte's high bit, and
    // `~v` rules out bytes that had it already. XOR with a repeated character turns matching bytes
    // into zero first. The last test works alike for control characters: 0x0A - 0x20 sets the high
    // bit, 0x41 - 0x20 does not. A borrow may also mark a neighbouring byte, so the result tells
    // whether there is a match, not where.
    const auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    return (hasZero(x ^ (ones * '"')) | hasZero(x ^ (ones * '\\')) |
            ((x - ones * 0x20) & ~x & highs)) != 0;
}

// `s` escaped as inside a JSON string literal, surrogates held in WTF-8 aside.
void appendEscaped(std::string& out, std::string_view s) {
    size_t run = 0;  // start of the characters copied as they are
    for (size_t i = 0; i < s.size(); ++i) {
        // Eight plain bytes at a time; long texts rarely need an escape.
        while (i + 8 <= s.size()) {
            uint64_t word;
            // memcpy allows reading at any alignment.
            std::memcpy(&word, s.data() + i, 8);
            if (needsEscape(word)) break;
            i += 8;
        }
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the plain characters gathered so far before the escape is written, then starts
        // the next run after the escaped byte.
        out.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(s.substr(run));
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
    out += '"';
    // A lone surrogate held in WTF-8 starts with 0xED, which Unicode text rarely holds.
    for (size_t at; (at = s.find('\xED')) != std::string_view::npos;) {
        const int unit = at + 3 <= s.size() ? surrogateAt(s.data() + at) : -1;
        // When 0xED starts an ordinary character, it goes out with the text before it and the rest
        // of the character follows in the next round; the bytes still end up adjacent.
        appendEscaped(out, s.substr(0, unit < 0 ? at + 1 : at));
        if (unit >= 0) appendUnitEscape(out, unit);
        s.remove_prefix(unit < 0 ? at + 1 : at + 3);
    }
    appendEscaped(out, s);
    out += '"';
}

std::string compact(const bj::value& value) {
    // The escapes can be put in after serializing because bytes outside ASCII occur in JSON only
    // inside strings.
    return escapeHeldSurrogates(bj::serialize(value));
}

namespace {

// Decodes each sequence to its code point so that the range can be judged too. `surrogatesHeld`
// lifts the ban on D800..DFFF and changes nothing else.
bool validUtf8(std::string_view text, bool surrogatesHeld) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte or 0xF8 and above cannot start a character.
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            // E2 82 AC builds up as 2, 0x82, 0x20AC. The overlong C0 80 would give 0, which the
            // check below refuses for two bytes.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (!surrogatesHeld && cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    return validUtf8(text, false);
}

bool isValidWtf8(std::string_view text) {
    return validUtf8(text, true);
}

bj::array stringArray(const std::vector<std::string>& items) {
    bj::array out;
    out.reserve(items.size());
    for (const auto& s : items) out.emplace_back(s);
    return out;
}

// An empty object passes; a value of another kind does not.
bool isObjectOfStrings(const bj::value& value) {
    const auto* obj = value.if_object();
    if (!obj) return false;
    for (const auto& member : *obj)
        if (!member.value().is_string()) return false;
    return true;
}

}  // namespace velumo::json
