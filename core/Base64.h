#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding).

#include <optional>
#include <string>
#include <string_view>

namespace velumo::base64 {

std::string encode(std::string_view bytes);

// Strict decoding: only the 64 letters of the alphabet and the padding at the end, length a
// multiple of four; a line break or any other character refuses the whole text.
std::optional<std::string> decodeStrict(std::string_view text);

}  // namespace velumo::base64
