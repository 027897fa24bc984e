/*
 * Turns HTML into plain text by parsing it with gumbo and walking the tree once, depth first.
 * walk() decides what each element means and Writer holds the output, delaying spaces and adding
 * line breaks. Link positions are byte offsets into that output, so the text may only be appended
 * to or trimmed at its end. take() comes last and empties the Writer.
 */
#include "platform/linux/mail/HtmlText.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace velumo {

namespace {

// A tag not listed counts as inline, and its text runs on with its neighbours. Table cells are
// among these; walk() puts a space between them.
bool isBlock(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_CENTER:
            return true;
        default:
            return false;
    }
}

class Writer {
  public:
    HtmlText take() {
        while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
        // Trimming the end may have cut into a link, so its end is brought back. A link left with
        // no bytes is dropped.
        for (auto& l : links_) l.end = std::min(l.end, out_.size());
        std::erase_if(links_, [](const HtmlText::Link& l) { return l.begin >= l.end; });
        return {std::move(out_), std::move(links_)};
    }
    // A link begins: it starts where its first visible character is written.
    void beginLink(std::string href) {
        // npos marks a link that has shown nothing yet; endLink() discards it if it stays so.
        link_ = HtmlText::Link{.begin = std::string::npos, .href = std::move(href)};
    }
    void endLink() {
        if (link_ && link_->begin != std::string::npos) {
            // Up to its last visible character: what follows may still be taken back.
            size_t end = out_.size();
            while (end > link_->begin && (out_[end - 1] == ' ' || out_[end - 1] == '\n')) --end;
            link_->end = end;
            links_.push_back(std::move(*link_));
        }
        link_.reset();
    }
    // Works byte by byte. The characters tested are all ASCII, so UTF-8 sequences pass through
    // whole, and a non-breaking space is kept as text.
    void text(std::string_view s, bool pre) {
        for (char c : s) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
            if (pre && c == '\n') {
                newline();
            } else if (space && !pre) {
                // The space is only noted, and written when a visible character follows. At the
                // start of the text or of a line it is dropped.
                pendingSpace_ = !out_.empty() && out_.back() != '\n';
            } else {
                // Written before the link's start is recorded, so it stays outside: "see
                // <a>here</a>" gives the link bytes 4 to 8.
                if (pendingSpace_) out_ += ' ';
                pendingSpace_ = false;
                if (link_ && link_->begin == std::string::npos) link_->begin = out_.size();
                out_ += c;
            }
        }
    }
    void newline() {
        pendingSpace_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        out_ += '\n';
    }
    // A paragraph break: at most one empty line.
    void block() {
        pendingSpace_ = false;
        if (out_.empty()) return;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        if (out_.size() >= 2 && out_.ends_with("\n\n")) return;
        // Completes the break with what is lacking: "a" and "a\n" both become "a\n\n", so a
        // closing paragraph and the next opening one share a single break.
        out_ += out_.back() == '\n' ? "\n" : "\n\n";
    }

  private:
    std::string out_;
    bool pendingSpace_ = false;
    std::optional<HtmlText::Link> link_;
    std::vector<HtmlText::Link> links_;
};

// Strips spaces and control characters; null gives an empty string. The cast matters: as signed
// chars, UTF-8 bytes would be negative and be stripped too.
std::string trimmed(const char* s) {
    std::string_view v = s ? s : "";
    while (!v.empty() && (unsigned char)v.front() <= ' ') v.remove_prefix(1);
    while (!v.empty() && (unsigned char)v.back() <= ' ') v.remove_suffix(1);
    return std::string(v);
}

// `pre` passes down to all descendants, so text nested in a preformatted element keeps its spaces
// and line breaks.
void walk(const GumboNode* node, Writer& w, bool pre) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
        node->type == GUMBO_NODE_WHITESPACE) {
        w.text(node->v.text.text, pre);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT &&
        node->type != GUMBO_NODE_TEMPLATE)
        return;
    // `v` is a union, and a document node has no element in it to take a tag from.
    const GumboTag tag =
        node->type == GUMBO_NODE_DOCUMENT ? GUMBO_TAG_UNKNOWN : node->v.element.tag;
    // These return before any break is written, so a script between two words does not separate
    // them.
    switch (tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_TITLE:
            return;
        case GUMBO_TAG_BR:
            w.newline();
            return;
        default:
            break;
    }
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    const bool block = isBlock(tag);
    if (block)
        tag == GUMBO_TAG_LI || tag == GUMBO_TAG_TR || tag == GUMBO_TAG_DT || tag == GUMBO_TAG_DD
            ? w.newline()
            : w.block();
    if (tag == GUMBO_TAG_LI) w.text("• ", true);
    // An anchor without an href is written as ordinary text.
    const GumboAttribute* href =
        tag == GUMBO_TAG_A ? gumbo_get_attribute(&node->v.element.attributes, "href") : nullptr;
    if (href) w.beginLink(trimmed(href->value));
    for (unsigned i = 0; i < children.length; ++i) {
        walk(static_cast<const GumboNode*>(children.data[i]), w, pre || tag == GUMBO_TAG_PRE);
        // Keeps cells apart, "a" and "b" becoming "a b". None follows the last child.
        if (tag == GUMBO_TAG_TR && i + 1 < children.length) w.text(" ", false);
    }
    if (href) w.endLink();
    if (block) w.block();
}

}  // namespace

// The tree refers to the bytes of `html`, which must last as long as `doc`. The Writer copies what
// it keeps, so the result depends on neither.
HtmlText htmlToTextWithLinks(std::string_view html) {
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> doc(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    if (!doc) return {};
    Writer w;
    walk(doc->document, w, false);
    return w.take();
}

// Goes through the same walk, so link offsets from the other function also fit this text.
std::string htmlToText(std::string_view html) {
    return htmlToTextWithLinks(html).text;
}

}  // namespace velumo
