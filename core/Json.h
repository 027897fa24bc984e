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

// Appends `s` (UTF-8) as a JSON string literal, quotes included.
void appendString(std::string& out, std::string_view s);

// Compact form: no whitespace. Strings are escaped as JSON requires.
std::string compact(const bj::value& value);

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// An object whose members are all strings.
bool isObjectOfStrings(const bj::value& value);

// The strings as a JSON array, in order.
bj::array stringArray(const std::vector<std::string>& items);

}  // namespace velumo::json
