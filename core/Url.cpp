/*
 * Checks, builds and takes apart URL texts, keeping no state between calls. Syntax checks and
 * percent-encoding are done by hand here, while non-ASCII host names go to ICU and full parsing
 * and resolving to uriparser. Several functions begin by looking for a scheme and give up without
 * one. The encoders treat an existing escape differently: encoded() keeps it, while component()
 * and fromPath() encode its percent sign again, so they are not interchangeable.
 */
#include "core/Url.h"

#include <unicode/uidna.h>
#include <uriparser/Uri.h>

#include <cctype>
#include <memory>

#include "core/Text.h"

namespace velumo::url {

std::optional<std::string> scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
    // Any other character before the first colon means the colon belongs to something else, as in
    // "a/b:c".
    for (size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::string(url.substr(0, colon));
}

bool isWellFormed(std::string_view text) {
    if (!scheme(text)) return false;
    static constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text, so "a:%4" is refused.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (kAllowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

namespace {

constexpr std::string_view kAllowedInURL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Encodes byte by byte, so a character outside ASCII becomes several escapes: "é" gives "%C3%A9".
// An escape is recognised only if it lies wholly within `part`.
void appendEncoded(std::string& out, std::string_view part) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        // An escape already there is kept whole.
        const bool escape =
            c == '%' && i + 2 < part.size() && isHex(part[i + 1]) && isHex(part[i + 2]);
        // For an existing escape just the "%" is copied here; its two digits pass as allowed
        // characters in the next rounds.
        if (escape || (c != '%' && kAllowedInURL.find(c) != std::string_view::npos)) {
            out += c;
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

// The ASCII form of a host name (UTS #46); nullopt when it is no host name.
std::optional<std::string> asciiHost(std::string_view host) {
    // These are refused rather than encoded, so a host containing a percent escape gives nullopt
    // as well.
    if (host.find_first_of(" <>\\^|%") != std::string_view::npos) return std::nullopt;
    bool ascii = true;
    for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(host);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES, &status),
        &uidna_close);
    if (U_FAILURE(status)) return std::nullopt;
    char out[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna.get(), host.data(), int32_t(host.size()), out,
                                             sizeof out, &info, &status);
    // ICU reports a bad name in `info.errors` while `status` can still be a success, so both are
    // tested. A result that fills the buffer is refused.
    if (U_FAILURE(status) || info.errors != 0 || n <= 0 || n >= int32_t(sizeof out))
        return std::nullopt;
    return std::string(out, size_t(n));
}

}  // namespace

std::optional<std::string> encoded(std::string_view text) {
    const auto s = scheme(text);
    if (!s) return std::nullopt;
    // The scheme and its colon are copied unchanged, since scheme() has already checked their
    // characters.
    std::string out(text.substr(0, s->size() + 1));
    std::string_view rest = text.substr(s->size() + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // Without a delimiter the search gives npos, and the minimum makes the authority run to
        // the end.
        const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        out += "//";
        // The last "@" ends the user information, so an earlier one stays part of it.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            appendEncoded(out, authority.substr(0, at + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority, port;
        // A bracketed IPv6 address has colons of its own, so it is not split and any port stays
        // attached to it.
        if (!host.starts_with("[")) {
            if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
                // The port keeps its colon: "host:8080" splits into "host" and ":8080", and with
                // no port nothing is added.
                port = host.substr(colon);
                host = host.substr(0, colon);
            }
        }
        const auto ascii = asciiHost(host);
        if (!ascii) return std::nullopt;
        appendEncoded(out, *ascii);
        appendEncoded(out, port);
    }
    appendEncoded(out, rest);
    return out;
}

namespace {

// A parsed URI that frees itself.
struct ParsedUri {
    UriUriA uri{};
    bool ok = false;
    explicit ParsedUri(std::string_view text) {
        const char* error = nullptr;
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) ==
             URI_SUCCESS;
    }
    ~ParsedUri() {
        if (ok) uriFreeUriMembersA(&uri);
    }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

}  // namespace

bool parses(std::string_view text) {
    ParsedUri u(text);
    // A relative reference parses too but has no scheme, so the scheme pointer tells the two
    // apart.
    return u.ok && u.uri.scheme.first != nullptr;
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    ParsedUri b(base), r(reference);
    if (!b.ok || !r.ok || !b.uri.scheme.first) return std::nullopt;
    UriUriA absolute{};
    if (uriAddBaseUriA(&absolute, &r.uri, &b.uri) != URI_SUCCESS) return std::nullopt;
    // Frees the members of `absolute` on every return below; the struct itself is on the stack.
    std::unique_ptr<UriUriA, decltype(&uriFreeUriMembersA)> owned(&absolute, &uriFreeUriMembersA);
    int chars = 0;
    if (uriToStringCharsRequiredA(&absolute, &chars) != URI_SUCCESS) return std::nullopt;
    // The required count leaves out the terminating NUL, which uriToStringA writes as well. The
    // extra character makes room for it and the resize drops it again.
    std::string out(size_t(chars) + 1, '\0');
    if (uriToStringA(out.data(), &absolute, chars + 1, nullptr) != URI_SUCCESS) return std::nullopt;
    out.resize(size_t(chars));
    return out;
}

std::string fromPath(const std::filesystem::path& path, std::string_view query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (!query.empty()) {
        out += '?';
        out += query;
    }
    return out;
}

std::optional<std::filesystem::path> toPath(std::string_view url) {
    const auto s = scheme(url);
    if (!s || *s != "file") return std::nullopt;
    // Five is the length of "file:".
    std::string_view rest = url.substr(5);
    // The query and fragment are cut off before decoding, so an escaped "%3F" remains a question
    // mark in the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        // Without a slash after the host there is no path, and the empty rest is refused below.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        // A "%" without two hex digits is kept as a plain character. "%41" gives 4 * 16 + 1 = 65,
        // "A".
        if (rest[i] == '%' && i + 2 < rest.size() && isHex(rest[i + 1]) && isHex(rest[i + 2])) {
            const char c = char(text::hexValue(rest[i + 1]) * 16 + text::hexValue(rest[i + 2]));
            // A NUL would end the path early wherever it is passed on as a C string.
            if (c == '\0') return std::nullopt;
            path += c;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return std::filesystem::path(path);
}

std::string component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The ASCII test comes first because isalnum() may accept higher bytes in some locales.
        if ((c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace velumo::url
