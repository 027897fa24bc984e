#pragma once
// Decoding bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.

#include <string>
#include <string_view>

namespace velumo::utf8 {

// Well-formed UTF-8: valid sequences are kept, every maximal invalid subpart becomes U+FFFD.
std::string sanitize(std::string_view bytes);

}  // namespace velumo::utf8
