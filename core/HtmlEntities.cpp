/*
 * Turns character references in text into UTF-8 in a single pass from left to right. The decoder
 * finds each ampersand, takes the body up to the next semicolon and asks a lookup for its code
 * point, by number or by a table of names. The lookup answers 0 for anything that is no reference,
 * and the decoder then copies the ampersand and goes on right after it.
 */
#include "core/HtmlEntities.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "core/Utf8.h"

namespace velumo::html {

namespace {

// One table row. `code` must not be 0, because the lookup uses 0 for "not found".
struct Named {
    std::string_view name;
    char32_t code;
};

// Sorted by name (byte order) for a binary search.
constexpr auto kNamed = std::to_array<Named>({
    {"AElig", 198},  {"Aacute", 193}, {"Acirc", 194},   {"Agrave", 192},  {"Aring", 197},
    {"Atilde", 195}, {"Auml", 196},   {"Ccedil", 199},  {"Dagger", 8225}, {"ETH", 208},
    {"Eacute", 201}, {"Ecirc", 202},  {"Egrave", 200},  {"Euml", 203},    {"Iacute", 205},
    {"Icirc", 206},  {"Igrave", 204}, {"Iuml", 207},    {"Ntilde", 209},  {"OElig", 338},
    {"Oacute", 211}, {"Ocirc", 212},  {"Ograve", 210},  {"Oslash", 216},  {"Otilde", 213},
    {"Ouml", 214},   {"Scaron", 352}, {"THORN", 222},   {"Uacute", 218},  {"Ucirc", 219},
    {"Ugrave", 217}, {"Uuml", 220},   {"Yacute", 221},  {"Yuml", 376},    {"aacute", 225},
    {"acirc", 226},  {"acute", 180},  {"aelig", 230},   {"agrave", 224},  {"amp", 38},
    {"apos", 39},    {"aring", 229},  {"atilde", 227},  {"auml", 228},    {"bdquo", 8222},
    {"brvbar", 166}, {"bull", 8226},  {"ccedil", 231},  {"cedil", 184},   {"cent", 162},
    {"circ", 710},   {"copy", 169},   {"curren", 164},  {"dagger", 8224}, {"deg", 176},
    {"divide", 247}, {"eacute", 233}, {"ecirc", 234},   {"egrave", 232},  {"emsp", 8195},
    {"ensp", 8194},  {"eth", 240},    {"euml", 235},    {"euro", 8364},   {"frac12", 189},
    {"frac14", 188}, {"frac34", 190}, {"gt", 62},       {"hellip", 8230}, {"iacute", 237},
    {"icirc", 238},  {"iexcl", 161},  {"igrave", 236},  {"iquest", 191},  {"iuml", 239},
    {"laquo", 171},  {"ldquo", 8220}, {"lrm", 8206},    {"lsaquo", 8249}, {"lsquo", 8216},
    {"lt", 60},      {"macr", 175},   {"mdash", 8212},  {"micro", 181},   {"middot", 183},
    {"nbsp", 160},   {"ndash", 8211}, {"not", 172},     {"ntilde", 241},  {"oacute", 243},
    {"ocirc", 244},  {"oelig", 339},  {"ograve", 242},  {"ordf", 170},    {"ordm", 186},
    {"oslash", 248}, {"otilde", 245}, {"ouml", 246},    {"para", 182},    {"permil", 8240},
    {"plusmn", 177}, {"pound", 163},  {"quot", 34},     {"raquo", 187},   {"rdquo", 8221},
    {"reg", 174},    {"rlm", 8207},   {"rsaquo", 8250}, {"rsquo", 8217},  {"sbquo", 8218},
    {"scaron", 353}, {"sect", 167},   {"shy", 173},     {"sup1", 185},    {"sup2", 178},
    {"sup3", 179},   {"szlig", 223},  {"thinsp", 8201}, {"thorn", 254},   {"tilde", 732},
    {"times", 215},  {"trade", 8482}, {"uacute", 250},  {"ucirc", 251},   {"ugrave", 249},
    {"uml", 168},    {"uuml", 252},   {"yacute", 253},  {"yen", 165},     {"yuml", 255},
    {"zwj", 8205},   {"zwnj", 8204},
});

// The character that the reference `body` (between '&' and ';') stands for, or 0.
char32_t reference(std::string_view body) {
    // The size test comes first so that `body[1]` exists; a bare "#" falls through to the name
    // search and is not found there.
    if (body.size() > 1 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        // Eight digits fit in 32 bits even in hexadecimal (FFFFFFFF), so the conversion below
        // cannot overflow.
        if (digits.empty() || digits.size() > 8) return 0;
        uint32_t v = 0;
        const auto r =
            std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
        // The conversion stops at the first character that is no digit, so the end pointer must be
        // checked as well: "#12a" parses 12 and is refused here.
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return 0;
        if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
        return char32_t(v);
    }
    // Finds the first name not less than `body`, which may be a different name or the end, hence
    // the equality test below. Case matters: "Eacute" and "eacute" are separate rows.
    const auto it = std::lower_bound(kNamed.begin(), kNamed.end(), body,
                                     [](const Named& n, std::string_view b) { return n.name < b; });
    return it != kNamed.end() && it->name == body ? it->code : 0;
}

}  // namespace

std::string decodeEntities(std::string_view text) {
    std::string out;
    // The result is never longer than the input: even "&#0;", four bytes, becomes the three bytes
    // of U+FFFD.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        // A distance of 10 allows a body of nine characters, enough for "#x10FFFF" and for every
        // name in the table. It also keeps a stray ampersand from pairing with a semicolon far
        // away.
        const size_t semi = text.find(';', amp + 1);
        const char32_t c = semi != std::string_view::npos && semi - amp <= 10
                               ? reference(text.substr(amp + 1, semi - amp - 1))
                               : 0;
        if (c == 0) {
            out += '&';
            // Stepping over the ampersand alone lets a reference that starts inside the rejected
            // body still be found: in "&&amp;" the first ampersand is copied and the second begins
            // a valid reference.
            i = amp + 1;
            continue;
        }
        utf8::append(out, c);
        // Resuming after the semicolon means decoded output is not read again, so "&amp;lt;" gives
        // "&lt;".
        i = semi + 1;
    }
    // The tail after the last ampersand, or the whole text when there is none.
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

}  // namespace velumo::html
