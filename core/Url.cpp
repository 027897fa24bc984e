#include "core/Url.h"

#include <uriparser/Uri.h>

#include <cctype>
#include <memory>

namespace velumo::url {

std::optional<std::string> scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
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
    return u.ok && u.uri.scheme.first != nullptr;
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    ParsedUri b(base), r(reference);
    if (!b.ok || !r.ok || !b.uri.scheme.first) return std::nullopt;
    UriUriA absolute{};
    if (uriAddBaseUriA(&absolute, &r.uri, &b.uri) != URI_SUCCESS) return std::nullopt;
    std::unique_ptr<UriUriA, decltype(&uriFreeUriMembersA)> owned(&absolute, &uriFreeUriMembersA);
    int chars = 0;
    if (uriToStringCharsRequiredA(&absolute, &chars) != URI_SUCCESS) return std::nullopt;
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

}  // namespace velumo::url
