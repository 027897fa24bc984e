#include "notesource/NoteFiles.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>

#include "core/AtomicFile.h"
#include "core/XdgDirs.h"

namespace velumo::notes {

namespace {

constexpr const char* kNoNotebook = "Notas";
constexpr std::string_view kNotebookTag = "system:notebook:";

bool is(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

std::string content(const xmlNode* n) {
    xmlChar* c = xmlNodeGetContent(n);
    std::string out = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return out;
}

const xmlNode* child(const xmlNode* n, const char* name) {
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (is(c, name)) return c;
    return nullptr;
}

double isoMilliseconds(const std::string& text) {
    GDateTime* t = g_date_time_new_from_iso8601(text.c_str(), nullptr);
    if (!t) return 0;
    const double ms =
        double(g_date_time_to_unix(t)) * 1000.0 + g_date_time_get_microsecond(t) / 1000;
    g_date_time_unref(t);
    return ms;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The note's text without the title line it repeats at the top, nor the empty lines after it.
std::string bodyWithoutTitle(std::string text, const std::string& title) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (!trimmed(title).empty() && trimmed(std::string_view(text).substr(0, end)) == trimmed(title))
        text.erase(0, end);
    const size_t first = text.find_first_not_of('\n');
    text.erase(0, first == std::string::npos ? text.size() : first);
    return text;
}

// GNOME Notes' XHTML as the person sees it in the editor: each block (div, p, a list item...)
// and each br starts a line, a br that ends a block adds none, spaces collapse as in HTML
// except in pre, list items start with "- " or their number, and the head is left out.
class XhtmlText {
  public:
    std::string text(const xmlNode* html) {
        walk(html);
        while (!out_.empty() && isSpace(out_.back())) out_.pop_back();
        return std::move(out_);
    }

  private:
    struct List {
        bool ordered = false;
        int items = 0;
    };

    static bool one(const xmlNode* n, std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (is(n, name)) return true;
        return false;
    }
    static bool block(const xmlNode* n) {
        return one(n, {"address", "article", "aside",  "blockquote", "dd", "div", "dl",
                       "dt",      "figure",  "footer", "h1",         "h2", "h3",  "h4",
                       "h5",      "h6",      "header", "hr",         "li", "ol",  "p",
                       "pre",     "section", "table",  "tr",         "ul"});
    }

    void breakLine() {
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        out_ += '\n';
        space_ = false;
        lineStart_ = true;
    }
    // A block begins or ends: a new line unless one has just begun.
    void endLine() {
        if (!lineStart_) breakLine();
        space_ = false;
    }
    void put(char c) {
        if (space_ && !lineStart_) out_ += ' ';
        space_ = lineStart_ = false;
        out_ += c;
    }
    void append(std::string_view t) {
        if (pre_ > 0) {
            for (const char c : t) c == '\n' ? breakLine() : put(c);
            return;
        }
        for (size_t i = 0; i < t.size(); ++i) {
            if (isSpace(t[i])) {
                space_ = true;
            } else if (t.substr(i, 2) == "\xc2\xa0") {
                // The editor's no-break spaces keep runs of spaces visible: plain spaces here.
                put(' ');
                ++i;
            } else {
                put(t[i]);
            }
        }
    }
    void listItem() {
        List none;
        List& list = lists_.empty() ? none : lists_.back();
        const size_t depth = lists_.empty() ? 0 : lists_.size() - 1;
        out_ += std::string(2 * depth, ' ');
        out_ += list.ordered ? std::to_string(++list.items) + ". " : "- ";
        space_ = false;  // the item's text starts here, as at the start of a line
    }

    void walk(const xmlNode* node) {
        for (const xmlNode* n = node->children; n; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                if (n->content) append(reinterpret_cast<const char*>(n->content));
                continue;
            }
            if (n->type != XML_ELEMENT_NODE ||
                one(n, {"head", "script", "style", "template", "title"}))
                continue;
            if (is(n, "br")) {
                breakLine();
                continue;
            }
            if (one(n, {"td", "th"})) space_ = true;
            if (!block(n)) {
                walk(n);
                continue;
            }
            endLine();
            const bool list = one(n, {"ul", "ol"});
            if (list) lists_.push_back({.ordered = is(n, "ol")});
            if (is(n, "li")) listItem();
            const size_t before = out_.size();
            if (is(n, "pre")) ++pre_;
            walk(n);
            if (is(n, "li") && out_.size() == before) breakLine();  // an empty item keeps its line
            if (is(n, "pre")) --pre_;
            if (list) lists_.pop_back();
            endLine();
        }
    }

    std::string out_;
    bool space_ = false;     // a space is owed before the next visible character
    bool lineStart_ = true;  // nothing visible on the current line yet
    int pre_ = 0;
    std::vector<List> lists_;
};

// The text of a note's <text>: XHTML when it holds an <html> element, else Tomboy's markup,
// whose line breaks are in its text.
std::string noteText(const xmlNode* text) {
    if (const xmlNode* html = child(text, "html")) return XhtmlText().text(html);
    return content(text);
}

}  // namespace

NoteFiles::NoteFiles(std::string key, std::filesystem::path folder, std::string account)
    : key_(std::move(key)), folder_(std::move(folder)), account_(std::move(account)) {}

std::vector<NoteFiles::Parsed> NoteFiles::read() {
    std::vector<Parsed> out;
    unreadable_ = 0;
    std::error_code ec;
    if (!std::filesystem::exists(folder_, ec)) return out;
    std::filesystem::directory_iterator it(folder_, ec);
    if (ec == std::errc::permission_denied) throw Refused(folder_.string() + ": " + ec.message());
    if (ec) return out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : it) {
        const auto& path = entry.path();
        if (path.extension() != ".note") continue;
        // A link is followed only while it stays in the store's folder.
        if (entry.is_symlink(ec) && !resolvesInside(path, folder_)) continue;
        if (!entry.is_regular_file(ec)) continue;
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        // No network, no external entities, no DTD: the file alone.
        xmlDoc* doc = xmlReadFile(path.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc) {
            if (::access(path.c_str(), R_OK) != 0 && errno == EACCES)
                throw Refused(path.string() + ": sin permiso");
            ++unreadable_;
            continue;
        }
        const xmlNode* root = xmlDocGetRootElement(doc);
        if (!root || !is(root, "note")) ++unreadable_;
        if (root && is(root, "note")) {
            Parsed p;
            bool isTemplate = false;
            if (const xmlNode* tags = child(root, "tags"))
                for (const xmlNode* t = tags->children; t; t = t->next) {
                    if (!is(t, "tag")) continue;
                    const std::string tag = content(t);
                    if (tag == "system:template") isTemplate = true;
                    if (tag.starts_with(kNotebookTag)) p.notebook = tag.substr(kNotebookTag.size());
                }
            if (!isTemplate) {
                p.note.id = key_ + ":" + path.stem().string();
                if (const xmlNode* title = child(root, "title")) p.note.title = content(title);
                if (const xmlNode* text = child(root, "text"))
                    p.note.body = bodyWithoutTitle(noteText(text), p.note.title);
                const xmlNode* changed = child(root, "last-change-date");
                if (!changed) changed = child(root, "create-date");
                if (changed) p.note.updated = isoMilliseconds(content(changed));
                out.push_back(std::move(p));
            }
        }
        xmlFreeDoc(doc);
    }
    return out;
}

std::vector<Folder> NoteFiles::folders() {
    std::vector<Folder> out;
    for (const auto& p : read()) {
        const std::string id = key_ + ":" + p.notebook;
        auto f = std::find_if(out.begin(), out.end(), [&](const Folder& x) { return x.id == id; });
        if (f == out.end())
            f = out.insert(out.end(), {.id = id,
                                       .name = p.notebook.empty() ? kNoNotebook : p.notebook,
                                       .account = account_});
        ++f->count;
    }
    std::sort(out.begin(), out.end(), [](const Folder& a, const Folder& b) { return a.id < b.id; });
    return out;
}

std::vector<Note> NoteFiles::notes(const std::string& folderId, std::string& folderName) {
    const std::string notebook = folderId.substr(key_.size() + 1);
    std::vector<Note> out;
    for (auto& p : read())
        if (p.notebook == notebook) {
            folderName = notebook.empty() ? kNoNotebook : notebook;
            out.push_back(std::move(p.note));
        }
    return out;
}

Unreadable NoteFiles::unreadable() const {
    // Inside the home folder it is written from "~", as the person knows it.
    const std::filesystem::path home = xdg::home();
    const std::filesystem::path rest =
        folder_.lexically_normal().lexically_relative(home.lexically_normal());
    const bool inHome = !home.empty() && !rest.empty() && *rest.begin() != "..";
    return {.place = inHome ? (rest == "." ? "~" : "~/" + rest.string()) : folder_.string(),
            .count = unreadable_};
}

}  // namespace velumo::notes
