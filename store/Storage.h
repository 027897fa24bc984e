#pragma once
// The page's storage: the data in memory (lsData), the shim that hands it to each page, the
// storage ops from either page with their mirror into the other, and the writing of datos.json
// with its previous version and daily copies on the serial queue "velumo.datos".
// Main thread only, except the write jobs, which work on snapshots on the queue.
//
// The data is a map of shared, immutable values held through a shared pointer: a write takes a
// snapshot by copying that pointer, and a change made before that write has reported back copies
// the map's pointers once (never the values). A change therefore costs the same at any data size.
// A value arrives from a page as the string its message was parsed into and is kept as it is:
// the only copy of it that the store makes on the main thread is that parse. The file is written
// on the queue, and the script that mirrors changes into the hidden panel's page on the
// background queue (a shown panel gets them at once).

#include <boost/json.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/Page.h"
#include "platform/Executor.h"
#include "platform/Notifier.h"
#include "platform/Workspace.h"

namespace velumo {

class Dispatcher;
class WebView;

using StoredValue = std::shared_ptr<const boost::json::string>;
using StoredData = std::map<std::string, StoredValue, std::less<>>;

class Storage {
  public:
    // `view` gives the web view of a page, or null while it does not exist; `notifier`, when
    // given, also tells the user on the desktop when the data cannot be saved. `miniHidden`, when
    // given, says that the panel is hidden: changes for its page then wait for the end of the
    // main loop's turn and reach it as one evaluation, in the same order.
    Storage(Executor& executor, std::function<WebView*(Page)> view, Notifier* notifier = nullptr,
            std::function<bool()> miniHidden = {});
    ~Storage();

    // The storage ops of both pages, and revealData, which shows the data file through `workspace`.
    void registerOps(Dispatcher& dispatcher, Workspace& workspace);

    // The user script for a page about to load; the first call reads the data file.
    std::string storageScript();
    // Reads the data file and builds the first script on the background queue, while the
    // program's window and web engine start: the first storageScript() then takes them, waiting
    // for the reading if it is under way, or reads the file itself if it has not begun.
    void loadAhead();
    // Changes with every change of the data (and so of the storage script).
    uint64_t version() const { return version_; }
    // lsImport, lsSet, lsDel, lsClear and lsBatch from either page.
    void applyStorageOp(std::string_view op, const boost::json::object& message, Page sender);
    // lsBatch: the changes of one turn of the page's event loop, `ch`, a flat array of pairs
    // applied in order: [key, value] sets, [key, null] removes, [null, null] empties. The values
    // are moved out of `message` into the store.
    void applyBatch(boost::json::object& message, Page sender);
    // Schedules the write (0.4 s after the last change, at most 2 s after the first unsaved one),
    // or performs it now and waits for it. Now, with nothing changed since the last good write,
    // it does nothing: the previous version and today's copy stay as they are.
    void saveData(bool now);

    // Hands the changes that wait to the panel's page now: before anything else is evaluated
    // there.
    void flushMirror();

    // A page's change of one key, with the value before and after it (null: absent), told once
    // the data holds it. Main thread.
    using ChangeObserver = std::function<void(const std::string& key, const StoredValue& before,
                                              const StoredValue& after, Page sender)>;
    void setChangeObserver(ChangeObserver observer) { observer_ = std::move(observer); }
    // Changes made elsewhere (on another machine): into the data and into both pages at once,
    // followed there by `then` (a script). The observer is not told. The pages reached.
    std::vector<Page> applyFromElsewhere(
        const std::vector<std::pair<std::string, std::optional<std::string>>>& changes,
        const std::string& then);
    // The data's map as it is now (its values are shared, never changed).
    StoredData dataNow() const { return data_ ? *data_ : StoredData{}; }
    // One key's value now; null when absent.
    StoredValue valueNow(std::string_view key) const {
        if (!data_) return nullptr;
        const auto it = data_->find(key);
        return it == data_->end() ? nullptr : it->second;
    }

    // A copy of the data as an object (for inspection; the store itself keeps the map).
    std::optional<boost::json::object> lsData() const;
    bool lsLoaded() const { return lsLoaded_; }
    // Write jobs handed a snapshot that have not reported back.
    long liveSnapshots() const { return writesInFlight_; }

    static constexpr auto kWriteDelay = std::chrono::milliseconds(400);
    static constexpr auto kMaxWriteWait = std::chrono::seconds(2);
    // While the disk refuses the data, it is tried again this often.
    static constexpr auto kRetryDelay = std::chrono::seconds(10);

    // The Spanish sentence that says why the data cannot be saved.
    static std::string saveFailureText(std::error_code ec, const std::filesystem::path& folder);

    struct Writer;  // state of the write jobs, used on the queue only

  private:
    struct Loaded;
    struct Ahead;  // the reading ahead, shared with its job
    // The data folder as the store finds it at start (any thread).
    static Loaded readDataFolder();
    void load();
    void adopt(Loaded loaded);
    // What loadAhead read, when it has read it (or is reading it); false when it had not begun.
    bool takeAhead();
    void keepScript(std::string script);
    StoredData& mutableData();
    // A change as the other page gets it: no key empties, no value removes.
    struct MirrorChange {
        std::optional<std::string> key;
        StoredValue value;
    };
    struct MirrorBuild;
    static std::string batchScript(const std::vector<MirrorChange>& changes);
    void mirror(std::string_view op, const boost::json::object& message, Page sender);
    void sendMirror(std::string script, Page sender);
    void waitForPanel(std::vector<MirrorChange> changes);
    void handOffMirror();
    void changed();
    void tell(const std::string& key, const StoredValue& before, const StoredValue& after,
              Page sender);
    // A page's change of one key (or of all), told to the observer.
    void put(std::string key, StoredValue value, Page sender);
    void remove(std::string_view key, Page sender);
    void clear(Page sender);
    // Takes `key` out of the data, telling no one; the value it had (null: absent).
    StoredValue erase(std::string_view key);
    // Hands the current data to the queue; `wait` blocks until it is written.
    void writeNow(bool wait);
    void writeFinished(std::error_code ec, const std::filesystem::path& folder);

    Executor& executor_;
    Queue& lsQ_;
    std::function<WebView*(Page)> view_;
    Notifier* notifier_;
    std::function<bool()> miniHidden_;
    ChangeObserver observer_;
    std::vector<MirrorChange> miniWaiting_;  // for the hidden panel's page, in order
    WorkItem miniFlush_;
    std::deque<std::shared_ptr<MirrorBuild>> miniBuilds_;  // being written, in order
    std::shared_ptr<StoredData> data_;                     // null: no data yet
    bool lsLoaded_ = false;
    std::shared_ptr<Ahead> ahead_;
    static constexpr auto kScriptKept = std::chrono::seconds(10);
    std::optional<std::string> script_;  // the storage script of the current data
    WorkItem scriptExpiry_;
    uint64_t version_ = 1;
    bool dirty_ = false;    // changed since the data was last handed to a write
    bool failing_ = false;  // the last write failed (the user has been told)
    WorkItem lsPending_;
    SteadyTime unsavedSince_{};
    std::shared_ptr<Writer> writer_;
    // The map the latest write job was handed, while any job has not reported back.
    const StoredData* handedToWrite_ = nullptr;
    long writesInFlight_ = 0;
    InFlight inFlight_;
};

// The compact JSON text of the data (any thread); `out` is cleared first and keeps its capacity.
void serializeData(const StoredData& data, std::string& out);
std::string serializeData(const StoredData& data);

}  // namespace velumo
