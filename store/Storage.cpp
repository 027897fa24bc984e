#include "store/Storage.h"

#include <sys/stat.h>

#include <boost/json/basic_parser_impl.hpp>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>

#include "bridge/Dispatcher.h"
#include "bridge/PushChannel.h"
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

std::string_view textOf(const bj::string& s) {
    return {s.data(), s.size()};
}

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

// Builds the data straight from the parser's events: a data file is one object of strings, and
// at 50 MB a document tree and its copy into the map cost more than the parse itself. A repeated
// key keeps its last value, as in a parsed object.
class DataFileHandler {
  public:
    static constexpr size_t max_object_size = size_t(-1);
    static constexpr size_t max_array_size = size_t(-1);
    static constexpr size_t max_key_size = size_t(-1);
    static constexpr size_t max_string_size = size_t(-1);

    StoredData data;

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code& ec) { return ++depth_ == 1 || refuse(ec); }
    bool on_object_end(size_t, bj::error_code&) { return --depth_ == 0; }
    bool on_key_part(bj::string_view s, size_t, bj::error_code&) { return key_.append(s), true; }
    bool on_key(bj::string_view s, size_t, bj::error_code&) { return key_.append(s), true; }
    bool on_string_part(bj::string_view s, size_t, bj::error_code& ec) {
        if (depth_ != 1) return refuse(ec);
        value_.append(s);
        return true;
    }
    bool on_string(bj::string_view s, size_t, bj::error_code& ec) {
        if (depth_ != 1) return refuse(ec);
        value_.append(s);
        data.insert_or_assign(std::exchange(key_, {}),
                              std::make_shared<const bj::string>(std::move(value_)));
        value_.clear();
        return true;
    }
    bool on_array_begin(bj::error_code& ec) { return refuse(ec); }
    bool on_array_end(size_t, bj::error_code& ec) { return refuse(ec); }
    bool on_number_part(bj::string_view, bj::error_code& ec) { return refuse(ec); }
    bool on_int64(int64_t, bj::string_view, bj::error_code& ec) { return refuse(ec); }
    bool on_uint64(uint64_t, bj::string_view, bj::error_code& ec) { return refuse(ec); }
    bool on_double(double, bj::string_view, bj::error_code& ec) { return refuse(ec); }
    bool on_bool(bool, bj::error_code& ec) { return refuse(ec); }
    bool on_null(bj::error_code& ec) { return refuse(ec); }
    bool on_comment_part(bj::string_view, bj::error_code& ec) { return refuse(ec); }
    bool on_comment(bj::string_view, bj::error_code& ec) { return refuse(ec); }

  private:
    static bool refuse(bj::error_code& ec) {
        ec = bj::error::syntax;  // not an object of strings
        return false;
    }
    int depth_ = 0;
    std::string key_;
    bj::string value_;
};

// The data of a data file, or nullopt when it is missing or not one JSON object of strings.
std::optional<StoredData> parseDataFile(const fs::path& path) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
    const auto parsed = [](std::string_view json,
                           bool surrogatesHeld) -> std::optional<StoredData> {
        bj::parse_options options;
        options.allow_invalid_utf8 = surrogatesHeld;
        bj::basic_parser<DataFileHandler> parser(options);
        bj::error_code ec;
        const size_t used = parser.write_some(false, json.data(), json.size(), ec);
        if (ec || used != json.size()) return std::nullopt;  // anything after the object too
        return std::move(parser.handler().data);
    };
    if (auto data = parsed(text, false)) return data;
    // A lone surrogate is written as its \u escape (JSON allows it; Unicode text has none): it
    // comes back as the page gave it.
    if (text.find("\\u") == std::string_view::npos) return std::nullopt;
    const std::string held = json::loneSurrogateEscapesAsBytes(text);
    if (!json::isValidWtf8(held)) return std::nullopt;
    return parsed(held, true);
}

StoredData toStored(const bj::object& object) {
    StoredData data;
    for (const auto& [k, v] : object)
        data.emplace(std::string(k), std::make_shared<const bj::string>(v.as_string()));
    return data;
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

std::string serializeData(const StoredData& data) {
    std::string out;
    serializeData(data, out);
    return out;
}

void serializeData(const StoredData& data, std::string& out) {
    size_t size = 2;
    for (const auto& [k, v] : data) size += k.size() + v->size() + 6;
    out.clear();
    out.reserve(size + size / 16);
    out += '{';
    bool first = true;
    for (const auto& [k, v] : data) {
        if (!first) out += ',';
        first = false;
        json::appendString(out, k);
        out += ':';
        json::appendString(out, textOf(*v));
    }
    out += '}';
}

struct Storage::Writer {
    explicit Writer(const Clock& c) : clock(c) {}
    const Clock& clock;
    std::optional<FileIdentity> known;  // datos.json as last written or read, known to be good
    bool previousUnreadable = false;    // datos.anterior.json could not be read at start
    bool lastFailed = false;
    std::string bytes;  // kept between writes, so that a write does not fault its pages in anew

    std::error_code write(const StoredData& data, const fs::path& folder) {
        const fs::path dataFile = folder / "datos.json";
        const fs::path previous = folder / "datos.anterior.json";
        serializeData(data, bytes);
        std::error_code ec;
        makePrivateFolder(folder);

        // An unreadable previous version is kept aside, never overwritten.
        if (previousUnreadable) {
            if (fs::exists(previous, ec)) setAside(previous, folder, clock.wallNow());
            previousUnreadable = false;
        }
        // Keep the file being replaced as the previous version, but never let a file that is
        // not data replace the good previous version.
        if (const auto current = identity(dataFile)) {
            if (current == known || parseDataFile(dataFile)) {
                // The write's own fsync of the folder follows.
                atomicCopy(dataFile, previous, /*syncFolder=*/false, Access::ownerOnly);
            } else {
                setAside(dataFile, folder, clock.wallNow());
            }
        }
        ec = atomicWrite(dataFile, bytes, Access::ownerOnly);
        if (ec) {
            known.reset();
            return ec;
        }
        known = identity(dataFile);
        writeDailyCopy(dataFile, folder, clock.wallNow());
        return {};
    }
};

Storage::Storage(Executor& executor, std::function<WebView*(Page)> view, Notifier* notifier,
                 std::function<bool()> miniHidden)
    : executor_(executor),
      lsQ_(executor.serial("velumo.datos")),
      view_(std::move(view)),
      notifier_(notifier),
      miniHidden_(std::move(miniHidden)),
      writer_(std::make_shared<Writer>(executor.clock())) {}

Storage::~Storage() = default;

void Storage::registerOps(Dispatcher& d, Workspace& workspace) {
    for (Page page : {Page::main, Page::mini}) {
        for (const char* op : {"lsImport", "lsSet", "lsDel", "lsClear"})
            d.addExactOp(page, op,
                         [this, op, page](const auto& m) { applyStorageOp(op, m, page); });
        d.addTakingOp(page, "lsBatch", [this, page](bj::object& m) { applyBatch(m, page); });
    }
    d.addMainOp("revealData", [this, &workspace](const auto&) {
        saveData(true);
        workspace.revealFile(dataFileURL());
    });
}

struct Storage::Loaded {
    std::optional<StoredData> data;
    std::optional<FileIdentity> good;  // datos.json, when it was read
    bool previousUnreadable = false;
};

Storage::Loaded Storage::readDataFolder() {
    const fs::path folder = dataFolderURL();
    sweepTemporaryFiles(folder);
    Storage::Loaded loaded;
    loaded.data = parseDataFile(folder / "datos.json");
    if (loaded.data) {
        loaded.good = identity(folder / "datos.json");
    } else {
        loaded.data = parseDataFile(folder / "datos.anterior.json");
        std::error_code ec;
        loaded.previousUnreadable = !loaded.data && fs::exists(folder / "datos.anterior.json", ec);
    }
    return loaded;
}

struct Storage::Ahead {
    std::mutex mutex;
    std::condition_variable finished;
    enum class State { waiting, reading, done, abandoned } state = State::waiting;
    Loaded loaded;
    std::string script;  // of the data read
};

void Storage::loadAhead() {
    VELUMO_ASSERT_MAIN(executor_);
    if (lsLoaded_ || ahead_) return;
    ahead_ = std::make_shared<Ahead>();
    executor_.background(Priority::userInitiated).post([ahead = ahead_] {
        {
            std::lock_guard lock(ahead->mutex);
            if (ahead->state != Ahead::State::waiting) return;
            ahead->state = Ahead::State::reading;
        }
        Loaded loaded = readDataFolder();
        std::string script =
            buildStorageShim(loaded.data ? serializeData(*loaded.data) : std::string("null"));
        {
            std::lock_guard lock(ahead->mutex);
            ahead->loaded = std::move(loaded);
            ahead->script = std::move(script);
            ahead->state = Ahead::State::done;
        }
        ahead->finished.notify_all();
    });
}

bool Storage::takeAhead() {
    const auto ahead = std::exchange(ahead_, nullptr);
    if (!ahead) return false;
    std::unique_lock lock(ahead->mutex);
    if (ahead->state == Ahead::State::waiting) {
        ahead->state = Ahead::State::abandoned;
        return false;
    }
    // The job needs nothing of this thread: the wait ends.
    ahead->finished.wait(lock, [&] { return ahead->state == Ahead::State::done; });
    const bool fromScratch = !data_;
    adopt(std::move(ahead->loaded));
    if (fromScratch) keepScript(std::move(ahead->script));
    return true;
}

void Storage::adopt(Loaded loaded) {
    if (loaded.data && !data_) data_ = std::make_shared<StoredData>(std::move(*loaded.data));
    lsQ_.post([writer = writer_, good = loaded.good, unreadable = loaded.previousUnreadable] {
        writer->known = good;
        writer->previousUnreadable = unreadable;
    });
}

void Storage::load() {
    adopt(readDataFolder());
}

std::string Storage::storageScript() {
    VELUMO_ASSERT_MAIN(executor_);
    if (!lsLoaded_) {
        lsLoaded_ = true;
        if (!takeAhead()) load();
    }
    // Built once for the views' creation and their first loads, which come together; kept until
    // the data changes, and not for long, since it is as large as the data.
    if (!script_) keepScript(buildStorageShim(data_ ? serializeData(*data_) : "null"));
    return *script_;
}

void Storage::keepScript(std::string script) {
    script_ = std::move(script);
    scriptExpiry_.cancel();
    scriptExpiry_ =
        inFlight_.add(executor_.main().postAfter(kScriptKept, [this] { script_.reset(); }));
}

std::optional<bj::object> Storage::lsData() const {
    if (!data_) return std::nullopt;
    bj::object out;
    for (const auto& [k, v] : *data_) out[k] = *v;
    return out;
}

StoredData& Storage::mutableData() {
    // A write job may still be reading the current map: the change goes into a copy of its
    // pointers. Known from the jobs' own completions, which reach this thread through the main
    // queue, so the job's last read happens before the map is changed in place.
    if (!data_) {
        data_ = std::make_shared<StoredData>();
    } else if (writesInFlight_ > 0 && data_.get() == handedToWrite_) {
        data_ = std::make_shared<StoredData>(*data_);
    }
    return *data_;
}

void Storage::applyStorageOp(std::string_view op, const bj::object& message, Page sender) {
    VELUMO_ASSERT_MAIN(executor_);
    if (!data_) data_ = std::make_shared<StoredData>();
    if (op == "lsImport") {
        auto all = readField<ObjectOfStrings>(message, "all");
        if (all && data_->empty()) {
            data_ = std::make_shared<StoredData>(toStored(all->value));
            if (observer_)
                for (const auto& [k, v] : *data_) tell(k, nullptr, v, sender);
        }
    } else if (op == "lsSet") {
        auto k = readField<std::string>(message, "k");
        auto v = readField<std::string>(message, "v");
        if (k && v) put(std::move(*k), std::make_shared<const bj::string>(*v), sender);
    } else if (op == "lsDel") {
        if (auto k = readField<std::string>(message, "k")) remove(*k, sender);
    } else if (op == "lsClear") {
        clear(sender);
    } else if (op == "lsBatch") {
        bj::object copy = message;
        return applyBatch(copy, sender);
    }
    changed();
    mirror(op, message, sender);
}

void Storage::put(std::string key, StoredValue value, Page sender) {
    const auto it = mutableData().try_emplace(std::move(key)).first;
    const StoredValue was = std::exchange(it->second, value);
    tell(it->first, was, value, sender);
}

void Storage::remove(std::string_view key, Page sender) {
    if (const StoredValue was = erase(key); was && observer_)
        tell(std::string(key), was, nullptr, sender);
}

StoredValue Storage::erase(std::string_view key) {
    const auto it = data_->find(key);
    if (it == data_->end()) return nullptr;
    const StoredValue was = it->second;
    StoredData& data = mutableData();  // may be a copy: found again
    data.erase(data.find(key));
    return was;
}

void Storage::clear(Page sender) {
    const auto was = std::exchange(data_, std::make_shared<StoredData>());
    if (observer_)
        for (const auto& [key, value] : *was) tell(key, value, nullptr, sender);
}

void Storage::changed() {
    script_.reset();
    scriptExpiry_.cancel();
    ++version_;
    dirty_ = true;
    saveData(false);
}

void Storage::applyBatch(bj::object& message, Page sender) {
    VELUMO_ASSERT_MAIN(executor_);
    bj::value* field = message.if_contains("ch");
    if (!field || !field->is_array()) return;
    bj::array& ch = field->get_array();
    if (!data_) data_ = std::make_shared<StoredData>();
    // The other page, when it exists, gets the same changes in the same order.
    const bool toOther = view_(sender == Page::main ? Page::mini : Page::main) != nullptr;
    std::vector<MirrorChange> changes;
    for (size_t i = 0; i + 1 < ch.size(); i += 2) {
        bj::value& k = ch[i];
        bj::value& v = ch[i + 1];
        if (k.is_null() && v.is_null()) {
            clear(sender);
            if (toOther) changes.push_back({});
        } else if (k.is_string() && v.is_string()) {
            auto value = std::make_shared<const bj::string>(std::move(v.get_string()));
            std::string key(textOf(k.get_string()));
            if (toOther) changes.push_back({key, value});
            put(std::move(key), std::move(value), sender);
        } else if (k.is_string() && v.is_null()) {
            const std::string_view key = textOf(k.get_string());
            remove(key, sender);
            if (toOther) changes.push_back({std::string(key), nullptr});
        }
    }
    changed();
    if (changes.empty()) return;
    if (sender == Page::main && miniHidden_ && miniHidden_())
        return waitForPanel(std::move(changes));
    sendMirror(batchScript(changes), sender);
}

void Storage::tell(const std::string& key, const StoredValue& before, const StoredValue& after,
                   Page sender) {
    if (observer_) observer_(key, before, after, sender);
}

std::vector<Page> Storage::applyFromElsewhere(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes,
    const std::string& then) {
    VELUMO_ASSERT_MAIN(executor_);
    if (!data_) data_ = std::make_shared<StoredData>();
    std::vector<MirrorChange> mirror;
    for (const auto& [key, value] : changes) {
        if (value) {
            auto v = std::make_shared<const bj::string>(*value);
            mutableData()[key] = v;
            mirror.push_back({key, std::move(v)});
        } else if (erase(key)) {
            mirror.push_back({key, nullptr});
        }
    }
    if (!mirror.empty()) changed();
    // After what the hidden panel still waits for, so that it ends with the same data.
    flushMirror();
    const std::string script = (mirror.empty() ? "" : batchScript(mirror) + ";") + then;
    std::vector<Page> reached;
    for (Page page : {Page::main, Page::mini})
        if (WebView* view = view_(page)) {
            view->evaluate(script);
            reached.push_back(page);
        }
    return reached;
}

std::string Storage::batchScript(const std::vector<MirrorChange>& changes) {
    size_t size = 40;
    for (const auto& c : changes)
        size += (c.key ? c.key->size() : 4) + (c.value ? c.value->size() : 4) + 8;
    std::string script;
    script.reserve(size + size / 16);
    script += "window.__lsBatch&&window.__lsBatch([";
    bool first = true;
    for (const auto& c : changes) {
        if (!first) script += ',';
        first = false;
        if (c.key)
            json::appendString(script, *c.key);
        else
            script += "null";
        script += ',';
        if (c.value)
            json::appendString(script, textOf(*c.value));
        else
            script += "null";
    }
    script += "])";
    return script;
}

void Storage::mirror(std::string_view op, const bj::object& message, Page sender) {
    const bool waits = sender == Page::main && miniHidden_ && miniHidden_();
    std::string script;
    if (op == "lsSet") {
        auto k = readField<std::string>(message, "k");
        auto v = readField<std::string>(message, "v");
        if (!k || !v) return;
        if (waits) return waitForPanel({{*k, data_->find(*k)->second}});
        script = "window.__lsPush&&window.__lsPush(..." +
                 json::compact(bj::array{bj::string(*k), bj::string(*v)}) + ")";
    } else if (op == "lsDel") {
        auto k = readField<std::string>(message, "k");
        if (!k) return;
        if (waits) return waitForPanel({{*k, nullptr}});
        script = "window.__lsPush&&window.__lsPush(" + json::compact(bj::array{bj::string(*k)}) +
                 "[0],null)";
    } else if (op == "lsClear") {
        if (waits) return waitForPanel({MirrorChange{}});
        script = "window.__lsReset&&window.__lsReset({})";
    } else {
        return;
    }
    sendMirror(std::move(script), sender);
}

void Storage::sendMirror(std::string script, Page sender) {
    if (sender != Page::main) {
        if (WebView* view = view_(Page::main)) view->evaluate(script);
        return;
    }
    flushMirror();
    if (WebView* view = view_(Page::mini)) view->evaluate(script);
}

// A burst of changes costs the hidden panel's page one evaluation per turn, not one each, and
// its script is written off the main thread: at 50 MB that is as long as parsing the value.
void Storage::waitForPanel(std::vector<MirrorChange> changes) {
    if (miniWaiting_.empty())
        miniWaiting_ = std::move(changes);
    else
        std::move(changes.begin(), changes.end(), std::back_inserter(miniWaiting_));
    if (!miniFlush_.valid() || miniFlush_.settled())
        miniFlush_ = inFlight_.add(executor_.main().post([this] { handOffMirror(); }));
}

struct Storage::MirrorBuild {
    std::vector<MirrorChange> changes;  // not changed once handed over
    std::string script;                 // written by the job, read here after its answer
    bool done = false;                  // main thread
};

void Storage::handOffMirror() {
    if (miniWaiting_.empty()) return;
    auto build = std::make_shared<MirrorBuild>();
    build->changes = std::exchange(miniWaiting_, {});
    miniBuilds_.push_back(build);
    inFlight_.add(runThenAnswer(
        executor_.background(Priority::utility), executor_.main(),
        [build] { build->script = batchScript(build->changes); },
        [this, build] {
            build->done = true;
            // In the order they were handed over; one taken by flushMirror is no longer here.
            while (!miniBuilds_.empty() && miniBuilds_.front()->done) {
                const std::string script = std::move(miniBuilds_.front()->script);
                miniBuilds_.pop_front();
                if (WebView* view = view_(Page::mini)) view->evaluate(script);
            }
        }));
}

void Storage::flushMirror() {
    miniFlush_.cancel();
    // What is still being written is written again here, from the same changes.
    for (const auto& build : std::exchange(miniBuilds_, {})) {
        const std::string script =
            build->done ? std::move(build->script) : batchScript(build->changes);
        if (WebView* view = view_(Page::mini)) view->evaluate(script);
    }
    if (miniWaiting_.empty()) return;
    const std::string script = batchScript(std::exchange(miniWaiting_, {}));
    if (WebView* view = view_(Page::mini)) view->evaluate(script);
}

void Storage::saveData(bool now) {
    VELUMO_ASSERT_MAIN(executor_);
    // A timer that has fired (or none at all) means that nothing older is waiting.
    const bool waiting = lsPending_.valid() && !lsPending_.settled();
    lsPending_.cancel();
    lsPending_ = {};
    if (!data_) return;
    if (now) {
        if (dirty_ || failing_) writeNow(true);
        return;
    }
    const SteadyTime t = executor_.clock().now();
    if (!waiting) unsavedSince_ = t;
    Duration delay = std::min<Duration>(kWriteDelay, unsavedSince_ + kMaxWriteWait - t);
    if (delay < Duration::zero()) delay = Duration::zero();
    lsPending_ = inFlight_.add(executor_.main().postAfter(delay, [this] { writeNow(false); }));
}

void Storage::writeNow(bool wait) {
    dirty_ = false;
    std::shared_ptr<const StoredData> snapshot = data_;
    // The folder is resolved (and made) once per write, never per change.
    const fs::path folder = dataFolderURL();
    if (wait) {
        std::error_code ec;
        lsQ_.postAndWait([&] {
            ec = writer_->write(*snapshot, folder);
            // Quitting: one more try, and a word in the log when that fails too.
            if (ec) ec = writer_->write(*snapshot, folder);
            writer_->lastFailed = bool(ec);
        });
        if (ec)
            std::fprintf(stderr, "Velumo: no se han podido guardar los datos en %s: %s\n",
                         folder.c_str(), ec.message().c_str());
        writeFinished(ec, folder);
        return;
    }
    handedToWrite_ = snapshot.get();
    ++writesInFlight_;
    // The job always runs, also when the store is going: the data must reach the disk.
    const Request finished = inFlight_.add(Request::start());
    auto answer = answerOnMain(
        executor_.main(), finished,
        std::function<void(std::error_code, bool)>([this, folder](std::error_code ec, bool report) {
            if (--writesInFlight_ == 0) handedToWrite_ = nullptr;
            if (report) writeFinished(ec, folder);
        }));
    lsQ_.post([writer = writer_, snapshot = std::move(snapshot), folder, answer]() mutable {
        const std::error_code ec = writer->write(*snapshot, folder);
        snapshot.reset();                              // before the main thread hears of it
        const bool report = ec || writer->lastFailed;  // a failure, or the end of one
        writer->lastFailed = bool(ec);
        answer(ec, report);
    });
}

std::string Storage::saveFailureText(std::error_code ec, const fs::path& folder) {
    if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT)
        return "No queda espacio para guardar tus datos. Tus cambios siguen en Velumo: libera "
               "espacio en el disco y se guardarán solos.";
    if (ec == std::errc::read_only_file_system || ec == std::errc::permission_denied ||
        ec == std::errc::operation_not_permitted)
        return "No puedo guardar tus datos: la carpeta " + folder.string() +
               " no admite escritura. Tus cambios siguen en Velumo y se guardarán en cuanto se "
               "pueda escribir en ella.";
    return "No he podido guardar tus datos. Tus cambios siguen en Velumo y lo intentaré de nuevo.";
}

void Storage::writeFinished(std::error_code ec, const fs::path& folder) {
    WebView* page = view_(Page::main);
    if (!ec) {
        if (failing_ && page)
            if (auto js = PushChannel::script({{"toast", "Ya se han guardado tus datos."}}))
                page->evaluate(*js);
        failing_ = false;
        return;
    }
    if (!failing_) {
        // Said once, until a write succeeds again.
        const std::string text = saveFailureText(ec, folder);
        if (page)
            if (auto js = PushChannel::script({{"error", text}})) page->evaluate(*js);
        if (notifier_ && notifier_->available())
            notifier_->show("velumo-datos", "Velumo no puede guardar tus datos", text, false);
    }
    failing_ = true;
    // Kept in memory and tried again, unless a change has already scheduled a write.
    if (!lsPending_.valid() || lsPending_.settled())
        lsPending_ =
            inFlight_.add(executor_.main().postAfter(kRetryDelay, [this] { writeNow(false); }));
}

}  // namespace velumo
