#include "sync/SyncFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "store/DataFolder.h"
#include "sync/SyncMerge.h"

namespace velumo {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChanges = "cambios.jsonl";
constexpr const char* kSnapshot = "instantanea.jsonl";
constexpr const char* kDevice = "device.json";

// A file as it was left: which file, and how long.
struct FileId {
    ino_t ino = 0;
    uintmax_t size = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> fileId(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_ino, uintmax_t(st.st_size)};
}

std::optional<std::string> textOf(const StoredValue& v) {
    if (!v) return std::nullopt;
    return std::string(v->data(), v->size());
}

bool sameStored(const StoredValue& a, const StoredValue& b) {
    return a == b || (a && b && *a == *b);
}

std::string problemText(std::error_code ec, const fs::path& folder) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return "No encuentro la carpeta de sincronización " + folder.string() +
               " (¿está desconectado el disco?). Velumo sigue con sus propios datos y se pondrá "
               "al día cuando vuelva.";
    if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT)
        return "La carpeta de sincronización " + folder.string() +
               " está llena. Velumo sigue con sus propios datos y se pondrá al día cuando haya "
               "espacio.";
    return "No puedo escribir en la carpeta de sincronización " + folder.string() + " (" +
           ec.message() + "). Velumo sigue con sus propios datos.";
}

}  // namespace

std::error_code SyncDisk::append(const fs::path& path, std::string_view bytes) {
    return durableAppend(path, bytes);
}

fs::path SyncDisk::temporaryFolderFor(const fs::path& folder) const {
    std::error_code ec;
    if (!staging.empty() && fs::is_directory(staging, ec) && sameFileSystem(staging, folder))
        return staging;
    return folder;
}

std::error_code SyncDisk::replace(const fs::path& path, std::string_view bytes) {
    const fs::path folder = path.parent_path();
    const fs::path temp = temporaryFolderFor(folder);
    if (temp != folder)
        if (auto ec = atomicWriteVia(temp, path, bytes); ec != std::errc::cross_device_link)
            return ec;
    return atomicWrite(path, bytes);
}

struct SyncFolder::Result {
    bool opened = false;
    std::vector<std::tuple<std::string, std::optional<std::string>, uint64_t>> apply;
    std::string problem;
    std::vector<std::pair<std::string, int64_t>> devices;
    std::vector<std::string> copies;
};

// The queue's side: the model of every record, the files read so far and the records not yet
// written. Used on the queue only.
struct SyncFolder::Worker {
    Worker(fs::path f, std::string id, std::string n, const Clock& c, std::shared_ptr<SyncDisk> d,
           size_t after)
        : folder(std::move(f)),
          device(std::move(id)),
          name(std::move(n)),
          clock(c),
          disk(std::move(d)),
          compactAfter(after) {}

    const fs::path folder;
    const std::string device;
    const std::string name;
    const Clock& clock;
    const std::shared_ptr<SyncDisk> disk;
    const size_t compactAfter;
    std::unique_ptr<sync::Model> model;
    using ItemRef = std::pair<std::string, std::string>;  // key, item
    struct FileRead {
        ino_t ino = 0;
        uintmax_t offset = 0;
        std::set<ItemRef> items;  // that the file's records name
    };
    std::map<fs::path, FileRead> reads;
    std::vector<std::string> unwritten;                      // own records, in order
    size_t ownRecords = 0;                                   // in the change file
    std::map<std::string, std::optional<std::string>> view;  // the store's values, as last known
    std::map<std::string, uint64_t> revisions;               // of those values
    std::map<std::string, std::string> names;                // device id -> name
    std::map<std::string, sync::Stamp> readOfMe;    // how far each device has read this one
    std::map<std::string, sync::Stamp> readOfSelf;  // each device's own newest, as it says
    std::string seenWritten;
    // This device's files as it left them; anything else (a folder replaced by an older copy,
    // an empty mount point in place of a disk) has them written again.
    struct OwnFiles {
        std::optional<FileId> changes;
        std::optional<FileId> snapshot;
        bool operator==(const OwnFiles&) const = default;
    };
    OwnFiles ownLeft;

    int64_t wallMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   clock.wallNow().time_since_epoch())
            .count();
    }
    fs::path own() const { return folder / device; }

    OwnFiles ownNow() const { return {fileId(own() / kChanges), fileId(own() / kSnapshot)}; }
    // The device's own folder, made when missing, inside a sync folder that must exist: a
    // vanished folder (an unmounted disk) is never made again here.
    std::error_code ensureOwn() const {
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            return std::make_error_code(std::errc::no_such_file_or_directory);
        fs::create_directory(own(), ec);
        return ec;
    }

    // New complete lines of a file since the last read (all of it when it was replaced).
    std::vector<std::string> newLines(const fs::path& path) {
        std::vector<std::string> lines;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            reads.erase(path);
            return lines;
        }
        FileRead& r = reads[path];
        if (r.ino != st.st_ino || uintmax_t(st.st_size) < r.offset) r = {st.st_ino, 0, {}};
        std::ifstream in(path, std::ios::binary);
        in.seekg(std::streamoff(r.offset));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t end = text.rfind('\n');
        if (end == std::string::npos) return lines;
        size_t at = 0;
        while (at <= end) {
            const size_t nl = text.find('\n', at);
            if (nl > at) lines.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        r.offset += end + 1;
        return lines;
    }

    // Reads what the devices wrote since the last time; the keys that may have changed.
    std::set<std::string> readAll(bool withOwn) {
        std::set<std::string> touched;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (!entry.is_directory(ec)) continue;
            const std::string id = entry.path().filename().string();
            if (id.empty() || id[0] == '.') continue;
            const bool mine = id == device;
            if (mine && !withOwn) continue;
            if (auto bytes = readFile(entry.path() / kDevice)) {
                auto v = json::parse(*bytes);
                if (v && v->is_object()) {
                    const auto& o = v->get_object();
                    if (auto* n = o.if_contains("nombre"); n && n->is_string())
                        names[id] = std::string(n->get_string());
                    else if (!mine)
                        names.try_emplace(id);
                    if (auto* seen = o.if_contains("visto"); seen && seen->is_object()) {
                        if (auto* me = seen->get_object().if_contains(device))
                            if (auto s = sync::stampFrom(*me)) readOfMe[id] = *s;
                        if (auto* self = seen->get_object().if_contains(id))
                            if (auto s = sync::stampFrom(*self)) readOfSelf[id] = *s;
                    }
                }
            }
            // Only the files of these names are records: a sync tool's conflict copies and
            // anyone's temporary files are not.
            std::vector<sync::Change> changes;
            for (const char* file : {kSnapshot, kChanges}) {
                const fs::path path = entry.path() / file;
                for (const auto& line : newLines(path)) {
                    auto c = sync::decode(line);
                    if (!c || c->stamp.device != id) continue;  // only its own, in its folder
                    reads[path].items.emplace(c->key, c->item);
                    changes.push_back(std::move(*c));
                    if (mine && file == std::string_view(kChanges)) ++ownRecords;
                }
            }
            for (const auto& k : model->add(std::move(changes))) touched.insert(k);
        }
        return touched;
    }

    // Writes this device's records again, all it holds, when its files are not as it left
    // them; the records not yet written are among them.
    std::error_code restoreOwn() {
        if (ownNow() == ownLeft) return {};
        if (auto ec = ensureOwn()) return ec;
        std::string bytes;
        for (const auto& c : model->recordsOf(device)) bytes += sync::encode(c) + "\n";
        if (auto ec = disk->replace(own() / kSnapshot, bytes)) return ec;
        if (auto ec = disk->replace(own() / kChanges, "")) return ec;
        unwritten.clear();
        ownRecords = 0;
        ownLeft = ownNow();
        seenWritten.clear();
        return {};
    }

    std::error_code writeOwn() {
        if (unwritten.empty()) return {};
        if (auto ec = ensureOwn()) return ec;
        std::string bytes;
        for (const auto& line : unwritten) bytes += line + "\n";
        const std::error_code ec = disk->append(own() / kChanges, bytes);
        ownLeft.changes = fileId(own() / kChanges);
        if (ec) return ec;
        ownRecords += unwritten.size();
        unwritten.clear();
        return {};
    }

    // The devices known here: those with records or a device file, this one aside.
    std::set<std::string> others(const std::map<std::string, sync::Stamp>& latest) const {
        std::set<std::string> out;
        for (const auto& [id, _] : latest) out.insert(id);
        for (const auto& [id, _] : names) out.insert(id);
        for (const auto& [id, _] : readOfMe) out.insert(id);
        out.erase(device);
        return out;
    }

    // A removal may leave the snapshot once nothing could bring its item back: every known
    // device has read it (a device away for a month counts until it has), everything each has
    // written up to then has been read here, and no other device's files hold a record of the
    // item (a device that starts again reads its own files).
    bool forgettable(const sync::Change& removal, const std::map<std::string, sync::Stamp>& latest,
                     const std::set<std::string>& devices) const {
        for (const auto& id : devices) {
            const auto read = readOfMe.find(id);
            if (read == readOfMe.end() || read->second < removal.stamp) return false;
            const auto self = readOfSelf.find(id);
            const auto held = latest.find(id);
            if (self != readOfSelf.end() && (held == latest.end() || held->second < self->second))
                return false;
        }
        const ItemRef ref{removal.key, removal.item};
        for (const auto& [path, r] : reads)
            if (path.parent_path().filename() != device && r.items.contains(ref)) return false;
        return true;
    }

    // Folds the change file into the snapshot once every known device has read all of it: the
    // snapshot keeps the versions that nothing replaced, and the removals still needed.
    void compact() {
        if (ownRecords < compactAfter || !unwritten.empty()) return;
        const auto latest = model->latest();
        const auto mine = latest.find(device);
        if (mine == latest.end()) return;
        const auto devices = others(latest);
        for (const auto& id : devices) {
            const auto read = readOfMe.find(id);
            if (read == readOfMe.end() || read->second < mine->second) return;
        }
        std::string bytes;
        for (const auto& c : model->ownHeads())
            if (c.value || !forgettable(c, latest, devices)) bytes += sync::encode(c) + "\n";
        // The snapshot first: a reader in between holds some records twice, never none.
        const bool folded =
            !disk->replace(own() / kSnapshot, bytes) && !disk->replace(own() / kChanges, "");
        ownLeft = ownNow();
        if (folded) ownRecords = 0;
    }

    // After records came in or went out: the values the store should take, the device file,
    // and what Ajustes shows.
    Result settle(const std::set<std::string>& keys) {
        Result r;
        r.opened = true;
        std::error_code ec = restoreOwn();
        if (!ec) ec = writeOwn();
        if (ec) r.problem = problemText(ec, folder);
        for (const auto& key : keys) {
            if (key == kSeenKey) continue;
            auto merged = model->value(key);
            auto& was = view[key];
            if (sync::sameValue(merged, was)) continue;
            r.apply.emplace_back(key, merged, revisions[key]);
            was = std::move(merged);
        }
        bj::object seen;
        for (const auto& [id, stamp] : model->latest()) seen[id] = sync::stampJson(stamp);
        const std::string seenText = json::compact(seen);
        if (seenText != seenWritten) {
            r.apply.emplace_back(kSeenKey, seenText, 0);
            bj::object dev{{"id", device}, {"nombre", name}, {"visto", seen}};
            std::error_code ec = ensureOwn();
            if (!ec) ec = disk->replace(own() / kDevice, json::compact(dev));
            if (ec && r.problem.empty()) r.problem = problemText(ec, folder);
            if (!ec) seenWritten = seenText;
        }
        if (r.problem.empty()) compact();
        for (const auto& [id, stamp] : model->latest()) {
            if (id == device) continue;
            const auto n = names.find(id);
            r.devices.emplace_back(n != names.end() && !n->second.empty() ? n->second : id,
                                   stamp.ms);
        }
        for (const auto& [key, label] : model->copies()) r.copies.push_back(label);
        return r;
    }

    Result open(const StoredData& data, const std::map<std::string, uint64_t>& revs) {
        Result r;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            r.problem =
                problemText(std::make_error_code(std::errc::no_such_file_or_directory), folder);
            return r;
        }
        model = std::make_unique<sync::Model>(device, name);
        reads.clear();
        ownRecords = 0;
        unwritten.clear();
        sweepTemporaryFiles(own());
        if (!disk->staging.empty()) sweepTemporaryFiles(disk->staging);
        readAll(true);
        ownLeft = ownNow();
        // What the data held of each device when it was last merged: the changes since are
        // this machine's own, made while the records could not be written.
        std::map<std::string, sync::Stamp> seen;
        if (auto it = data.find(kSeenKey); it != data.end())
            if (auto v = json::parse(std::string_view(it->second->data(), it->second->size()));
                v && v->is_object())
                for (const auto& [id, s] : v->get_object())
                    if (auto stamp = sync::stampFrom(s)) seen[std::string(id)] = *stamp;
        const auto held = [&](const sync::Change& c) {
            if (c.stamp.device == device) return true;
            const auto s = seen.find(c.stamp.device);
            return s != seen.end() && c.stamp <= s->second;
        };
        view.clear();
        revisions = revs;
        std::set<std::string> keys;
        for (const auto& [k, v] : data)
            if (k != kSeenKey) {
                view[k] = textOf(v);
                keys.insert(k);
            }
        for (const auto& k : model->keys()) keys.insert(k);
        for (const auto& key : keys) {
            const auto base = model->valueOf(key, held);
            for (const auto& c : model->record(key, base, view[key], wallMs()))
                unwritten.push_back(sync::encode(c));
        }
        seenWritten.clear();
        return settle(keys);
    }

    struct Local {
        std::string key;
        StoredValue base;
        StoredValue after;
        uint64_t revision;
    };
    Result local(const std::vector<Local>& changes) {
        if (!model) return {};
        std::set<std::string> keys;
        for (const auto& c : changes) {
            auto after = textOf(c.after);
            for (const auto& record : model->record(c.key, textOf(c.base), after, wallMs()))
                unwritten.push_back(sync::encode(record));
            view[c.key] = std::move(after);
            revisions[c.key] = c.revision;
            keys.insert(c.key);
        }
        return settle(keys);
    }

    Result scan() {
        if (!model) return {};
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            Result r;
            r.opened = true;
            r.problem =
                problemText(std::make_error_code(std::errc::no_such_file_or_directory), folder);
            return r;
        }
        return settle(readAll(false));
    }
};

SyncFolder::SyncFolder(Deps deps)
    : d_(deps), queue_(deps.executor.serial("velumo.sync")), disk_(d_.disk) {
    if (auto id = d_.settings.string("syncDevice"); id && !id->empty()) {
        deviceId_ = *id;
    } else {
        deviceId_ = uuid::lower();
        d_.settings.set("syncDevice", deviceId_);
    }
    deviceName_ = d_.watch.machineName();
    d_.storage.setChangeObserver([this](const std::string& key, const StoredValue& before,
                                        const StoredValue& after,
                                        Page sender) { pageChanged(key, before, after, sender); });
}

SyncFolder::~SyncFolder() {
    d_.storage.setChangeObserver({});
}

void SyncFolder::registerOps(Dispatcher& d) {
    d.addMainOp("syncPick", [this](const auto&) {
        d_.dialogs.chooseFolder("Elige la carpeta que tus equipos mantienen al día", "Sincronizar",
                                [this](std::optional<fs::path> folder) {
                                    if (folder) choose(*folder);
                                });
    });
    d.addMainOp("syncOff", [this](const auto&) { stop(); });
    d.addMainOp("syncState", [this](const auto&) { pushState(); });
    for (Page page : {Page::main, Page::mini}) {
        const auto seen = [this, page](const bj::object& m) {
            if (const auto n = readField<double>(m, "n")) pageHas(page, *n);
        };
        if (page == Page::main)
            d.addMainOp("syncSeen", seen);
        else
            d.addMiniOp("syncSeen", seen);
    }
}

void SyncFolder::start() {
    if (auto f = d_.settings.string("syncFolder"); f && !f->empty()) {
        folder_ = fs::path(*f);
        if (!disk_) {
            disk_ = std::make_shared<SyncDisk>();
            disk_->staging = dataFolderURL() / ".sincronizacion";
            std::error_code ec;
            fs::create_directory(disk_->staging, ec);
        }
        worker_ = std::make_shared<Worker>(*folder_, deviceId_, deviceName_, d_.executor.clock(),
                                           disk_, d_.compactAfter);
        open();
    }
}

void SyncFolder::choose(const fs::path& folder) {
    stop();
    d_.settings.set("syncFolder", folder.string());
    start();
    pushState();
}

void SyncFolder::stop() {
    d_.settings.remove("syncFolder");
    folder_.reset();
    ++generation_;
    worker_.reset();
    watching_.reset();
    opened_ = false;
    pending_.clear();
    unseen_.clear();
    held_.clear();
    gather_.cancel();
    scanSoon_.cancel();
    retry_.cancel();
    problem_.clear();
    devices_.clear();
    copies_.clear();
    pushState();
}

void SyncFolder::open() {
    if (!worker_) return;
    // What the pages changed so far is in the data handed over: recorded there.
    pending_.clear();
    gather_.cancel();
    StoredData data = d_.storage.dataNow();
    inFlight_.add(runThenAnswer(
        queue_, d_.executor.main(),
        [w = worker_, data = std::move(data), revs = revision_] { return w->open(data, revs); },
        [this, gen = generation_](Result r) {
            if (gen == generation_) finished(std::move(r));
        }));
}

void SyncFolder::pageChanged(const std::string& key, const StoredValue& before,
                             const StoredValue& after, Page sender) {
    if (!folder_ || key == kSeenKey) return;
    ++revision_[key];
    // The change is made on what the page held, which is not always what the data held.
    auto& held = held_[sender];
    const auto h = held.find(key);
    const StoredValue base = h != held.end() ? h->second : before;
    if (handing(sender, key))
        held[key] = after;
    else if (h != held.end())
        held.erase(h);
    // The other page is given this value too.
    const Page other = sender == Page::main ? Page::mini : Page::main;
    if (!handing(other, key)) held_[other].erase(key);
    auto& changes = pending_[key];
    if (!changes.empty() && sameStored(changes.back().after, base))
        changes.back().after = after;
    else
        changes.push_back({base, after});
    if (opened_ && (!gather_.valid() || gather_.settled()))
        gather_ = inFlight_.add(d_.executor.main().postAfter(kGather, [this] { flushLocal(); }));
}

void SyncFolder::flushLocal() {
    if (!worker_ || pending_.empty()) return;
    std::vector<Worker::Local> changes;
    for (auto& [key, list] : std::exchange(pending_, {}))
        for (auto& p : list)
            changes.push_back({key, std::move(p.base), std::move(p.after), revision_[key]});
    inFlight_.add(runThenAnswer(
        queue_, d_.executor.main(),
        [w = worker_, changes = std::move(changes)] { return w->local(changes); },
        [this, gen = generation_](Result r) {
            if (gen == generation_) finished(std::move(r));
        }));
}

void SyncFolder::scan() {
    if (!worker_) return;
    inFlight_.add(runThenAnswer(
        queue_, d_.executor.main(), [w = worker_] { return w->scan(); },
        [this, gen = generation_](Result r) {
            if (gen == generation_) finished(std::move(r));
        }));
}

void SyncFolder::finished(Result r) {
    const bool wasFailing = !problem_.empty();
    if (r.opened && (!opened_ || (wasFailing && r.problem.empty()) || !watching_)) {
        opened_ = true;
        watching_ = d_.watch.watch(*folder_, [this] {
            if (!scanSoon_.valid() || scanSoon_.settled())
                scanSoon_ = inFlight_.add(d_.executor.main().postAfter(
                    std::chrono::milliseconds(100), [this] { scan(); }));
        });
        // What changed between the read on the queue and the watch's start: read once more.
        scan();
        flushLocal();
    }
    problem_ = r.problem;
    if (!problem_.empty() && (!retry_.valid() || retry_.settled()))
        retry_ = inFlight_.add(d_.executor.main().postAfter(kRetry, [this] {
            if (opened_)
                scan();
            else
                open();
        }));
    // Merged values for keys that no page has changed since the queue knew them.
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    std::map<std::string, StoredValue> before;
    for (auto& [key, value, revision] : r.apply) {
        if (key != kSeenKey && revision_[key] != revision) continue;
        before[key] = d_.storage.valueNow(key);
        changes.emplace_back(key, std::move(value));
    }
    if (!changes.empty()) {
        const uint64_t n = ++applied_;
        // Said before the page shows them, so that whatever it changes from then on is known
        // to be made on them.
        const std::string then =
            "window.webkit.messageHandlers.velumo.postMessage({op:'syncSeen',n:" +
            std::to_string(n) + "});window.velumoNative&&window.velumoNative({reload:1})";
        const std::vector<Page> reached = d_.storage.applyFromElsewhere(changes, then);
        std::map<std::string, StoredValue> handed;
        for (const auto& [key, _] : changes) handed[key] = d_.storage.valueNow(key);
        for (Page page : reached) {
            for (const auto& [key, value] : before) held_[page].try_emplace(key, value);
            unseen_[page].push_back({n, handed});
        }
    }
    if (r.opened) {
        devices_ = std::move(r.devices);
        copies_ = std::move(r.copies);
    }
    pushState();
}

bool SyncFolder::handing(Page page, const std::string& key) const {
    const auto q = unseen_.find(page);
    if (q == unseen_.end()) return false;
    return std::any_of(q->second.begin(), q->second.end(),
                       [&](const Unseen& u) { return u.handed.contains(key); });
}

void SyncFolder::pageHas(Page page, double n) {
    auto& q = unseen_[page];
    auto& held = held_[page];
    while (!q.empty() && double(q.front().n) <= n) {
        for (auto& [key, value] : q.front().handed) held[key] = std::move(value);
        q.pop_front();
    }
    std::erase_if(held, [&](const auto& entry) {
        return !handing(page, entry.first) &&
               sameStored(entry.second, d_.storage.valueNow(entry.first));
    });
}

void SyncFolder::pushState() {
    bj::array devices;
    for (const auto& [name, ms] : devices_) devices.push_back({{"nombre", name}, {"ultima", ms}});
    bj::object state{{"on", folder_.has_value()},
                     {"folder", folder_ ? folder_->string() : ""},
                     {"equipos", std::move(devices)},
                     {"copias", json::stringArray(copies_)},
                     {"aviso", problem_}};
    d_.push.push({{"sync", std::move(state)}});
}

}  // namespace velumo
