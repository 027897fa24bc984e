#pragma once
// JSON helpers over Boost.JSON: parsing without exceptions and the compact writer.

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velumo::json {

namespace bj = boost::json;

// Parses a whole JSON text; nullopt when it is not valid JSON.
std::optional<bj::value> parse(std::string_view text);

// Compact form: no whitespace. Strings are escaped as JSON requires.
std::string compact(const bj::value& value);

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// An object whose members are all strings.
bool isObjectOfStrings(const bj::value& value);

}  // namespace velumo::json
