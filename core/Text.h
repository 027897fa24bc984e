#pragma once
// Small text helpers.

#include <string>
#include <string_view>

namespace velumo::text {

// Without white space and line breaks at either end (ASCII: space, tab, LF, CR, FF, VT).
inline std::string trimmed(std::string_view s) {
    static constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return "";
    return std::string(s.substr(first, s.find_last_not_of(kSpace) - first + 1));
}

}  // namespace velumo::text
