#pragma once
// Reading back what the push channel sent: each script is window.velumoNative(<message>).

#include <boost/json.hpp>
#include <string>

#include "core/Json.h"

namespace velumo::testing {

inline boost::json::object pushed(const std::string& script) {
    static constexpr std::string_view kCall = "window.velumoNative(";
    if (!script.starts_with(kCall) || !script.ends_with(")")) return {};
    auto v = json::parse(
        std::string_view(script).substr(kCall.size(), script.size() - kCall.size() - 1));
    return v && v->is_object() ? v->as_object() : boost::json::object{};
}

}  // namespace velumo::testing
