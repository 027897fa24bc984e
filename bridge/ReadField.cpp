/*
 * Reads one field of a message body as a given type, with one specialisation for each type. Each
 * looks up the key, checks the JSON kind and returns a copy, leaving the body untouched. A missing
 * key and an unsuitable value both give nullopt, so a caller can't tell them apart. The composite
 * types are all or nothing: one unsuitable element refuses the whole field, while an empty
 * container is accepted.
 */
#include "bridge/ReadField.h"

#include <cmath>
#include <limits>

namespace velumo {

namespace bj = boost::json;

namespace {

const bj::value* find(const bj::object& body, std::string_view key) {
    return body.if_contains(key);
}

}  // namespace

template <>
std::optional<std::string> readField(const bj::object& body, std::string_view key) {
    const auto* v = find(body, key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

template <>
std::optional<bool> readField(const bj::object& body, std::string_view key) {
    const auto* v = find(body, key);
    if (!v) return std::nullopt;
    if (v->is_bool()) return v->get_bool();
    // The number may be held as an integer or a double, so it is compared as a double: 1 and 1.0
    // both give true, while 2 and 0.5 end as nullopt.
    if (v->is_number()) {
        boost::system::error_code ec;
        const double d = v->to_number<double>(ec);
        if (!ec && d == 1.0) return true;
        if (!ec && d == 0.0) return false;
    }
    return std::nullopt;
}

template <>
std::optional<int64_t> readField(const bj::object& body, std::string_view key) {
    const auto* v = find(body, key);
    if (!v) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64()) {
        // 9223372036854775807 still fits; one more is refused, where the cast would turn it
        // negative.
        if (v->get_uint64() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(v->get_uint64());
    }
    // 3.0 reads as 3 and 3.5 is refused. The range is tested before the cast because converting a
    // double outside it is undefined; -2^63 is itself a valid int64, hence `>=` at the lower end.
    if (v->is_double()) {
        const double d = v->get_double();
        // 2^63 is the first double past the int64 range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return int64_t(d);
    }
    return std::nullopt;
}

template <>
std::optional<double> readField(const bj::object& body, std::string_view key) {
    const auto* v = find(body, key);
    if (!v || !v->is_number()) return std::nullopt;
    boost::system::error_code ec;
    // Integers are accepted too, but past 2^53 they may be rounded: 9007199254740993 becomes
    // 9007199254740992.
    const double d = v->to_number<double>(ec);
    if (ec) return std::nullopt;
    return d;
}

template <>
std::optional<bj::object> readField(const bj::object& body, std::string_view key) {
    const auto* v = find(body, key);
    if (!v || !v->is_object()) return std::nullopt;
    return v->get_object();
}

template <>
std::optional<ObjectOfStrings> readField(const bj::object& body, std::string_view key) {
    const auto* v = find(body, key);
    if (!v || !v->is_object()) return std::nullopt;
    for (const auto& m : v->get_object())
        if (!m.value().is_string()) return std::nullopt;
    return ObjectOfStrings{v->get_object()};
}

template <>
std::optional<ArrayOfObjects> readField(const bj::object& body, std::string_view key) {
    const auto* v = find(body, key);
    if (!v || !v->is_array()) return std::nullopt;
    for (const auto& e : v->get_array())
        if (!e.is_object()) return std::nullopt;
    return ArrayOfObjects{v->get_array()};
}

template <>
std::optional<ArrayOfStrings> readField(const bj::object& body, std::string_view key) {
    const auto* v = find(body, key);
    if (!v || !v->is_array()) return std::nullopt;
    ArrayOfStrings out;
    for (const auto& e : v->get_array()) {
        // The strings already gathered are discarded with `out`.
        if (!e.is_string()) return std::nullopt;
        out.emplace_back(e.get_string());
    }
    return out;
}

}  // namespace velumo
