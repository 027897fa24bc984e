#pragma once
// The sync folder: the page's data kept the same on the person's machines through a folder that
// a sync tool keeps in step. Each machine writes only its own files, under a folder named after
// its device id: its records of changes (cambios.jsonl, appended to), a snapshot of them
// (instantanea.jsonl, which replaces the records that every known device has read) and
// device.json (its id, its name for people, and what it has read of the others). The records
// of the other devices are read at start and whenever the folder changes, merged (SyncMerge)
// and handed to the store as changes, which both pages show at once.
//
// Only those three names are read: a sync tool's conflict copies and temporary files are not
// records. A snapshot keeps this device's versions that nothing replaced, and a removal only
// while some known device could still bring its item back (one that has not read it, or whose
// files still hold a record of the item).
//
// The data folder stays the source of truth: when the sync folder is missing or full, Ajustes
// says so and Velumo goes on from its own data, writing its records once the folder is back (and
// all of them again when its own files there are gone or not as it left them).
// Main thread only; the files are read and written on the serial queue "velumo.sync".

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridge/Page.h"
#include "bridge/PushChannel.h"
#include "platform/Dialogs.h"
#include "platform/Executor.h"
#include "platform/FolderWatch.h"
#include "platform/Settings.h"
#include "store/Storage.h"

namespace velumo {

class Dispatcher;

// The writes into the sync folder, on the sync queue. Apart so that a test can refuse them as a
// full disk does; the plain one writes.
class SyncDisk {
  public:
    virtual ~SyncDisk() = default;
    // Appends whole lines to `file` (made when missing); a part written is cut off again, so
    // that a reader never joins it to the next line.
    virtual std::error_code append(const std::filesystem::path& file, std::string_view bytes);
    // Replaces `file` at once. Its temporary file is written in `staging` when that folder is on
    // the same file system (outside the synced folder, so that no sync tool ever sees it),
    // otherwise beside `file` under a hidden ".tmp" name, which sync tools commonly skip.
    virtual std::error_code replace(const std::filesystem::path& file, std::string_view bytes);
    // Where the temporary file of a replacement of a file in `folder` is written.
    std::filesystem::path temporaryFolderFor(const std::filesystem::path& folder) const;

    std::filesystem::path staging;
};

class SyncFolder {
  public:
    struct Deps {
        Executor& executor;
        Settings& settings;
        Dialogs& dialogs;
        FolderWatch& watch;
        Storage& storage;
        PushChannel& push;
        // Null: the plain disk, with its temporary files in the data folder.
        std::shared_ptr<SyncDisk> disk = nullptr;
        // This device's records beyond which they are folded into its snapshot, once every
        // known device has read them.
        size_t compactAfter = 500;
    };
    explicit SyncFolder(Deps deps);
    ~SyncFolder();

    // syncPick, syncOff, syncState and the pages' syncSeen.
    void registerOps(Dispatcher& dispatcher);
    // Starts with the folder chosen before, if any.
    void start();
    // Syncs with `folder` from now on (and at the next starts).
    void choose(const std::filesystem::path& folder);
    void stop();

    std::optional<std::filesystem::path> folder() const { return folder_; }
    const std::string& deviceId() const { return deviceId_; }

    // The storage key that says which records the data holds (not synced itself).
    static constexpr const char* kSeenKey = "velumo.sincronizacion";
    static constexpr auto kGather = std::chrono::milliseconds(300);
    static constexpr auto kRetry = std::chrono::seconds(30);

    struct Worker;  // the queue's side
    struct Result;

  private:
    void open();
    void pageChanged(const std::string& key, const StoredValue& before, const StoredValue& after,
                     Page sender);
    void flushLocal();
    void scan();
    void finished(Result result);
    void pushState();
    // Whether merged values of `key` handed to `page` wait for it to say it has them.
    bool handing(Page page, const std::string& key) const;
    // The page says it holds the merged values handed to it up to `n`.
    void pageHas(Page page, double n);

    Deps d_;
    Queue& queue_;
    std::shared_ptr<SyncDisk> disk_;
    std::shared_ptr<Worker> worker_;
    std::optional<std::filesystem::path> folder_;
    std::string deviceId_;
    std::string deviceName_;
    uint64_t generation_ = 0;  // changes with each folder, so that old answers are dropped
    std::unique_ptr<FolderWatch::Handle> watching_;
    bool opened_ = false;
    // A page's changes of a key since the last hand-over, each from the value the page held to
    // the one it made; a change made on the previous one's value extends it.
    struct Pending {
        StoredValue base;
        StoredValue after;
    };
    std::map<std::string, std::vector<Pending>> pending_;
    std::map<std::string, uint64_t> revision_;  // of each key, raised by each page change
    // Merged values handed to a page that it has not said it has.
    struct Unseen {
        uint64_t n;
        std::map<std::string, StoredValue> handed;
    };
    std::map<Page, std::deque<Unseen>> unseen_;
    // What a page holds of a key where that may not be what the data holds: from the moment
    // merged values of the key are handed to it, through any change of its own that crosses
    // them (the page then takes the merged values over it, while the data keeps its change),
    // until it holds what the data holds.
    std::map<Page, std::map<std::string, StoredValue>> held_;
    uint64_t applied_ = 0;
    WorkItem gather_;
    WorkItem scanSoon_;
    WorkItem retry_;
    // What Ajustes shows.
    std::string problem_;
    std::vector<std::pair<std::string, int64_t>> devices_;  // name, last write (ms)
    std::vector<std::string> copies_;
    InFlight inFlight_;
};

}  // namespace velumo
