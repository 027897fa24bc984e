#pragma once
// HTML character references in text taken from a page: &amp;, &nbsp;, &eacute;, &#39;, &#x27;…

#include <string>
#include <string_view>

namespace velumo::html {

// `text` with every character reference decoded once: numeric ones (decimal and hexadecimal;
// zero, surrogates and values past U+10FFFF become U+FFFD) and the named ones of HTML 4 (markup,
// Latin-1 and typography). A reference that is not one is kept as written.
std::string decodeEntities(std::string_view text);

}  // namespace velumo::html
