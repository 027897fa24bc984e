#pragma once
// The readable text of an HTML mail part, as a reader sees it: blocks and line breaks kept,
// runs of spaces collapsed, scripts, styles and the head left out. gumbo, the HTML5 parser.

#include <string>
#include <string_view>

namespace velumo {

// `html` in UTF-8; the text in UTF-8.
std::string htmlToText(std::string_view html);

}  // namespace velumo
