#pragma once
// The readable text of an HTML mail part, as a reader sees it: blocks and line breaks kept,
// runs of spaces collapsed, scripts, styles and the head left out. gumbo, the HTML5 parser.

#include <string>
#include <string_view>
#include <vector>

namespace velumo {

struct HtmlText {
    struct Link {
        size_t begin = 0, end = 0;  // the bytes of `text` that the link shows
        std::string href;           // as written, trimmed
    };
    std::string text;
    std::vector<Link> links;  // in order; a link that shows no text is left out
};

// `html` in UTF-8; the text in UTF-8.
std::string htmlToText(std::string_view html);
// The same text, with the links it holds.
HtmlText htmlToTextWithLinks(std::string_view html);

}  // namespace velumo
