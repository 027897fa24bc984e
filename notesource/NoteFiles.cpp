#include "notesource/NoteFiles.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>

#include "core/AtomicFile.h"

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

// The note's text without the title line it repeats at the top.
std::string bodyWithoutTitle(std::string text, const std::string& title) {
    if (!title.empty() && text.starts_with(title)) {
        const size_t end = title.size();
        if (end == text.size() || text[end] == '\n') {
            text.erase(0, end);
            while (!text.empty() && text.front() == '\n') text.erase(0, 1);
        }
    }
    return text;
}

}  // namespace

NoteFiles::NoteFiles(std::string key, std::filesystem::path folder, std::string account)
    : key_(std::move(key)), folder_(std::move(folder)), account_(std::move(account)) {}

std::vector<NoteFiles::Parsed> NoteFiles::read() const {
    std::vector<Parsed> out;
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
            continue;
        }
        const xmlNode* root = xmlDocGetRootElement(doc);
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
                    p.note.body = bodyWithoutTitle(content(text), p.note.title);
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

}  // namespace velumo::notes
