#pragma once
// User-perceived characters: extended grapheme clusters, as ICU's character break iterator finds
// them (an emoji with its skin tone or a flag is one, so is a letter with its accents).

#include <cstddef>
#include <string>
#include <string_view>

namespace velumo::graphemes {

// The first `limit` user-perceived characters of UTF-8 `text` (all of it when it has fewer).
std::string prefix(std::string_view text, size_t limit);

// The longest prefix of whole user-perceived characters of `text` that fits in `maxBytes` bytes.
std::string prefixWithinBytes(std::string_view text, size_t maxBytes);

// The number of user-perceived characters of UTF-8 `text`.
size_t count(std::string_view text);

}  // namespace velumo::graphemes
