#pragma once
// Small URL helpers: the scheme of a URL text, and file URLs for local paths.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velumo::url {

// The scheme as written (RFC 3986: a letter, then letters, digits, "+", "-", "."), or nullopt.
std::optional<std::string> scheme(std::string_view url);

// True when `text` is a URL as RFC 3986 writes it: a scheme, then only the characters a URL may
// hold (no spaces, no characters outside ASCII), with well-formed percent escapes.
bool isWellFormed(std::string_view text);

// `text` as a well-formed URL: characters a URL may not hold (spaces, non-ASCII) percent-encoded as
// UTF-8, a "%" without two hex digits written "%25", a non-ASCII host name in its IDNA (punycode)
// form; escapes already there are kept. nullopt without a scheme or with a host IDNA refuses.
std::optional<std::string> encoded(std::string_view text);

// True when `text` parses as an absolute URI reference (RFC 3986, with uriparser).
bool parses(std::string_view text);

// `reference` resolved against the absolute URL `base` (RFC 3986, section 5); nullopt when either
// does not parse.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// `text` for one component of a URL (a query value, a path segment): every byte but letters,
// digits and "-._~" percent-encoded.
std::string component(std::string_view text);

// file:// URL of an absolute path, percent-encoded, with an optional query ("mini=1").
std::string fromPath(const std::filesystem::path& path, std::string_view query = {});

// The local path of a file URL ("file:///…" or "file://localhost/…"), percent-decoded, without its
// query and fragment; nullopt for any other URL, another host, or an escaped NUL byte.
std::optional<std::filesystem::path> toPath(std::string_view url);

}  // namespace velumo::url
