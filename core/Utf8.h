#pragma once
// Decoding bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.

#include <string>
#include <string_view>

namespace velumo::utf8 {

// Well-formed UTF-8: valid sequences are kept, every maximal invalid subpart becomes U+FFFD.
std::string sanitize(std::string_view bytes);

// The longest prefix of well-formed UTF-8 `text` that is at most `units` UTF-16 code units long
// (a character outside the Basic Multilingual Plane counts two and is never split).
std::string_view prefixWithinUtf16Units(std::string_view text, size_t units);

}  // namespace velumo::utf8
