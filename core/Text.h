#pragma once
// Small text helpers.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

namespace velumo::text {

// The value of a hexadecimal digit, or -1.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The longest file name a Linux file system takes, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// A name that can be saved and is then listed: leading dots (which hide a file, and make "..")
// become "_".
inline std::string withoutLeadingDots(std::string name) {
    for (char& c : name) {
        if (c != '.') break;
        c = '_';
    }
    return name;
}

// Without white space and line breaks at either end (ASCII: space, tab, LF, CR, FF, VT).
inline std::string trimmed(std::string_view s) {
    static constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return "";
    return std::string(s.substr(first, s.find_last_not_of(kSpace) - first + 1));
}

// The file's extension without its dot, in lower case ("MOV" gives "mov"; none gives "").
inline std::string lowerExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace velumo::text
