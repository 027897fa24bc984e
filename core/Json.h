#pragma once
// JSON helpers over Boost.JSON: parsing without exceptions and the compact writer.

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumo::json {

namespace bj = boost::json;

// Parses a whole JSON text; nullopt when it is not valid JSON.
std::optional<bj::value> parse(std::string_view text);

// A JSON text posted by a page: as parse(), except that a lone UTF-16 surrogate (which a page's
// string may hold and which is no Unicode text) becomes U+FFFD instead of failing the whole text.
std::optional<bj::value> parseFromPage(std::string_view text);

// The text with every \u escape of a lone surrogate replaced by \uFFFD.
std::string replaceLoneSurrogateEscapes(std::string_view text);

// Strings that keep a page's text exactly: a lone UTF-16 surrogate is held as its three bytes of
// generalised UTF-8 (WTF-8: ED A0..BF 80..BF), which no Unicode text holds. appendString and
// compact write those back as \u escapes, so a JSON text or a script gives the page the same
// string again.
//
// As parseFromPage, with lone surrogates kept so.
std::optional<bj::value> parseKeepingSurrogates(std::string_view text);
// The text with every \u escape of a lone surrogate replaced by its bytes (above).
std::string loneSurrogateEscapesAsBytes(std::string_view text);
// True when `text` is UTF-8 but for lone surrogates held as above.
bool isValidWtf8(std::string_view text);

// Appends `s` (UTF-8, or WTF-8) as a JSON string literal, quotes included.
void appendString(std::string& out, std::string_view s);

// Compact form: no whitespace. Strings are escaped as JSON requires (lone surrogates too).
std::string compact(const bj::value& value);

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// An object whose members are all strings.
bool isObjectOfStrings(const bj::value& value);

// The strings as a JSON array, in order.
bj::array stringArray(const std::vector<std::string>& items);

}  // namespace velumo::json
