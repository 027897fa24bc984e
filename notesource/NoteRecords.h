#pragma once
// What the notes program prints: folder and note records, and the failures it reports.

#include <stdexcept>
#include <string>
#include <vector>

namespace velumo::notes {

struct Folder {
    std::string id = {};  // stable between runs, unique across stores
    std::string name = {};
    std::string account = {};
    size_t count = 0;
};

struct Note {
    std::string id = {};  // stable between runs, unique across folders and stores
    // The id an earlier version gave the same note, when it was another: the page's notes
    // imported under it are matched to this one instead of doubled.
    std::string formerId = {};
    std::string title = {};
    std::string body = {};  // whole; cut when printed
    double updated = 0;     // ms since 1970 UTC
};

// A store refused access: the host tells the person about permissions.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Notes of a store that could not be read (files that are not well-formed XML), and where.
struct Unreadable {
    std::string place = {};  // as the person knows it: "~/.local/share/gnote"
    size_t count = 0;
};

// One store of notes (a memo list service, a folder of note files).
class Store {
  public:
    virtual ~Store() = default;
    virtual std::vector<Folder> folders() = 0;
    // Whether the folder id is this store's.
    virtual bool owns(const std::string& folderId) const = 0;
    // The notes of that folder in the store's order; empty when the folder does not exist.
    virtual std::vector<Note> notes(const std::string& folderId, std::string& folderName) = 0;
    // What the last folders() or notes() call could not read.
    virtual Unreadable unreadable() const { return {}; }
};

}  // namespace velumo::notes
