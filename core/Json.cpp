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
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int h = text::hexValue(text[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

std::string replaceLoneSurrogateEscapes(std::string_view text) {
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
        out += "\\uFFFD";
        i += 6;
    }
    return out;
}

std::optional<bj::value> parseFromPage(std::string_view text) {
    if (auto v = parse(text)) return v;
    if (text.find("\\u") == std::string_view::npos) return std::nullopt;
    return parse(replaceLoneSurrogateEscapes(text));
}

namespace {

// Whether any of the 8 bytes in `x` needs an escape: below 0x20, '"' or '\\'.
constexpr bool needsEscape(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    return (hasZero(x ^ (ones * '"')) | hasZero(x ^ (ones * '\\')) |
            ((x - ones * 0x20) & ~x & highs)) != 0;
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the characters copied as they are
    for (size_t i = 0; i < s.size(); ++i) {
        // Eight plain bytes at a time; long texts rarely need an escape.
        while (i + 8 <= s.size()) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (needsEscape(word)) break;
            i += 8;
        }
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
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
    out += '"';
}

std::string compact(const bj::value& value) {
    return bj::serialize(value);
}

bool isValidUtf8(std::string_view text) {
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
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bj::array stringArray(const std::vector<std::string>& items) {
    bj::array out;
    out.reserve(items.size());
    for (const auto& s : items) out.emplace_back(s);
    return out;
}

bool isObjectOfStrings(const bj::value& value) {
    const auto* obj = value.if_object();
    if (!obj) return false;
    for (const auto& member : *obj)
        if (!member.value().is_string()) return false;
    return true;
}

}  // namespace velumo::json
