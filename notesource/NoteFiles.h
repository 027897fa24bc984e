#pragma once
// The note files of the desktop's note apps that keep one XML `.note` file per note (Gnote,
// GNOME Notes): a folder per notebook, notes without one in "Notas". Template notes are left
// out; links out of the store's folder are never followed. A note's text is Tomboy's markup
// (Gnote) or XHTML (GNOME Notes), told apart by its content; either becomes plain lines without
// the title line both repeat at the top. Files that are not well-formed notes are counted.

#include <filesystem>

#include "notesource/NoteRecords.h"

namespace velumo::notes {

class NoteFiles final : public Store {
  public:
    // `key` prefixes the ids ("gnote"), `account` names the app.
    NoteFiles(std::string key, std::filesystem::path folder, std::string account);
    std::vector<Folder> folders() override;
    bool owns(const std::string& folderId) const override {
        return folderId.starts_with(key_ + ":");
    }
    std::vector<Note> notes(const std::string& folderId, std::string& folderName) override;
    Unreadable unreadable() const override;

  private:
    struct Parsed {
        Note note;
        std::string notebook;  // empty: none
    };
    std::vector<Parsed> read();

    const std::string key_;
    const std::filesystem::path folder_;
    const std::string account_;
    size_t unreadable_ = 0;  // of the last read()
};

}  // namespace velumo::notes
