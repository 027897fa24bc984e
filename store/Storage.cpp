#include "store/Storage.h"

#include <sys/stat.h>

#include <ctime>

#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "platform/WebView.h"
#include "store/DailyCopies.h"
#include "store/DataFolder.h"
#include "store/StorageShim.h"

namespace velumo {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// Tells whether datos.json is still the file this process last wrote or read.
struct FileIdentity {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t mtimeSec;
    long mtimeNsec;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<bj::object> parseDataFile(const fs::path& path) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value || !json::isObjectOfStrings(*value)) return std::nullopt;
    return std::move(value->get_object());
}

// Moves an unreadable data file out of the way without losing it.
void setAside(const fs::path& file, const fs::path& folder, WallTime now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::error_code ec;
    for (int n = 1; n < 1000; ++n) {
        const auto name = "datos.ilegible-" + std::string(stamp) +
                          (n > 1 ? "-" + std::to_string(n) : "") + ".json";
        if (!fs::exists(folder / name, ec)) {
            fs::rename(file, folder / name, ec);
            return;
        }
    }
}

}  // namespace

struct Storage::Writer {
    explicit Writer(const Clock& c) : clock(c) {}
    const Clock& clock;
    std::optional<FileIdentity> known;  // datos.json as last written or read, known to be good

    void write(const bj::object& data, const fs::path& dataFile, const fs::path& folder) {
        const std::string bytes = json::compact(data);
        std::error_code ec;
        fs::create_directories(folder, ec);

        // Keep the file being replaced as the previous version, but never let a file that is
        // not data replace the good previous version.
        if (const auto current = identity(dataFile)) {
            if (current == known || parseDataFile(dataFile)) {
                atomicCopy(dataFile, folder / "datos.anterior.json");
            } else {
                setAside(dataFile, folder, clock.wallNow());
            }
        }
        if (!atomicWrite(dataFile, bytes)) {
            known = identity(dataFile);
        } else {
            known.reset();
        }
        writeDailyCopy(bytes, folder, clock.wallNow());
    }
};

Storage::Storage(Executor& executor, std::function<WebView*(Page)> view)
    : executor_(executor),
      lsQ_(executor.serial("velumo.datos")),
      view_(std::move(view)),
      writer_(std::make_shared<Writer>(executor.clock())) {}

Storage::~Storage() {
    lsPending_.cancel();
}

void Storage::registerOps(Dispatcher& d, Workspace& workspace) {
    for (const char* op : {"lsImport", "lsSet", "lsDel", "lsClear"}) {
        for (Page page : {Page::main, Page::mini})
            d.addOp(page, op, [this, op, page](const auto& m) { applyStorageOp(op, m, page); });
    }
    d.addMainOp("revealData", [this, &workspace](const auto&) {
        saveData(true);
        workspace.revealFile(dataFileURL());
    });
}

void Storage::load() {
    const fs::path folder = dataFolderURL();
    std::optional<FileIdentity> good;
    auto data = parseDataFile(folder / "datos.json");
    if (data) {
        good = identity(folder / "datos.json");
    } else {
        data = parseDataFile(folder / "datos.anterior.json");
    }
    if (data && !lsData_) lsData_ = std::move(*data);
    lsQ_.post([writer = writer_, good] { writer->known = good; });
}

std::string Storage::storageScript() {
    VELUMO_ASSERT_MAIN(executor_);
    if (!lsLoaded_) {
        lsLoaded_ = true;
        load();
    }
    return buildStorageShim(lsData_ ? json::compact(*lsData_) : "null");
}

void Storage::applyStorageOp(std::string_view op, const bj::object& message, Page sender) {
    VELUMO_ASSERT_MAIN(executor_);
    if (!lsData_) lsData_.emplace();
    if (op == "lsImport") {
        auto all = readField<ObjectOfStrings>(message, "all");
        if (all && lsData_->empty()) lsData_ = std::move(all->value);
    } else if (op == "lsSet") {
        auto k = readField<std::string>(message, "k");
        auto v = readField<std::string>(message, "v");
        if (k && v) (*lsData_)[*k] = *v;
    } else if (op == "lsDel") {
        if (auto k = readField<std::string>(message, "k")) lsData_->erase(*k);
    } else if (op == "lsClear") {
        lsData_->clear();
    }
    saveData(false);
    mirror(op, message, sender);
}

void Storage::mirror(std::string_view op, const bj::object& message, Page sender) {
    std::string script;
    if (op == "lsSet") {
        auto k = readField<std::string>(message, "k");
        auto v = readField<std::string>(message, "v");
        if (!k || !v) return;
        script = "window.__lsPush&&window.__lsPush(..." +
                 json::compact(bj::array{bj::string(*k), bj::string(*v)}) + ")";
    } else if (op == "lsDel") {
        auto k = readField<std::string>(message, "k");
        if (!k) return;
        script = "window.__lsPush&&window.__lsPush(" + json::compact(bj::array{bj::string(*k)}) +
                 "[0],null)";
    } else if (op == "lsClear") {
        script = "window.__lsReset&&window.__lsReset({})";
    } else {
        return;
    }
    for (Page page : {Page::main, Page::mini}) {
        if (page == sender) continue;
        if (WebView* view = view_(page)) view->evaluate(script);
    }
}

void Storage::saveData(bool now) {
    VELUMO_ASSERT_MAIN(executor_);
    // A job that has started (or none at all) means that nothing older is waiting.
    const bool waiting = lsPending_.valid() && !lsPending_.settled();
    lsPending_.cancel();
    lsPending_ = {};
    if (!lsData_) return;
    // The folder is made once here (dataFileURL would make it a second time).
    Task job = [writer = writer_, data = *lsData_, folder = dataFolderURL()] {
        writer->write(data, folder / "datos.json", folder);
    };
    if (now) {
        lsQ_.postAndWait(std::move(job));
        return;
    }
    const SteadyTime t = executor_.clock().now();
    if (!waiting) unsavedSince_ = t;
    Duration delay = std::min<Duration>(kWriteDelay, unsavedSince_ + kMaxWriteWait - t);
    if (delay < Duration::zero()) delay = Duration::zero();
    lsPending_ = lsQ_.postAfter(delay, std::move(job));
}

}  // namespace velumo
