/*
 * Answers an image request by turning its URL into a file name, that name into a path in the
 * folder `dir_` gives, and the file into bytes with a MIME type. The checks run before the file is
 * read: the requester first, then the decoded name, then where the path really leads. Refused
 * requesters and names come back as badURL, paths that lead outside and unreadable files as
 * fileDoesNotExist.
 */
#include "capture/ImgScheme.h"

#include <algorithm>

#include "core/AtomicFile.h"
#include "core/Text.h"

namespace velumo {

namespace {

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both hex digits must be there: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it
        // before anything past the end is read.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = text::hexValue(s[i + 1]), lo = text::hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The last component of the URL's path, still percent-encoded.
std::string lastPathComponent(const std::string& url) {
    std::string_view rest = url;
    if (const auto colon = rest.find(':'); colon != std::string_view::npos)
        rest.remove_prefix(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

}  // namespace

ImgScheme::ImgScheme(std::function<std::filesystem::path()> dir,
                     std::function<bool(WebView*)> allowed)
    : dir_(std::move(dir)), allowed_(std::move(allowed)) {}

std::string ImgScheme::mimeTypeFor(const std::string& name) {
    const std::string ext = text::lowerExtension(name);
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    return "image/jpeg";
}

SchemeReply ImgScheme::respond(WebView* requester, const std::string& url) const {
    using Error = SchemeReply::Error;
    const auto failure = [](Error e) {
        SchemeReply r;
        r.error = e;
        return r;
    };
    if (url.empty() || !allowed_(requester)) return failure(Error::badURL);
    const auto name = percentDecode(lastPathComponent(url));
    // Checked after decoding, because "%2F" becomes a slash (2 * 16 + 15 = 47) only then. An empty
    // name passes here but stands for the folder itself, which readFile turns away as not a
    // regular file.
    if (!name || name->find('/') != std::string::npos || *name == ".." ||
        name->find('\0') != std::string::npos)
        return failure(Error::badURL);
    const auto folder = dir_();
    // A link planted in the folder never serves a file from elsewhere.
    if (!resolvesInside(folder / *name, folder)) return failure(Error::fileDoesNotExist);
    auto bytes = readFile(folder / *name);
    if (!bytes) return failure(Error::fileDoesNotExist);
    SchemeReply reply;
    reply.mimeType = mimeTypeFor(*name);
    reply.bytes = std::move(*bytes);
    return reply;
}

}  // namespace velumo
