#include "sync/SyncFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bridge/Dispatcher.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "sync/SyncMerge.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakeShell.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"
#include "tests/fakes/MemorySettings.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;
namespace fs = std::filesystem;

constexpr const char* kTasks = "velumo.tareas";

// A task list as the page keeps it, from its texts (each text's id is the text).
std::string tasks(std::initializer_list<const char*> texts) {
    bj::array a;
    for (const char* t : texts) a.push_back(bj::object{{"id", t}, {"texto", t}});
    return json::compact(a);
}

// The texts of a task list, in order; empty for none.
std::vector<std::string> texts(const std::optional<std::string>& value) {
    std::vector<std::string> out;
    if (!value) return out;
    auto v = json::parse(*value);
    if (!v || !v->is_array()) return {"(not a list)"};
    for (const auto& item : v->get_array())
        out.emplace_back(item.as_object().at("texto").as_string());
    return out;
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// What a new machine would read of devices' folders: their records, merged.
sync::Model readFolders(std::initializer_list<fs::path> folders) {
    sync::Model model("dddddddd-4", "Nuevo");
    std::vector<sync::Change> changes;
    for (const auto& folder : folders)
        for (const char* file : {"instantanea.jsonl", "cambios.jsonl"})
            for (const auto& line : linesOf(folder / file))
                if (auto c = sync::decode(line)) changes.push_back(std::move(*c));
    model.add(std::move(changes));
    return model;
}
sync::Model readFolder(const fs::path& folder) {
    return readFolders({folder});
}

// A disk that can be full.
class FullDisk final : public SyncDisk {
  public:
    std::error_code append(const fs::path& file, std::string_view bytes) override {
        if (full) return std::make_error_code(std::errc::no_space_on_device);
        return SyncDisk::append(file, bytes);
    }
    std::error_code replace(const fs::path& file, std::string_view bytes) override {
        if (full) return std::make_error_code(std::errc::no_space_on_device);
        return SyncDisk::replace(file, bytes);
    }
    bool full = false;
};

// Another machine, writing its own folder of the shared one by hand.
struct OtherDevice {
    OtherDevice(const fs::path& shared, std::string id, std::string name)
        : folder(shared / id), model(id, name), id(std::move(id)), name(std::move(name)) {
        fs::create_directories(folder);
    }
    // Its page sets `key`; the record is appended to its change file, whole or not.
    void write(const std::string& key, std::optional<std::string> value, int64_t ms) {
        for (const auto& c : model.record(key, page[key], value, ms))
            append(sync::encode(c) + "\n");
        page[key] = std::move(value);
    }
    void append(std::string_view bytes) const {
        std::ofstream(folder / "cambios.jsonl", std::ios::app | std::ios::binary) << bytes;
    }
    // It reads what another device's folder holds and says so in its device file.
    void readOf(const fs::path& other) {
        std::vector<sync::Change> changes;
        for (const char* file : {"instantanea.jsonl", "cambios.jsonl"})
            for (const auto& line : linesOf(other / file))
                if (auto c = sync::decode(line)) changes.push_back(std::move(*c));
        for (const auto& key : model.add(std::move(changes))) page[key] = model.value(key);
        tell();
    }
    void tell() const {
        bj::object seen;
        for (const auto& [device, s] : model.latest())
            seen[device] = bj::array{s.ms, s.n, s.device};
        ASSERT_FALSE(
            atomicWrite(folder / "device.json",
                        json::compact(bj::object{{"id", id}, {"nombre", name}, {"visto", seen}})));
    }
    // It folds its own records as the program does: the versions nothing replaced.
    void compact() const {
        std::string bytes;
        for (const auto& c : model.ownHeads()) bytes += sync::encode(c) + "\n";
        ASSERT_FALSE(atomicWrite(folder / "instantanea.jsonl", bytes));
        ASSERT_FALSE(atomicWrite(folder / "cambios.jsonl", ""));
    }

    fs::path folder;
    sync::Model model;
    std::string id;
    std::string name;
    std::map<std::string, std::optional<std::string>> page;
};

class SyncFolderTest : public ::testing::Test {
  public:
    SyncFolderTest() {
        fs::create_directories(shared);
        storage.storageScript();  // reads the (missing) data file: the store is loaded
    }
    ~SyncFolderTest() override { sync_.reset(); }

    SyncFolder& sync() {
        if (!sync_) {
            sync_ = std::make_unique<SyncFolder>(SyncFolder::Deps{.executor = ex,
                                                                  .settings = settings,
                                                                  .dialogs = dialogs,
                                                                  .watch = watch,
                                                                  .storage = storage,
                                                                  .push = push,
                                                                  .disk = disk,
                                                                  .compactAfter = compactAfter});
            sync_->registerOps(dispatcher);
        }
        return *sync_;
    }
    void startWith(const fs::path& folder) {
        sync().choose(folder);
        ex.runUntilIdle();
        pageTakes();
    }
    // The page says it holds the merged values it was handed, as the real one does once it
    // has them.
    void pageTakes() {
        while (pageTakesOne()) {
        }
    }
    // The page takes the next merged values handed to it, if any.
    bool pageTakesOne() {
        static constexpr std::string_view kSeen = "op:'syncSeen',n:";
        for (; taken < view.scripts.size(); ++taken) {
            const auto at = view.scripts[taken].find(kSeen);
            if (at == std::string::npos) continue;
            const double n = std::stod(view.scripts[taken].substr(at + kSeen.size()));
            dispatcher.handleMessage(ScriptMessage{.body = bj::object{{"op", "syncSeen"}, {"n", n}},
                                                   .isMainFrame = true,
                                                   .frameURL = "file:///index.html"},
                                     Page::main);
            ++taken;
            return true;
        }
        return false;
    }
    // The main page sets a key; the change is gathered and written.
    void set(const std::string& key, const std::string& value) {
        storage.applyStorageOp("lsSet", {{"op", "lsSet"}, {"k", key}, {"v", value}}, Page::main);
        ex.advance(1s);
        pageTakes();
    }
    std::optional<std::string> value(const std::string& key) const {
        const auto data = storage.dataNow();
        const auto it = data.find(key);
        if (it == data.end()) return std::nullopt;
        return std::string(it->second->data(), it->second->size());
    }
    // Another program changed the folder.
    void folderChanged() {
        watch.fire();
        ex.advance(1s);
        pageTakes();
    }
    int64_t nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   ex.clock().wallNow().time_since_epoch())
            .count();
    }
    // The sync state Ajustes was given last.
    bj::object state() const {
        for (auto it = view.scripts.rbegin(); it != view.scripts.rend(); ++it) {
            if (!it->starts_with("window.velumoNative(")) continue;
            auto v = json::parse(std::string_view(*it).substr(20, it->size() - 21));
            if (v && v->is_object() && v->get_object().contains("sync"))
                return v->get_object().at("sync").as_object();
        }
        return {};
    }
    std::string problem() const {
        const auto s = state();
        return s.contains("aviso") ? std::string(s.at("aviso").as_string()) : "(no state)";
    }
    std::vector<std::string> deviceNames() const {
        std::vector<std::string> out;
        const auto s = state();
        if (s.contains("equipos"))
            for (const auto& d : s.at("equipos").as_array())
                out.emplace_back(d.as_object().at("nombre").as_string());
        return out;
    }
    fs::path own() { return shared / sync().deviceId(); }

    testing::TempHome home;
    const fs::path shared = home.path() / "Compartida";
    fakes::ManualExecutor ex;
    fakes::MemorySettings settings;
    fakes::FakeDialogs dialogs;
    fakes::FakeFolderWatch watch;
    fakes::FakeWebView view{{}};
    std::function<WebView*(Page)> views = [this](Page p) -> WebView* {
        return p == Page::main ? &view : nullptr;
    };
    Storage storage{ex, views};
    PushChannel push{ex.main(), views};
    std::shared_ptr<FullDisk> disk = std::make_shared<FullDisk>();
    size_t compactAfter = 500;
    Dispatcher dispatcher;
    size_t taken = 0;
    std::unique_ptr<SyncFolder> sync_;
};

TEST_F(SyncFolderTest, OtherDevicesChangesAreReadAtStartAndWhenTheFolderChanges) {
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    laptop.write(kTasks, tasks({"pan"}), nowMs() - 60'000);
    laptop.tell();

    startWith(shared);
    EXPECT_EQ(texts(value(kTasks)), (std::vector<std::string>{"pan"}));
    EXPECT_EQ(deviceNames(), (std::vector<std::string>{"Portátil"}));
    EXPECT_EQ(problem(), "");

    laptop.write(kTasks, tasks({"pan", "leche"}), nowMs());
    ex.advance(1min);  // nothing is read until the folder says it changed
    EXPECT_EQ(texts(value(kTasks)), (std::vector<std::string>{"pan"}));
    folderChanged();
    EXPECT_EQ(texts(value(kTasks)), (std::vector<std::string>{"pan", "leche"}));
    // The page is handed the merged value at once.
    EXPECT_TRUE(std::any_of(view.scripts.begin(), view.scripts.end(),
                            [](const std::string& s) { return s.find("leche") != s.npos; }));
}

// What another machine wrote after the first read and before the folder's watch began is read
// all the same, without waiting for a later change.
TEST_F(SyncFolderTest, AChangeBetweenTheFirstReadAndTheWatchIsRead) {
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    laptop.write(kTasks, tasks({"pan"}), nowMs() - 60'000);
    watch.beforeWatch = [&] {
        laptop.write(kTasks, tasks({"pan", "leche"}), nowMs());
        watch.beforeWatch = nullptr;
    };
    startWith(shared);
    EXPECT_EQ(texts(value(kTasks)), (std::vector<std::string>{"pan", "leche"}));
}

// The page changes the tasks while merged values are on their way to it: first on what it held
// before them, then on what it was handed (and not yet on what that first change brought). Each
// change is kept, whether the first was written before the second or gathered with it.
TEST_F(SyncFolderTest, ChangesThePageMakesWhileMergedValuesCrossThemAreAllKept) {
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    startWith(shared);
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const bool writtenBetween : {false, true}) {
        SCOPED_TRACE(writtenBetween);
        const std::string key = writtenBetween ? "velumo.tableros" : kTasks;  // both merged by item
        laptop.write(key, tasks({"pan"}), nowMs());
        folderChanged();
        ASSERT_EQ(texts(value(key)), (std::vector<std::string>{"pan"}));

        laptop.write(key, tasks({"pan", "leche"}), nowMs());
        watch.fire();
        ex.advance(1s);  // handed to the page, which has not taken it yet
        storage.applyStorageOp("lsSet", {{"op", "lsSet"}, {"k", key}, {"v", tasks({"pan", "sal"})}},
                               Page::main);
        if (writtenBetween) ex.advance(1s);
        ASSERT_TRUE(pageTakesOne());  // the page now holds pan and leche
        storage.applyStorageOp(
            "lsSet", {{"op", "lsSet"}, {"k", key}, {"v", tasks({"pan", "leche", "aceite"})}},
            Page::main);
        ex.advance(1s);
        pageTakes();

        const std::vector<std::string> all = {"aceite", "leche", "pan", "sal"};
        EXPECT_EQ(sorted(texts(value(key))), all);
        EXPECT_EQ(sorted(texts(readFolders({own(), laptop.folder}).value(key))), all);
    }
}

TEST_F(SyncFolderTest, ALastLineIsReadOnlyOnceItIsComplete) {
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    startWith(shared);
    laptop.write(kTasks, tasks({"pan"}), nowMs());
    // Lines that the sync tool has copied in part: cut at several places.
    sync::Model later("bbbbbbbb-2", "Portátil");
    later.add({*sync::decode(linesOf(laptop.folder / "cambios.jsonl").back())});
    std::vector<std::string> expected = {"pan"};
    std::optional<std::string> page = tasks({"pan"});
    for (const size_t cut : {size_t(0), size_t(1), size_t(40)}) {
        SCOPED_TRACE(cut);
        folderChanged();
        ASSERT_EQ(texts(value(kTasks)), expected);
        const std::string text = "t" + std::to_string(cut);
        std::vector<std::string> next = expected;
        next.push_back(text);
        bj::array a = json::parse(*page)->as_array();
        a.push_back(bj::object{{"id", text}, {"texto", text}});
        const std::string after = json::compact(a);
        const auto records = later.record(kTasks, page, after, nowMs());
        page = after;
        const std::string line = sync::encode(records.at(0));
        laptop.append(line.substr(0, line.size() - cut));
        folderChanged();
        EXPECT_EQ(texts(value(kTasks)), expected) << "a line without its end is not read";
        laptop.append(line.substr(line.size() - cut) + "\n");
        folderChanged();
        EXPECT_EQ(texts(value(kTasks)), next);
        expected = next;
    }
}

struct Trouble {
    const char* name;
    std::function<void(SyncFolderTest&)> begin;
    std::function<void(SyncFolderTest&)> end;
    const char* said;
    friend void PrintTo(const Trouble& t, std::ostream* os) { *os << t.name; }
};

class SyncFolderTroubleTest : public SyncFolderTest,
                              public ::testing::WithParamInterface<Trouble> {};

TEST_P(SyncFolderTroubleTest, IsSaidAndVelumoGoesOnFromItsOwnDataUntilTheFolderIsBack) {
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    laptop.write(kTasks, tasks({"pan"}), nowMs() - 60'000);
    startWith(shared);
    set(kTasks, tasks({"pan", "antes"}));
    ASSERT_EQ(problem(), "");
    const bool existed = fs::exists(shared);

    GetParam().begin(*this);
    set(kTasks, tasks({"pan", "antes", "durante"}));
    EXPECT_NE(problem().find(GetParam().said), std::string::npos) << problem();
    EXPECT_NE(problem().find("Velumo sigue con sus propios datos"), std::string::npos);
    // The data folder keeps every change.
    ex.advance(5s);
    const auto file = readFile(home.dataFolder() / "datos.json");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("durante"), std::string::npos);
    EXPECT_EQ(texts(value(kTasks)), (std::vector<std::string>{"pan", "antes", "durante"}));
    // A folder that is gone is not made again (it may be a disk's mount point).
    EXPECT_EQ(fs::exists(shared), existed && fs::exists(shared));
    ex.advance(SyncFolder::kRetry * 3);  // tried again, still in trouble
    EXPECT_NE(problem().find(GetParam().said), std::string::npos);

    GetParam().end(*this);
    ex.advance(SyncFolder::kRetry);
    EXPECT_EQ(problem(), "");
    EXPECT_EQ(texts(readFolders({own(), laptop.folder}).value(kTasks)),
              (std::vector<std::string>{"pan", "antes", "durante"}));
    // And it reads the others again.
    laptop.model.add(readFolder(own()).recordsOf(sync().deviceId()));
    laptop.page[kTasks] = laptop.model.value(kTasks);
    laptop.write(kTasks, tasks({"pan", "antes", "durante", "después"}), nowMs());
    folderChanged();
    EXPECT_EQ(texts(value(kTasks)),
              (std::vector<std::string>{"pan", "antes", "durante", "después"}));
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, SyncFolderTroubleTest,
    ::testing::Values(
        Trouble{"FolderGone",
                [](SyncFolderTest& t) { fs::rename(t.shared, t.shared.string() + ".fuera"); },
                [](SyncFolderTest& t) { fs::rename(t.shared.string() + ".fuera", t.shared); },
                "No encuentro la carpeta de sincronización"},
        Trouble{"FolderFull", [](SyncFolderTest& t) { t.disk->full = true; },
                [](SyncFolderTest& t) { t.disk->full = false; }, "está llena"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncFolderTest, AFolderMissingAtStartIsOpenedWhenItAppears) {
    OtherDevice laptop(home.path() / "Otra", "bbbbbbbb-2", "Portátil");
    laptop.write(kTasks, tasks({"pan"}), nowMs());
    startWith(shared / "Disco");
    set(kTasks, tasks({"sal"}));
    EXPECT_NE(problem().find("No encuentro la carpeta de sincronización"), std::string::npos);
    EXPECT_FALSE(fs::exists(shared / "Disco"));

    fs::rename(home.path() / "Otra", shared / "Disco");
    ex.advance(SyncFolder::kRetry);
    EXPECT_EQ(problem(), "");
    // Both sides' tasks, neither lost.
    EXPECT_EQ(texts(value(kTasks)), (std::vector<std::string>{"pan", "sal"}));
    EXPECT_EQ(texts(readFolder(shared / "Disco" / sync().deviceId()).value(kTasks)),
              (std::vector<std::string>{"sal"}));
}

TEST_F(SyncFolderTest, OwnFilesThatGoMissingAreWrittenAgain) {
    startWith(shared);
    set(kTasks, tasks({"pan"}));
    set(kTasks, tasks({"pan", "sal"}));
    // The folder now holds an older copy, or none (an empty mount point in place of the disk).
    fs::remove_all(own());
    folderChanged();
    EXPECT_EQ(problem(), "");
    EXPECT_EQ(texts(readFolder(own()).value(kTasks)), (std::vector<std::string>{"pan", "sal"}));
    set(kTasks, tasks({"pan", "sal", "aceite"}));
    EXPECT_EQ(texts(readFolder(own()).value(kTasks)),
              (std::vector<std::string>{"pan", "sal", "aceite"}));
}

// Compaction: the tasks edited `edits` times on this machine, read or not by the others.
class SyncFolderCompactionTest : public SyncFolderTest {
  protected:
    SyncFolderCompactionTest() { compactAfter = 4; }
    // `n` edits of the tasks: each one changes the text of the task `edited`.
    void edits(int n) {
        for (int i = 0; i < n; ++i) {
            bj::array a;
            for (const auto& t : list) a.push_back(bj::object{{"id", t}, {"texto", t}});
            a.push_back(bj::object{{"id", edited}, {"texto", "versión " + std::to_string(++made)}});
            set(kTasks, json::compact(a));
        }
    }
    bool folded() { return fs::exists(own() / "instantanea.jsonl"); }
    std::vector<std::string> list;
    std::string edited = "n";
    int made = 0;
};

TEST_F(SyncFolderCompactionTest, RecordsAreFoldedOnlyOnceEveryKnownDeviceHasReadThem) {
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    OtherDevice old(shared, "cccccccc-3", "Viejo");
    laptop.write(kTasks, tasks({"pan"}), nowMs() - 60'000);
    laptop.tell();
    old.tell();  // known, never wrote a record
    startWith(shared);
    list = {"pan"};
    edits(6);
    EXPECT_FALSE(folded()) << "nobody has read them";

    laptop.readOf(own());
    folderChanged();
    EXPECT_FALSE(folded()) << "one known device has not read them";

    // It comes back after a month and reads them.
    ex.virtualClock().setWall(ex.clock().wallNow() + std::chrono::days(31));
    old.readOf(own());
    folderChanged();
    ASSERT_TRUE(folded());
    EXPECT_TRUE(linesOf(own() / "cambios.jsonl").empty());
    EXPECT_EQ(linesOf(own() / "instantanea.jsonl").size(), size_t(1)) << "the last version";

    // Another device reading the folder from scratch sees the same data.
    const auto fresh = readFolders({own(), laptop.folder, old.folder});
    EXPECT_TRUE(sync::sameValue(fresh.value(kTasks), value(kTasks)));
    EXPECT_EQ(texts(fresh.value(kTasks)), (std::vector<std::string>{"pan", "versión 6"}));

    // Later records go into the change file again, and read back with the snapshot.
    edits(1);
    EXPECT_EQ(linesOf(own() / "cambios.jsonl").size(), size_t(1));
    EXPECT_TRUE(sync::sameValue(readFolders({own(), laptop.folder}).value(kTasks), value(kTasks)));
}

// A removal leaves the snapshot only when no known device could bring the item back.
TEST_F(SyncFolderCompactionTest, ARemovalIsKeptWhileAnotherDevicesFilesNameItsItem) {
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    laptop.write(kTasks, tasks({"pan", "leche"}), nowMs() - 60'000);
    laptop.tell();
    startWith(shared);
    list = {"pan", "leche"};
    // "leche" is the laptop's, "n" is this machine's: both removed here.
    edits(1);
    laptop.readOf(own());
    folderChanged();
    set(kTasks, tasks({"pan"}));
    list = {"pan"};
    edited = "m";
    edits(4);
    laptop.readOf(own());
    folderChanged();
    ASSERT_TRUE(folded());
    const auto names = [&] {
        std::set<std::string> items;
        for (const auto& line : linesOf(own() / "instantanea.jsonl"))
            if (auto c = sync::decode(line); c && !c->value) items.insert(c->item);
        return items;
    };
    // The laptop's file still holds the record that made "leche": its removal stays. "n" was
    // only ever this machine's, and every device has read its removal: it goes.
    EXPECT_EQ(names(), (std::set<std::string>{"leche"}));
    const auto now = texts(readFolders({own(), laptop.folder}).value(kTasks));
    EXPECT_EQ(std::count(now.begin(), now.end(), "leche"), 0) << "read from scratch";

    // Once the laptop has folded its own records (its "leche" was replaced by the removal), the
    // removal goes at the next fold.
    laptop.compact();
    folderChanged();
    edits(4);
    laptop.readOf(own());
    folderChanged();
    EXPECT_EQ(names(), (std::set<std::string>{}));

    // Read from scratch, neither item comes back.
    const auto fresh = readFolders({own(), laptop.folder});
    EXPECT_TRUE(sync::sameValue(fresh.value(kTasks), value(kTasks)));
    const auto t = texts(value(kTasks));
    EXPECT_EQ(std::count(t.begin(), t.end(), "leche"), 0);
    EXPECT_EQ(t, (std::vector<std::string>{"pan", "versión 9"}));
}

TEST_F(SyncFolderTest, OnlyTheKnownFileNamesAreRead) {
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    laptop.write(kTasks, tasks({"pan"}), nowMs() - 60'000);
    // What sync tools and interrupted writes leave beside the records.
    for (const char* name :
         {"cambios.sync-conflict-20260105-101500-ABCDEF7.jsonl", ".vl-a1b2c3.tmp", "cambios.jsonl~",
          ".syncthing.cambios.jsonl.tmp", "cambios (1).jsonl"}) {
        sync::Model m("bbbbbbbb-2", "Portátil");
        m.add(laptop.model.recordsOf("bbbbbbbb-2"));
        const auto records = m.record(kTasks, tasks({"pan"}), tasks({"pan", name}), nowMs());
        std::ofstream(laptop.folder / name) << sync::encode(records.at(0)) << "\n";
    }
    fs::create_directories(shared / ".stfolder");
    startWith(shared);
    folderChanged();
    EXPECT_EQ(texts(value(kTasks)), (std::vector<std::string>{"pan"}));
}

TEST_F(SyncFolderTest, TemporaryFilesAreWrittenOutsideTheSyncedFolderOnOneFileSystem) {
    disk = nullptr;  // the plain disk, staging in the data folder
    compactAfter = 2;
    OtherDevice laptop(shared, "bbbbbbbb-2", "Portátil");
    laptop.tell();
    startWith(shared);
    set(kTasks, tasks({"pan"}));
    set(kTasks, tasks({"pan", "sal"}));
    laptop.readOf(own());
    folderChanged();
    set(kTasks, tasks({"pan", "sal", "aceite"}));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(own())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"cambios.jsonl", "device.json", "instantanea.jsonl"}));

    SyncDisk plain;
    plain.staging = home.dataFolder() / ".sincronizacion";
    EXPECT_TRUE(fs::is_directory(plain.staging));
    EXPECT_EQ(plain.temporaryFolderFor(own()), plain.staging);
    plain.staging = home.path() / "no-existe";
    EXPECT_EQ(plain.temporaryFolderFor(own()), own()) << "beside the file, hidden, as .tmp";
    // Another file system: /dev/shm where it is one.
    if (fs::is_directory("/dev/shm") && !sameFileSystem("/dev/shm", own())) {
        plain.staging = "/dev/shm";
        EXPECT_EQ(plain.temporaryFolderFor(own()), own());
    }
}

}  // namespace
}  // namespace velumo
