/*
 * Fetches links and stores images for the page. A link to an image is saved directly; any other
 * answer is read as HTML for a title, a description and a preview image, which takes a second
 * request. Pasted images and images sent as base64 are written to the same folder, and plain page
 * text can be fetched as well. Requests start from the op handlers, the parsing and the writing of
 * downloads are handed to afterWork, and each answer carries the req of its message so that the
 * page can match it.
 */
#include "capture/LinkCapture.h"

#include <re2/re2.h>

#include <map>
#include <memory>
#include <mutex>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Base64.h"
#include "core/Graphemes.h"
#include "core/HtmlEntities.h"
#include "core/Text.h"
#include "core/Url.h"
#include "core/Utf8.h"

namespace velumo {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// In these three lists the order is the preference: metaContent takes the first key that has a
// value, wherever its tag stands in the page.
const std::vector<std::string> kTitleKeys = {"og:title", "twitter:title"};
const std::vector<std::string> kDescriptionKeys = {"og:description", "description",
                                                   "twitter:description"};
const std::vector<std::string> kImageKeys = {"og:image:secure_url", "og:image", "twitter:image",
                                             "twitter:image:src"};

// Patterns compiled once per key, case-insensitively; RE2 matches in linear time.
struct MetaPatterns {
    // The same tag with its attributes in either order: the key before the content, or the content
    // before the key.
    std::unique_ptr<RE2> propertyFirst, contentFirst;
};

// The returned reference stays valid after the lock is released, because map nodes do not move and
// no entry is erased. The lock is needed since previews are read off the main thread. The key goes
// into the pattern unescaped, so it must hold no characters special to RE2 unless they are meant
// as such.
const MetaPatterns& patternsFor(const std::string& key) {
    static std::mutex mutex;
    static std::map<std::string, MetaPatterns> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    MetaPatterns p;
    // A value in double quotes may hold apostrophes, and one in single quotes double quotes.
    const std::string value = "(?:\"([^\"]+)\"|'([^']+)')";
    // The key itself has no group, so in both patterns group 1 is the double-quoted value and
    // group 2 the single-quoted one. For content="It's late" group 1 is It's late and group 2
    // stays empty.
    p.propertyFirst = std::make_unique<RE2>(
        "<meta[^>]+(?:property|name)=[\"']" + key + "[\"'][^>]*content=" + value, options);
    p.contentFirst = std::make_unique<RE2>(
        "<meta[^>]+content=" + value + "[^>]*(?:property|name)=[\"']" + key + "[\"']", options);
    return cache.emplace(key, std::move(p)).first->second;
}

// Looks for the subtype anywhere in the header, so parameters after it do no harm: "image/png;
// q=1" gives "png". "jpg" is the fallback.
std::string imageExtension(const std::string& contentType, bool gifAllowed) {
    if (contentType.find("png") != std::string::npos) return "png";
    if (contentType.find("webp") != std::string::npos) return "webp";
    if (gifAllowed && contentType.find("gif") != std::string::npos) return "gif";
    return "jpg";
}

}  // namespace

// Returns the path whether or not the folder could be made. The error code only keeps
// create_directories from throwing, so a failure appears later, when a file is written there.
fs::path ensureFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

LinkCapture::LinkCapture(Deps deps)
    : executor_(deps.executor),
      http_(deps.http),
      clipboard_(deps.clipboard),
      push_(deps.push),
      imagesFolder_(std::move(deps.imagesFolder)) {}

void LinkCapture::registerOps(Dispatcher& d) {
    d.addMainOp("fetchText", [this](const auto& m) { fetchText(m); });
    d.addMainOp("imgFetch", [this](const auto& m) { imgFetch(m); });
    d.addMainOp("imgSave", [this](const auto& m) { imgSave(m); });
    d.addMainOp("imgPaste", [this](const auto& m) { imgPaste(m); });
}

// Both attribute orders are tried for one key before the next key is considered. A group needs at
// least one character, so an empty `doubleQuoted` after a match means the value was in single
// quotes, and a tag with an empty content does not count as a match.
std::optional<std::string> LinkCapture::metaContent(const std::string& html,
                                                    const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        const auto& p = patternsFor(key);
        std::string doubleQuoted, singleQuoted;
        if ((p.propertyFirst->ok() &&
             RE2::PartialMatch(html, *p.propertyFirst, &doubleQuoted, &singleQuoted)) ||
            (p.contentFirst->ok() &&
             RE2::PartialMatch(html, *p.contentFirst, &doubleQuoted, &singleQuoted)))
            return html::decodeEntities(doubleQuoted.empty() ? singleQuoted : doubleQuoted);
    }
    return std::nullopt;
}

// Gives "" when there is no title or when its text contains a "<". Trimming comes before decoding,
// so a space written as an entity at either end is kept.
std::string LinkCapture::titleElement(const std::string& html) {
    static const RE2 pattern("(?i)<title[^>]*>([^<]+)</title>");
    std::string title;
    if (!RE2::PartialMatch(html, pattern, &title)) return "";
    return html::decodeEntities(text::trimmed(title));
}

void LinkCapture::fetchText(const bj::object& message) {
    const std::string url =
        url::encoded(readField<std::string>(message, "url", "")).value_or(std::string());
    const std::string req = readField<std::string>(message, "req", "");
    // Only https is accepted here, while imgFetch also takes http. A missing or unencodable
    // address has become "" by now, which has no scheme and gets the same error answer.
    if (!url::parses(url) || url::scheme(url) != "https") {
        push_.push({{"text", {{"req", req}, {"error", "Ese enlace no es válido"}}}});
        return;
    }
    // The body is cut at 3,000,000 characters: at most four bytes each are read. The whole
    // request ends within its time-out, also against a server that sends a byte now and then.
    inFlight_.add(http_.get(
        {.url = url,
         .timeout = kPageTimeout,
         .deadline = kPageTimeout,
         .userAgent = kUserAgent,
         .maxBodyBytes = kBodyLength * 4},
        [this, req](HttpResponse r) {
            afterWork(
                [req, r = std::move(r)]() -> bj::object {
                    // The bytes are made valid UTF-8 before they are counted and cut, since a cut
                    // at the byte cap can fall inside a character. An HTTP error status is not a
                    // failure here: the page receives the status and the body with an empty error.
                    return {{"text",
                             {{"req", req},
                              {"status", r.status},
                              {"body", graphemes::prefix(utf8::sanitize(r.body), kBodyLength)},
                              {"error", r.failed ? "No he podido conectar" : ""}}}};
                },
                [this](bj::object pushed) { push_.push(std::move(pushed)); });
        }));
}

// Decodes and writes before it returns, without a background job, so the answer is given within
// the same call. Without an "ext" the file is saved as "jpg".
void LinkCapture::imgSave(const bj::object& message) {
    const std::string req = readField<std::string>(message, "req", "");
    const std::string ext = readField<std::string>(message, "ext", "jpg");
    const auto b64 = readField<std::string>(message, "b64");
    const auto bytes = b64 ? base64::decodeStrict(*b64) : std::nullopt;
    // The extension becomes part of a file name: it must not lead out of the folder.
    const bool safeExt = ext.find('/') == std::string::npos && ext.find('\0') == std::string::npos;
    // Bad base64, a refused extension and a failed write all end as an empty name and share one
    // error. The test of `bytes` has to come first, as it guards the dereference.
    const std::string name =
        bytes && safeExt ? writeUnderNewName(imagesFolder_(), ext, *bytes) : "";
    if (name.empty()) {
        reply({{"req", req}, {"error", "No he podido guardar la imagen"}});
        return;
    }
    reply({{"req", req}, {"file", name}});
}

void LinkCapture::imgPaste(const bj::object& message) {
    const std::string req = readField<std::string>(message, "req", "");
    // Resolved before the clipboard is asked, so the image goes to the folder that was current
    // when the page sent the message.
    const fs::path folder = imagesFolder_();
    clipboard_.imagePNG([this, req, folder](std::optional<std::string> png) {
        if (!png) {
            reply({{"req", req}, {"error", "No hay ninguna imagen en el portapapeles"}});
            return;
        }
        const std::string name = writeUnderNewName(folder, "png", *png);
        if (name.empty()) {
            reply({{"req", req}, {"error", "No he podido guardar la imagen"}});
            return;
        }
        reply({{"req", req}, {"file", name}});
    });
}

// The answer's content type decides the path: an image is saved as it is, and anything else,
// including an answer without a type, is treated as a page and goes through readPreview and
// savePreview.
void LinkCapture::imgFetch(const bj::object& message) {
    const std::string url =
        url::encoded(readField<std::string>(message, "url", "")).value_or(std::string());
    const std::string req = readField<std::string>(message, "req", "");
    const auto scheme = url::scheme(url);
    if (!url::parses(url) || (scheme != "http" && scheme != "https")) {
        reply({{"req", req}, {"error", "Ese enlace no es válido"}});
        return;
    }
    const fs::path folder = imagesFolder_();
    inFlight_.add(http_.get(imageRequest(url), [this, req, url, folder](HttpResponse r) {
        if (r.failed) {
            reply({{"req", req}, {"error", "No he podido abrir ese enlace"}});
            return;
        }
        if (r.contentType.starts_with("image/")) {
            // An image cut at the cap would be a broken file.
            if (r.truncated) {
                reply({{"req", req}, {"error", "No he podido abrir ese enlace"}});
                return;
            }
            afterWork(
                [req, folder, r = std::move(r)]() -> bj::object {
                    return {{"req", req},
                            {"file", writeUnderNewName(folder, imageExtension(r.contentType, true),
                                                       r.body)},
                            {"title", ""}};
                },
                [this](bj::object inner) { reply(std::move(inner)); });
            return;
        }
        // The page is read off the main thread; its preview image, if it names one, is fetched
        // next.
        afterWork(
            [url, html = std::move(r.body)] { return readPreview(url, utf8::sanitize(html)); },
            [this, req, folder](Preview preview) { savePreview(req, folder, std::move(preview)); });
    }));
}

// Uses nothing but its arguments and the locked pattern cache, which lets it run off the main
// thread. The title element is consulted only when the meta tags gave no title.
LinkCapture::Preview LinkCapture::readPreview(const std::string& url, const std::string& html) {
    Preview p;
    p.title = metaContent(html, kTitleKeys).value_or("");
    if (p.title.empty()) p.title = titleElement(html);
    p.desc = metaContent(html, kDescriptionKeys).value_or("");
    const auto image = metaContent(html, kImageKeys);
    // Image addresses may be relative: "/img/a.png" takes the scheme and host of `url`, the
    // address that was requested. One that cannot be resolved counts as no image.
    p.imageURL = image ? url::resolve(url, *image) : std::nullopt;
    return p;
}

// Second half of imgFetch for a page. Without an image, a title alone is still a success: the
// answer has an empty error and no "file". An error is given only when the title is missing too.
void LinkCapture::savePreview(const std::string& req, const fs::path& folder, Preview preview) {
    if (!preview.imageURL) {
        reply({{"req", req},
               {"title", preview.title},
               {"desc", preview.desc},
               {"error",
                preview.title.empty() ? "No he encontrado ninguna imagen en ese enlace" : ""}});
        return;
    }
    inFlight_.add(
        http_.get(imageRequest(*preview.imageURL), [this, req, folder, preview](HttpResponse r) {
            afterWork(
                [req, folder, preview, r = std::move(r)]() -> bj::object {
                    // A server that names no type is taken to send a JPEG, so the file gets "jpg".
                    const std::string type = r.contentType.empty() ? "image/jpeg" : r.contentType;
                    // A failed or cut download is not written at all. The title and description
                    // are sent even then, next to the error, so the page can still show the link.
                    const std::string file =
                        r.failed || r.truncated
                            ? ""
                            : writeUnderNewName(folder, imageExtension(type, false), r.body);
                    return {{"req", req},
                            {"file", file},
                            {"title", preview.title},
                            {"desc", preview.desc},
                            {"error", file.empty() ? "No he podido descargar la imagen" : ""}};
                },
                [this](bj::object inner) { reply(std::move(inner)); });
        }));
}

// Shared by the first request for a link and the one for its preview image. The deadline equals
// the time-out, so a slow trickle of bytes cannot extend the request. No body cap is set here,
// which leaves the default of HttpRequest; callers check `truncated` before they save.
HttpRequest LinkCapture::imageRequest(const std::string& url) {
    return {
        .url = url, .timeout = kImageTimeout, .deadline = kImageTimeout, .userAgent = kUserAgent};
}

}  // namespace velumo
