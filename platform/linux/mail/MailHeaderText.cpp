#include "platform/linux/mail/MailHeaderText.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/Graphemes.h"
#include "core/Utf8.h"

namespace velumo::mailtext {

namespace {

// A server's words are shown up to this many characters.
constexpr size_t kMaxRefusalGraphemes = 200;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Windows-1252 as the WHATWG Encoding Standard reads it: its five unassigned bytes are the C1
// controls of the same value.
std::string fromWindows1252(std::string_view bytes) {
    static constexpr std::array<uint16_t, 32> k80 = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const unsigned char c : bytes) {
        if (c < 0x80)
            out += char(c);
        else
            utf8::append(out, c < 0xA0 ? k80[c - 0x80] : c);
    }
    return out;
}

bool isAscii(std::string_view s) {
    for (const unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool isValidUtf8(std::string_view s) {
    return isAscii(s) || utf8::sanitize(s) == s;
}

// Through iconv, each invalid sequence as U+FFFD; nullopt for a charset iconv does not know.
std::optional<std::string> throughIconv(std::string_view bytes, const std::string& charset) {
    iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
    if (cd == iconv_t(-1)) return std::nullopt;
    std::string out;
    std::vector<char> buffer(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buffer.data();
        size_t oLeft = buffer.size();
        const size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer.data(), size_t(o - buffer.data()));
        if (r != size_t(-1)) break;
        if (errno == E2BIG) continue;
        out += "\xEF\xBF\xBD";  // an invalid or cut sequence: one byte of it is skipped
        if (errno == EINVAL) break;
        ++in;
        --inLeft;
    }
    ::iconv_close(cd);
    return out;
}

// Decoded bytes of an encoded word in UTF-8.
std::string inCharset(std::string_view bytes, std::string charset) {
    charset = lower(charset);
    if (const size_t star = charset.find('*'); star != std::string::npos)
        charset.resize(star);  // RFC 2231 language
    if (charset == "utf-8" || charset == "utf8" || charset == "us-ascii" || charset == "ascii" ||
        charset.empty() || charset == "unknown-8bit" || charset == "x-unknown")
        return bytesAsText(bytes);
    if (charset == "iso-8859-1" || charset == "iso8859-1" || charset == "iso_8859-1" ||
        charset == "latin1" || charset == "latin-1" || charset == "l1" ||
        charset == "windows-1252" || charset == "cp1252")
        return fromWindows1252(bytes);
    // Names that mail uses for the larger charsets iconv knows by another name.
    if (charset == "gb2312" || charset == "gbk") charset = "gb18030";
    if (charset == "ks_c_5601-1987") charset = "cp949";
    if (charset == "iso-8859-8-i") charset = "iso-8859-8";
    if (auto converted = throughIconv(bytes, charset)) return utf8::sanitize(*converted);
    return bytesAsText(bytes);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string qDecoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            out += ' ';
        } else if (s[i] == '=' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
                   hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Lenient: letters outside the alphabet are skipped and the padding may be missing.
std::string bDecoded(std::string_view s) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : s) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        if (c >= '0' && c <= '9') v = c - '0' + 52;
        if (c == '+') v = 62;
        if (c == '/') v = 63;
        if (c == '=') break;
        if (v < 0) continue;
        bits = (bits << 6) | uint32_t(v);
        if ((count += 6) >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

// One encoded word at `at` ("=?charset?Q?text?="): its charset, its bytes and its end.
struct EncodedWord {
    std::string charset;
    std::string bytes;
    size_t end = 0;
};

std::optional<EncodedWord> encodedWordAt(std::string_view s, size_t at) {
    if (s.compare(at, 2, "=?") != 0) return std::nullopt;
    const size_t q1 = s.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 == at + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?')
        return std::nullopt;
    const char encoding = s[q1 + 1];
    const size_t end = s.find("?=", q1 + 3);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view charset = s.substr(at + 2, q1 - at - 2);
    if (charset.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    const std::string_view text = s.substr(q1 + 3, end - q1 - 3);
    EncodedWord w{.charset = std::string(charset), .bytes = {}, .end = end + 2};
    if (encoding == 'Q' || encoding == 'q')
        w.bytes = qDecoded(text);
    else if (encoding == 'B' || encoding == 'b')
        w.bytes = bDecoded(text);
    else
        return std::nullopt;
    return w;
}

// Control characters, C1 ones included, as spaces.
std::string withoutControls(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = s[i];
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80 &&
                   (unsigned char)s[i + 1] <= 0x9F) {
            out += ' ';
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Days from 1970-01-01 to that civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

int monthOf(std::string_view name) {
    static constexpr const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() < 3) return 0;
    char l[3];
    for (int i = 0; i < 3; ++i)
        l[i] = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
    for (int k = 0; k < 12; ++k)
        if (l[0] == months[k][0] && l[1] == months[k][1] && l[2] == months[k][2]) return k + 1;
    return 0;
}

// ms since 1970 UTC of a checked civil time at `zoneMinutes` east of UTC; 0 when any part is out
// of range or it is not after 1970.
double msOf(int64_t year, int month, int day, int hour, int minute, int second, int zoneMinutes) {
    if (month < 1 || month > 12 || day < 1 || unsigned(day) > daysInMonth(year, unsigned(month)) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return 0;
    const int64_t seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 +
                            hour * 3600 + minute * 60 + std::min(second, 59) -
                            int64_t(zoneMinutes) * 60;
    if (seconds < 365 * 86400) return 0;  // 1970, and the zero dates of broken headers
    return double(seconds) * 1000.0;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int toInt(std::string_view s) {
    int v = 0;
    for (const char c : s) v = v * 10 + (c - '0');
    return v;
}

// "+0100", "-0500": minutes east of UTC.
std::optional<int> numericZone(std::string_view z) {
    if (z.size() != 5 || (z[0] != '+' && z[0] != '-') || !allDigits(z.substr(1)))
        return std::nullopt;
    const int hh = toInt(z.substr(1, 2)), mm = toInt(z.substr(3, 2));
    if (mm > 59) return std::nullopt;
    return (z[0] == '-' ? -1 : 1) * (hh * 60 + mm);
}

std::optional<int> namedZone(std::string_view z) {
    const std::string l = lower(z);
    if (l == "ut" || l == "utc" || l == "gmt" || l == "z") return 0;
    if (l == "est") return -300;
    if (l == "edt") return -240;
    if (l == "cst") return -360;
    if (l == "cdt") return -300;
    if (l == "mst") return -420;
    if (l == "mdt") return -360;
    if (l == "pst") return -480;
    if (l == "pdt") return -420;
    if (l.size() == 1 && l[0] >= 'a' && l[0] <= 'z' && l[0] != 'j') return 0;  // military
    return std::nullopt;
}

// "hh:mm" or "hh:mm:ss".
bool timeOf(std::string_view t, int& h, int& m, int& s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= t.size(); ++i)
        if (i == t.size() || t[i] == ':') {
            parts.push_back(t.substr(start, i - start));
            start = i + 1;
        }
    if (parts.size() < 2 || parts.size() > 3) return false;
    for (const auto p : parts)
        if (!allDigits(p) || p.size() > 2) return false;
    h = toInt(parts[0]);
    m = toInt(parts[1]);
    s = parts.size() == 3 ? toInt(parts[2]) : 0;
    return true;
}

}  // namespace

std::string bytesAsText(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    return fromWindows1252(bytes);
}

std::string headerText(std::string_view raw) {
    // Most values are printable ASCII already.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7F; }) &&
        raw.find("=?") == std::string_view::npos)
        return std::string(raw);
    // Unfolded: a line break and the space after it are one space.
    std::string s;
    s.reserve(raw.size());
    for (const char c : raw)
        if (c != '\r' && c != '\n') s += c;

    // Plain runs and encoded words; the space between two encoded words is not shown, and
    // neighbouring words in one charset are decoded together (a character may be split
    // between them).
    struct Piece {
        bool encoded;
        std::string charset;
        std::string bytes;
    };
    std::vector<Piece> pieces;
    std::string plain;
    bool plainValid = true;
    for (size_t i = 0; i < s.size();) {
        const size_t next = s.find("=?", i);
        const auto word = next == std::string::npos ? std::nullopt : encodedWordAt(s, next);
        if (!word) {
            const size_t upTo = next == std::string::npos ? s.size() : next + 2;
            plain.append(s, i, upTo - i);
            i = upTo;
            continue;
        }
        plain.append(s, i, next - i);
        const bool onlySpace = plain.find_first_not_of(" \t") == std::string::npos &&
                               !pieces.empty() && pieces.back().encoded;
        if (!plain.empty() && !onlySpace) {
            plainValid = plainValid && isValidUtf8(plain);
            pieces.push_back({false, "", std::move(plain)});
        }
        plain.clear();
        if (!pieces.empty() && pieces.back().encoded &&
            lower(pieces.back().charset) == lower(word->charset))
            pieces.back().bytes += word->bytes;
        else
            pieces.push_back({true, word->charset, word->bytes});
        i = word->end;
    }
    if (!plain.empty()) {
        plainValid = plainValid && isValidUtf8(plain);
        pieces.push_back({false, "", std::move(plain)});
    }
    std::string out;
    for (const auto& p : pieces) {
        if (p.encoded)
            out += inCharset(p.bytes, p.charset);
        else
            out += plainValid ? p.bytes : fromWindows1252(p.bytes);
    }
    return withoutControls(std::move(out));
}

double imapDate(std::string_view t) {
    // date-time = DQUOTE date-day-fixed "-" date-month "-" date-year SP time SP zone DQUOTE
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    const size_t d1 = t.find('-');
    if (d1 == std::string_view::npos || d1 == 0 || d1 > 2) return 0;
    const size_t d2 = t.find('-', d1 + 1);
    const size_t sp1 = t.find(' ', d1);
    if (d2 == std::string_view::npos || sp1 == std::string_view::npos || d2 > sp1) return 0;
    const size_t sp2 = t.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return 0;
    const auto day = t.substr(0, d1), month = t.substr(d1 + 1, d2 - d1 - 1),
               year = t.substr(d2 + 1, sp1 - d2 - 1), time = t.substr(sp1 + 1, sp2 - sp1 - 1),
               zone = t.substr(sp2 + 1);
    int h = 0, m = 0, s = 0;
    const int mon = month.size() == 3 ? monthOf(month) : 0;
    const auto z = numericZone(zone);
    if (!allDigits(day) || mon == 0 || year.size() != 4 || !allDigits(year) || time.size() != 8 ||
        !timeOf(time, h, m, s) || !z)
        return 0;
    return msOf(toInt(year), mon, toInt(day), h, m, s, *z);
}

double headerDate(std::string_view text) {
    // Comments out, commas as spaces, then each token by what it looks like: the day of the
    // week is optional and the day and month may come in either order.
    std::string clean;
    int depth = 0;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (depth == 0) clean += c == ',' ? ' ' : c;
        if (c == ')' && depth > 0) --depth;
    }
    std::vector<std::string_view> tokens;
    const std::string_view all = clean;
    for (size_t i = 0; i < all.size();) {
        while (i < all.size() && isSpace(all[i])) ++i;
        const size_t start = i;
        while (i < all.size() && !isSpace(all[i])) ++i;
        if (i > start) tokens.push_back(all.substr(start, i - start));
    }
    int day = 0, month = 0, h = -1, m = 0, s = 0;
    int64_t year = -1;
    std::optional<int> zone;
    bool timeSeen = false;
    for (const auto tok : tokens) {
        if (tok.find(':') != std::string_view::npos) {
            if (timeSeen || !timeOf(tok, h, m, s)) return 0;
            timeSeen = true;
        } else if (auto z = numericZone(tok)) {
            if (zone) return 0;
            zone = z;
        } else if (allDigits(tok)) {
            if (day == 0 && tok.size() <= 2 && year < 0) {
                day = toInt(tok);
                if (day == 0) return 0;
            } else if (year < 0 && tok.size() <= 4) {
                year = toInt(tok);
                if (tok.size() == 2) year += year < 50 ? 2000 : 1900;
                if (tok.size() == 3) year += 1900;
            } else {
                return 0;
            }
        } else if (const int mon = monthOf(tok); mon && month == 0 && tok.size() <= 9) {
            month = mon;
        } else if (auto z = timeSeen ? namedZone(tok) : std::nullopt) {
            if (zone) return 0;
            zone = z;
        } else if (!timeSeen && day == 0) {
            continue;  // the day of the week, in whatever language
        } else {
            return 0;
        }
    }
    if (day == 0 || month == 0 || year < 0 || !timeSeen) return 0;
    return msOf(year, month, day, h, m, s, zone.value_or(0));
}

std::string serverRefusal(std::string_view line) {
    auto isStatus = [](std::string_view w) {
        const std::string l = lower(w);
        return l == "ok" || l == "no" || l == "bad" || l == "bye" || l == "preauth";
    };
    auto firstWord = [](std::string_view s) { return s.substr(0, s.find(' ')); };
    auto trimmed = [](std::string_view s) {
        while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
        while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
        return s;
    };
    std::string_view t = trimmed(line);
    auto dropWord = [&] {
        const size_t sp = t.find(' ');
        t = sp == std::string_view::npos ? std::string_view() : trimmed(t.substr(sp + 1));
    };
    if (isStatus(firstWord(t))) {
        dropWord();
    } else {
        const size_t sp = t.find(' ');
        if (sp != std::string_view::npos && isStatus(firstWord(trimmed(t.substr(sp + 1))))) {
            dropWord();
            dropWord();
        }
    }
    if (!t.empty() && t.front() == '[') {
        const size_t close = t.find(']');
        t = close == std::string_view::npos ? std::string_view() : trimmed(t.substr(close + 1));
    }
    if (t.empty()) return "";
    std::string said = withoutControls(bytesAsText(t));
    const std::string cut = graphemes::prefix(said, kMaxRefusalGraphemes);
    if (cut.size() < said.size()) said = cut + "…";
    return "El servidor ha respondido: " + said;
}

}  // namespace velumo::mailtext
