#pragma once
// UTF-8 text: decoding bytes (each invalid sequence replaced by U+FFFD) and encoding characters.

#include <string>
#include <string_view>

namespace velumo::utf8 {

// Well-formed UTF-8: valid sequences are kept, every maximal invalid subpart becomes U+FFFD.
std::string sanitize(std::string_view bytes);

// The longest prefix of well-formed UTF-8 `text` that is at most `units` UTF-16 code units long
// (a character outside the Basic Multilingual Plane counts two and is never split).
std::string_view prefixWithinUtf16Units(std::string_view text, size_t units);

// Appends the UTF-8 form of the character `c` (a Unicode scalar value).
void append(std::string& out, char32_t c);

}  // namespace velumo::utf8
