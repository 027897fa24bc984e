#pragma once
// The memo lists of Evolution Data Server (VJOURNAL memos): a folder per list ("memo:LIST").
// A memo's id is "memo:LIST:UID", with ":RECURRENCE-ID" for a detached instance, each part
// with its ":" and "%" written "%3A" and "%25"; its former id was "memo:UID".

#include "notesource/NoteRecords.h"

namespace velumo::notes {

class MemoLists final : public Store {
  public:
    MemoLists();
    ~MemoLists() override;
    std::vector<Folder> folders() override;
    bool owns(const std::string& folderId) const override { return folderId.starts_with("memo:"); }
    std::vector<Note> notes(const std::string& folderId, std::string& folderName) override;

  private:
    void* registry_ = nullptr;  // ESourceRegistry; null when the service cannot be reached
};

}  // namespace velumo::notes
