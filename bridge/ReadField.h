#pragma once
// Typed reading of a bridge message's fields. A value of another JSON type counts as absent.

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumo {

// Tags for the composite field types.
struct ObjectOfStrings {
    boost::json::object value;
};
struct ArrayOfObjects {
    boost::json::array value;
};
using ArrayOfStrings = std::vector<std::string>;

// T is one of: std::string, bool (also the numbers 1 and 0), int64_t (whole numbers only),
// double, boost::json::object, ObjectOfStrings, ArrayOfObjects, ArrayOfStrings.
template <class T>
std::optional<T> readField(const boost::json::object& body, std::string_view key);

template <class T>
T readField(const boost::json::object& body, std::string_view key, T fallback) {
    auto v = readField<T>(body, key);
    return v ? std::move(*v) : std::move(fallback);
}

}  // namespace velumo
