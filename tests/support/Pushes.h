#pragma once
// Reading back what the push channel sent: each script is window.velumoNative(<message>).

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "core/Json.h"

namespace velumo::testing {

inline boost::json::object pushed(const std::string& script) {
    static constexpr std::string_view kCall = "window.velumoNative(";
    if (!script.starts_with(kCall) || !script.ends_with(")")) return {};
    auto v = json::parse(
        std::string_view(script).substr(kCall.size(), script.size() - kCall.size() - 1));
    return v && v->is_object() ? v->as_object() : boost::json::object{};
}

// Every message pushed so far, in order; the scripts are used up.
inline std::vector<boost::json::object> takePushes(std::vector<std::string>& scripts) {
    std::vector<boost::json::object> out;
    for (const auto& s : scripts) out.push_back(pushed(s));
    scripts.clear();
    return out;
}

}  // namespace velumo::testing
