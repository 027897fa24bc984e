/*
 * Drives Storage through the operations a page sends and checks the script it hands to pages, the
 * JSON files it leaves in the data folder and the calls it mirrors into the other page. The
 * fixture joins it to a temporary home, two fake web views and an executor with a virtual clock,
 * so write delays are checked to the millisecond without waiting. A typical test loads by asking
 * for the script, makes changes, then either calls saveData(true) or advances the clock, and reads
 * the files back. Dropping storage_ and calling storage() again acts as a restart over the same
 * files.
 */
#include "store/Storage.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "bridge/Dispatcher.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "store/DailyCopies.h"
#include "store/StorageShim.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakeShell.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"
#include "tests/support/FileModes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;
namespace fs = std::filesystem;

class StorageTest : public ::testing::Test {
  protected:
    // Daily copies are named after the local date, so the zone is fixed to make wall times set by
    // a test equal local times. tzset makes the C library take up the new value.
    StorageTest() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // Built on first use, so a test can lay out files beforehand, or put its own Storage with a
    // notifier into storage_. The lookup reads hasMini at each call, so a test can take the mini
    // view away halfway through.
    Storage& storage() {
        if (!storage_)
            storage_ = std::make_unique<Storage>(ex, [this](Page p) -> WebView* {
                return p == Page::mini ? (hasMini ? &mini : nullptr) : &main;
            });
        return *storage_;
    }

    // The page given is the one the change comes from; the mirrored call is expected in the other
    // page.
    void set(const std::string& k, const std::string& v, Page from = Page::main) {
        storage().applyStorageOp("lsSet", {{"op", "lsSet"}, {"k", k}, {"v", v}}, from);
    }

    fs::path folder() const { return home.dataFolder(); }
    // An absent file and one that json::parse refuses both give nullopt, so EXPECT_FALSE(file())
    // alone does not tell them apart.
    std::optional<bj::value> file(const char* name = "datos.json") const {
        auto bytes = readFile(folder() / name);
        return bytes ? json::parse(*bytes) : std::nullopt;
    }
    // The two markers in parentheses keep a missing file or key visible in a failure message
    // instead of throwing or giving an empty string.
    std::string value(const char* key, const char* name = "datos.json") const {
        auto f = file(name);
        if (!f) return "(no file)";
        const auto* v = f->as_object().if_contains(key);
        return v ? std::string(v->as_string()) : "(no key)";
    }
    // Creates the data folder but no folder below it: a name such as Copias/x.json needs Copias to
    // exist already. A failed ASSERT here leaves this helper, not the test that called it.
    void writeRaw(const char* name, std::string_view bytes) {
        fs::create_directories(folder());
        ASSERT_FALSE(atomicWrite(folder() / name, bytes));
    }
    // Directory iteration has no fixed order, hence the sort; with dated names it is also the
    // order of the dates. The iterator throws if Copias does not exist.
    std::vector<std::string> copies() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder() / "Copias"))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempHome home;
    fakes::ManualExecutor ex;
    fakes::FakeWebView main{{}}, mini{{}};
    bool hasMini = true;
    // Declared last so that it is destroyed first, while the executor, the views and the folder
    // that it uses still exist.
    std::unique_ptr<Storage> storage_;
};

TEST(StorageShim, TemplateIsSixLinesOf2386Characters) {
    EXPECT_EQ(kStorageShimTemplate.size(), 2386u);
    // Five line breaks separate six lines, and the check after it makes sure that no sixth break
    // ends the text.
    EXPECT_EQ(std::count(kStorageShimTemplate.begin(), kStorageShimTemplate.end(), '\n'), 5);
    EXPECT_NE(kStorageShimTemplate.back(), '\n');
    EXPECT_TRUE(kStorageShimTemplate.starts_with("(()=>{const D=__DATA__;let real=null;"));
    EXPECT_TRUE(kStorageShimTemplate.ends_with("window.__lsFrom=D===null?'import':'disk'})();"));
    // The data itself contains the placeholder, which shows that only the template's own mark is
    // filled in and that inserted text is not searched again.
    const auto shim = buildStorageShim(R"({"a":"__DATA__"})");
    EXPECT_TRUE(shim.starts_with(R"((()=>{const D={"a":"__DATA__"};let)"));
    // The mark __DATA__ takes 8 characters and the data that replaces it 16.
    EXPECT_EQ(shim.size(), 2386u - 8 + 16);
}

TEST_F(StorageTest, FirstStartHasNoDataAndImportsThePagesStorage) {
    EXPECT_NE(storage().storageScript().find("const D=null;"), std::string::npos);
    EXPECT_FALSE(storage().lsData());
    // An empty import still turns "no data" into an empty object, and that is worth a write: the
    // file must end up as {} and not stay absent.
    storage().applyStorageOp("lsImport", {{"op", "lsImport"}, {"all", bj::object{}}}, Page::main);
    // The write is due 400 ms after the change, so at 399 ms there must be no file yet.
    ex.advance(399ms);
    EXPECT_FALSE(file());
    ex.advance(1ms);
    EXPECT_EQ(file(), bj::value(bj::object{}));
}

TEST_F(StorageTest, TheScriptIsSharedUntilTheDataChanges) {
    set("a", "1");
    const std::string first = storage().storageScript();
    EXPECT_EQ(storage().storageScript(), first);
    EXPECT_NE(first.find(R"("a":"1")"), std::string::npos);
    set("a", "2");  // a change makes the next script anew
    EXPECT_NE(storage().storageScript().find(R"("a":"2")"), std::string::npos);
    ex.advance(20s);  // and it is not kept for long
    EXPECT_NE(storage().storageScript().find(R"("a":"2")"), std::string::npos);
}

TEST_F(StorageTest, ImportOnlyFillsAnEmptyStoreButAlwaysSchedulesAWrite) {
    storage().storageScript();
    set("a", "1");
    ex.advance(1s);
    // With the file gone, its return can only come from a new write, which the ignored import must
    // have scheduled.
    fs::remove(folder() / "datos.json");
    storage().applyStorageOp("lsImport", {{"op", "lsImport"}, {"all", bj::object{{"b", "2"}}}},
                             Page::main);
    // The store already had a key, so "b" from the import is left out entirely rather than merged
    // in.
    EXPECT_EQ(*storage().lsData(), (bj::object{{"a", "1"}}));
    ex.advance(1s);
    EXPECT_EQ(value("a"), "1");  // written again
    // An import whose values are not all strings changes nothing.
    storage().applyStorageOp("lsClear", {{"op", "lsClear"}}, Page::main);
    // The store is empty again, so an import would be accepted here; the number 2 in place of a
    // string is what rules it out.
    storage().applyStorageOp("lsImport", {{"op", "lsImport"}, {"all", bj::object{{"b", 2}}}},
                             Page::main);
    EXPECT_TRUE(storage().lsData()->empty());
}

TEST_F(StorageTest, ABurstGivesOneWrite04SecondsAfterItsLastChange) {
    storage().storageScript();
    ex.runUntilIdle();
    // Loading may itself run jobs on this queue, so they are counted first and subtracted at the
    // end.
    const auto before = std::count(ex.ranOn().begin(), ex.ranOn().end(), "velumo.datos");
    for (int i = 0; i < 10; ++i) {
        set("k", std::to_string(i));
        ex.advance(100ms);
    }
    // The last change came at 0.9 s; nothing is written before 1.3 s.
    ex.advance(299ms);
    // The loop leaves the clock at 1.0 s, since it also advances after the tenth change. Adding
    // 299 ms gives 1.299 s, and one more millisecond reaches 0.9 + 0.4 = 1.3 s.
    EXPECT_FALSE(file());
    ex.advance(1ms);
    EXPECT_EQ(value("k"), "9");
    EXPECT_EQ(std::count(ex.ranOn().begin(), ex.ranOn().end(), "velumo.datos") - before, 1);
}

// Changes come every 100 ms, so a wait of 400 ms after the last one would never run out during the
// stream. A second limit of two seconds has to force the writes.
TEST_F(StorageTest, AStreamOfChangesIsStillSavedEveryTwoSeconds) {
    storage().storageScript();
    const auto start = ex.clock().now();
    std::vector<Duration> writes;
    std::string lastWritten;
    for (int i = 0; i < 100; ++i) {
        set("k", std::to_string(i));
        // Each change is followed by ten steps of 10 ms, so a write is noticed within 10 ms of
        // happening and before the next change replaces the value it should hold.
        for (int step = 0; step < 10; ++step) {
            ex.advance(10ms);
            if (auto v = value("k"); v != lastWritten && v != "(no file)") {
                lastWritten = v;
                writes.push_back(ex.clock().now() - start);
                // The write holds the data as it was when scheduled: the latest change by then.
                EXPECT_EQ(v, std::to_string(i));
            }
        }
    }
    // The stream lasts 10 s, and with a write at least every two seconds four is a modest lower
    // bound that keeps the loop below from passing on an empty list.
    ASSERT_GE(writes.size(), 4u);
    EXPECT_LE(writes.front(), 2s);
    for (size_t i = 1; i < writes.size(); ++i) EXPECT_LE(writes[i] - writes[i - 1], 2s);
    ex.advance(1s);
    EXPECT_EQ(value("k"), "99");
}

TEST_F(StorageTest, SaveNowWritesAtOnceAndCancelsThePendingWrite) {
    storage().storageScript();
    set("k", "v");
    storage().saveData(true);
    EXPECT_EQ(value("k"), "v");
    // If the delayed write were still waiting, the next second would add a job to this list.
    const auto before = ex.ranOn().size();
    ex.advance(1s);
    EXPECT_EQ(ex.ranOn().size(), before);
}

TEST_F(StorageTest, PreviousVersionHoldsTheFileBeforeTheLastWrite) {
    storage().storageScript();
    set("k", "1");
    storage().saveData(true);
    // The first write replaces nothing, so there is no earlier content to keep. From the second
    // write on, the file being replaced becomes datos.anterior.json.
    EXPECT_FALSE(file("datos.anterior.json"));
    set("k", "2");
    storage().saveData(true);
    set("k", "3");
    storage().saveData(true);
    EXPECT_EQ(value("k"), "3");
    EXPECT_EQ(value("k", "datos.anterior.json"), "2");
}

// Reading ahead gives the first script and the data that reading at the first script gives,
// whether its job ran before that script or not, and the writes that follow keep their rules:
// the file read stays as the previous version; a bad one is kept aside.
TEST_F(StorageTest, ReadingAheadGivesWhatTheFirstScriptWouldRead) {
    struct Case {
        const char* current;   // datos.json; null: none
        const char* previous;  // datos.anterior.json; null: none
        bool jobRan;
    };
    // Three starting states, each with and without the job having run: a usable file, a cut-off
    // file with a good previous version, and an empty folder.
    for (const Case c :
         {Case{R"({"a":"1","b":"año"})", nullptr, true},
          Case{R"({"a":"1","b":"año"})", nullptr, false},
          Case{"{\"a\":", R"({"bueno":"sí"})", true}, Case{"{\"a\":", R"({"bueno":"sí"})", false},
          Case{nullptr, nullptr, true}, Case{nullptr, nullptr, false}}) {
        SCOPED_TRACE(std::string(c.current ? c.current : "-") + (c.jobRan ? " ran" : " not run"));
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (c.current) writeRaw("datos.json", c.current);
        if (c.previous) writeRaw("datos.anterior.json", c.previous);
        // A separate, short-lived Storage reads the same files the ordinary way and gives the
        // reference script. It makes no changes, so the files are still as laid out when the
        // second one reads them.
        const std::string expected = Storage(ex, [](Page) { return nullptr; }).storageScript();
        ex.runUntilIdle();

        storage_.reset();
        storage().loadAhead();
        // When this is skipped the job is still queued as the script is asked for, so
        // storageScript has to do the reading itself.
        if (c.jobRan) ex.runUntilIdle();
        EXPECT_EQ(storage().storageScript(), expected);
        EXPECT_TRUE(storage().lsLoaded());
        ex.runUntilIdle();  // a job that had not begun finds nothing to do
        EXPECT_EQ(storage().storageScript(), expected);

        set("nuevo", "1");
        storage().saveData(true);
        EXPECT_EQ(value("nuevo"), "1");
        // The file that was read was good, so the first write must move it to the previous version
        // even though it was loaded ahead.
        if (c.current && !c.previous) {
            EXPECT_EQ(value("b", "datos.anterior.json"), "año");
        }
        // Here the current file was the cut-off one. Moving it over datos.anterior.json would
        // destroy the only good data, so that file must be unchanged.
        if (c.previous) {
            EXPECT_EQ(value("bueno", "datos.anterior.json"), "sí");
        }
        int aside = 0;
        for (const auto& e : fs::directory_iterator(folder()))
            aside += e.path().filename().string().starts_with("datos.ilegible-");
        EXPECT_EQ(aside, c.previous ? 1 : 0);
    }
}

TEST_F(StorageTest, UnusableDataFileFallsBackToThePreviousVersionAndIsKeptAside) {
    // Usable data is one JSON object whose values are all strings, in valid UTF-8 and with nothing
    // after it. Each entry breaks one of these: another top-level type, a value of another type, a
    // cut-off or empty file, trailing text, or the byte 0xFF.
    for (const char* bad :
         {"[1]", R"({"a":"1","b":2})", "{\"a\":", "", R"({"a":{"b":"c"}})", R"({"a":["x"]})",
          R"({"a":true})", R"("a")", R"({"a":"1"} x)", "{\"a\":\"\xff\"}"}) {
        SCOPED_TRACE(bad);
        fs::remove_all(folder());
        storage_.reset();
        writeRaw("datos.json", bad);
        writeRaw("datos.anterior.json", R"({"bueno":"sí"})");
        EXPECT_NE(storage().storageScript().find(R"(const D={"bueno":"sí"};)"), std::string::npos);
        set("nuevo", "1");
        storage().saveData(true);
        // The good previous version stays; the bad file is kept under another name.
        EXPECT_EQ(value("bueno", "datos.anterior.json"), "sí");
        EXPECT_EQ(value("nuevo"), "1");
        int aside = 0;
        for (const auto& e : fs::directory_iterator(folder())) {
            if (e.path().filename().string().starts_with("datos.ilegible-")) {
                ++aside;
                EXPECT_EQ(readFile(e.path()), std::string(bad));
            }
        }
        EXPECT_EQ(aside, 1);
        // The next write keeps the file it replaces as usual.
        set("nuevo", "2");
        storage().saveData(true);
        // The special treatment lasts for one write only: the file replaced now is the good one
        // holding "1", so it takes the place of the old previous version.
        EXPECT_EQ(value("nuevo", "datos.anterior.json"), "1");
    }
}

TEST_F(StorageTest, ARepeatedKeyKeepsItsLastValueAndEscapesAreRead) {
    // The line break after the closing brace is accepted, unlike other text after the object.
    writeRaw("datos.json", "{\"a\":\"1\",\"b\":\"x\\u00f1\\n\\\"\",\"a\":\"2\"}\n");
    storage().storageScript();
    ASSERT_TRUE(storage().lsData());
    EXPECT_EQ(*storage().lsData(), (bj::object{{"a", "2"}, {"b", "x\u00f1\n\""}}));
}

// A lone surrogate (a note cut inside an emoji) goes to the file as its \u escape, so that the file
// stays UTF-8 that any reader takes, and comes back from it, and into the shim, as it was.
TEST_F(StorageTest, ALoneSurrogateGoesThroughTheFileAndBackExactly) {
    set("nota", "cortada \xF0\x9F\x91\x8D \xED\xA0\xBD");
    // The last three bytes of the note, ED A0 BD, encode U+D83D, the first half of a surrogate
    // pair, which strict UTF-8 does not allow. The complete emoji before it is ordinary UTF-8 and
    // must be written as it is.
    storage().saveData(true);
    const auto bytes = readFile(folder() / "datos.json");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, R"({"nota":"cortada )"
                      "\xF0\x9F\x91\x8D"
                      R"( \ud83d"})");
    storage_.reset();
    EXPECT_NE(storage().storageScript().find(R"(\ud83d"})"), std::string::npos);
    EXPECT_EQ(storage().lsData()->at("nota"), bj::string("cortada \xF0\x9F\x91\x8D \xED\xA0\xBD"));
    // In the mirror too.
    set("otra", "\xED\xB1\x8D");
    EXPECT_NE(mini.scripts.back().find(R"(["otra","\udc4d"])"), std::string::npos)
        << mini.scripts.back();
}

TEST_F(StorageTest, BothFilesUnusableIsAFirstStart) {
    writeRaw("datos.json", "[1]");
    writeRaw("datos.anterior.json", R"({"a":null})");
    EXPECT_NE(storage().storageScript().find("const D=null;"), std::string::npos);
    EXPECT_FALSE(storage().lsData());
    // Loaded and "has data" are separate states: after a failed read lsData() stays empty while
    // lsLoaded() is true.
    EXPECT_TRUE(storage().lsLoaded());
}

TEST_F(StorageTest, TheDataFileIsReadOnce) {
    writeRaw("datos.json", R"({"a":"1"})");
    storage().storageScript();
    // After the first read the copy in memory is what counts, so an outside edit of the file does
    // not show up in later scripts.
    writeRaw("datos.json", R"({"a":"2"})");
    EXPECT_NE(storage().storageScript().find(R"(const D={"a":"1"};)"), std::string::npos);
}

TEST_F(StorageTest, ChangesAreMirroredIntoTheOtherPage) {
    storage().storageScript();
    set("k", "a\"b\\c\n\xE2\x80\xA8</script>");
    // This one comes from the mini page, so its call is expected in the main page's list.
    storage().applyStorageOp("lsDel", {{"op", "lsDel"}, {"k", "k"}}, Page::mini);
    storage().applyStorageOp("lsClear", {{"op", "lsClear"}}, Page::main);
    // The import is accepted without a mirrored call: neither list below has an entry for it.
    storage().applyStorageOp("lsImport", {{"op", "lsImport"}, {"all", bj::object{}}}, Page::mini);
    set("x", "y", Page::mini);
    // Quotes, backslashes and line breaks arrive escaped as in JSON, while U+2028 (E2 80 A8) and
    // the closing script tag pass through unchanged.
    EXPECT_EQ(
        mini.scripts,
        (std::vector<std::string>{
            "window.__lsPush&&window.__lsPush(...[\"k\",\"a\\\"b\\\\c\\n\xE2\x80\xA8</script>\"])",
            "window.__lsReset&&window.__lsReset({})",
        }));
    EXPECT_EQ(main.scripts, (std::vector<std::string>{
                                "window.__lsPush&&window.__lsPush([\"k\"][0],null)",
                                "window.__lsPush&&window.__lsPush(...[\"x\",\"y\"])",
                            }));
    hasMini = false;
    set("z", "1");  // no mini view: nothing to mirror into
    EXPECT_EQ(mini.scripts.size(), 2u);
}

// One turn of a page's changes: sets, removals and emptyings in the order given, through the
// dispatcher (the values taken from the message) and as a message that is only read.
TEST_F(StorageTest, ABatchIsAppliedInOrderWithDeletesAndClearsAmongSets) {
    // The changes are one flat list of key and value in turn. A null value removes the key, and
    // null for both empties the store.
    struct Case {
        const char* what;
        const char* before;
        const char* changes;
        const char* after;
    };
    // For the third case: x and y are there, a is added, the pair of nulls drops all three, and b
    // is set, leaving only b. In the last case a null key with a string value is not an emptying,
    // and "impar" has no partner.
    const Case cases[] = {
        {"the last set of a key wins", R"({})", R"(["a","1","b","2","a","3"])",
         R"({"a":"3","b":"2"})"},
        {"removals among sets", R"({"x":"0"})", R"(["a","1","x",null,"a",null,"b","2"])",
         R"({"b":"2"})"},
        {"an emptying drops what came before it", R"({"x":"0","y":"1"})",
         R"(["a","1",null,null,"b","2"])", R"({"b":"2"})"},
        {"set again after a removal", R"({"a":"0"})", R"(["a",null,"a","5"])", R"({"a":"5"})"},
        {"removing what is not there", R"({"a":"0"})", R"(["nada",null])", R"({"a":"0"})"},
        {"pairs of other types and a lone last item are left out", R"({"a":"0"})",
         R"([5,"x","b",7,"c","3",null,"y","impar"])", R"({"a":"0","c":"3"})"},
    };
    Dispatcher d;
    fakes::FakeWorkspace workspace;
    storage().registerOps(d, workspace);
    storage().storageScript();
    for (const bool taken : {true, false}) {
        for (const auto& c : cases) {
            // The same store serves all the cases, so each begins by emptying it and setting its
            // own starting keys one at a time.
            storage().applyStorageOp("lsClear", {{"op", "lsClear"}}, Page::main);
            const bj::value before = *json::parse(c.before);
            for (const auto& [k, v] : before.as_object())
                set(std::string(k), std::string(v.as_string()));
            ScriptMessage m{.body = bj::object{{"op", "lsBatch"}, {"ch", *json::parse(c.changes)}},
                            .isMainFrame = true,
                            .frameURL = "file:///app/index.html"};
            // The first way hands over a message that may be emptied; the second passes the
            // operation directly. Both must give the same data, file and mirrored call.
            if (taken)
                EXPECT_TRUE(d.handleMessage(std::move(m), Page::main));
            else
                storage().applyStorageOp("lsBatch", m.body.as_object(), Page::main);
            EXPECT_EQ(bj::value(*storage().lsData()), *json::parse(c.after)) << c.what;
            ex.advance(1s);
            EXPECT_EQ(file(), json::parse(c.after)) << c.what;
            // The panel's page gets the same changes, as one call that its shim applies in order.
            EXPECT_TRUE(mini.scripts.back().starts_with("window.__lsBatch&&window.__lsBatch(["))
                << c.what;
        }
    }
    // The last case sent five full pairs' worth of mixed items, yet only the accepted pair is
    // passed on to the other page.
    EXPECT_EQ(mini.scripts.back(), R"(window.__lsBatch&&window.__lsBatch(["c","3"]))");
    // From the panel's page, into the main page; without the field nothing happens.
    storage().applyStorageOp("lsBatch", {{"op", "lsBatch"}, {"ch", bj::array{nullptr, nullptr}}},
                             Page::mini);
    EXPECT_EQ(main.scripts.back(), "window.__lsBatch&&window.__lsBatch([null,null])");
    // Here "ch" is a string and not a list. An unchanged version number shows that this does not
    // count as a change.
    const auto version = storage().version();
    storage().applyStorageOp("lsBatch", {{"op", "lsBatch"}, {"ch", "a"}}, Page::main);
    EXPECT_EQ(storage().version(), version);
}

// Through the dispatcher the stored value is the string the message was parsed into: the message
// is left without it, and no copy of it is made.
TEST_F(StorageTest, ABatchTakesItsValuesFromTheMessage) {
    Dispatcher d;
    fakes::FakeWorkspace workspace;
    storage().registerOps(d, workspace);
    storage().storageScript();
    // Without a mini view there is nowhere to mirror the value to, so this test is about storing
    // it alone.
    hasMini = false;
    const std::string big(1 << 20, 'v');
    ScriptMessage m{.body = bj::object{{"op", "lsBatch"}, {"ch", bj::array{"grande", big.c_str()}}},
                    .isMainFrame = true,
                    .frameURL = "file:///app/index.html"};
    ASSERT_TRUE(d.handleMessage(std::move(m), Page::main));
    // std::move is only a cast, so the message can still be inspected. The list keeps its shape,
    // and just the string inside has been taken out.
    EXPECT_TRUE(m.body.at("ch").at(1).as_string().empty());  // NOLINT: inspected after the move
    EXPECT_EQ(storage().lsData()->at("grande"), bj::string(big));
    ex.advance(1s);
    EXPECT_EQ(value("grande"), big);
}

TEST_F(StorageTest, ABurstOfChangesReachesTheHiddenPanelAsOneEvaluationInOrder) {
    bool hidden = true;
    // A local store is needed to pass the fourth argument, which tells whether the panel is
    // hidden. It hides the fixture's storage(), and set() would still reach the fixture's one, so
    // the operations are spelled out below.
    Storage storage(
        ex, [this](Page p) -> WebView* { return p == Page::mini ? &mini : &main; }, nullptr,
        [&] { return hidden; });
    storage.storageScript();
    for (int i = 0; i < 100; ++i)
        storage.applyStorageOp("lsSet", {{"op", "lsSet"}, {"k", "k"}, {"v", std::to_string(i)}},
                               Page::main);
    storage.applyStorageOp("lsDel", {{"op", "lsDel"}, {"k", "k"}}, Page::main);
    // While the panel is hidden, changes wait until the executor runs instead of each evaluating a
    // script.
    EXPECT_TRUE(mini.scripts.empty());
    ex.runUntilIdle();
    ASSERT_EQ(mini.scripts.size(), 1u);
    // This reference points into a vector, so it must not be used once another script has been
    // added below.
    const std::string& all = mini.scripts[0];
    ASSERT_TRUE(all.starts_with("window.__lsBatch&&window.__lsBatch(["));
    // The quotes and commas in the searched text keep "0" from matching inside "10" or "20".
    EXPECT_LT(all.find(R"("k","0",)"), all.find(R"("k","99",)"));
    EXPECT_LT(all.find(R"("k","99",)"), all.find(R"("k",null])"));

    // Shown: each change at once, after what still waited.
    storage.applyStorageOp("lsSet", {{"op", "lsSet"}, {"k", "a"}, {"v", "1"}}, Page::main);
    hidden = false;
    storage.applyStorageOp("lsSet", {{"op", "lsSet"}, {"k", "b"}, {"v", "2"}}, Page::main);
    // The batch from before, the waiting "a", then "b": had "b" gone ahead of "a", the page would
    // have seen the changes out of order.
    ASSERT_EQ(mini.scripts.size(), 3u);
    EXPECT_NE(mini.scripts[1].find(R"(["a","1"])"), std::string::npos);
    EXPECT_NE(mini.scripts[2].find(R"(["b","2"])"), std::string::npos);
    ex.runUntilIdle();
    EXPECT_EQ(mini.scripts.size(), 3u);
}

TEST_F(StorageTest, DailyCopyHoldsTheFirstSaveOfEachDay) {
    ex.virtualClock().setWall(std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 23h + 59min);
    storage().storageScript();
    set("k", "primero");
    storage().saveData(true);
    set("k", "segundo");
    storage().saveData(true);
    EXPECT_EQ(copies(), std::vector<std::string>{"datos-2025-03-07.json"});
    // The second save of the day leaves the copy alone, so it keeps "primero" while the data file
    // already has "segundo".
    EXPECT_EQ(value("k", "Copias/datos-2025-03-07.json"), "primero");
    // From 23:59:00, 61 seconds lead to 00:00:01 on the 8th, so the next save is the first of a
    // new day.
    ex.advance(61s);  // past local midnight
    set("k", "tercero");
    storage().saveData(true);
    EXPECT_EQ(copies(),
              (std::vector<std::string>{"datos-2025-03-07.json", "datos-2025-03-08.json"}));
    EXPECT_EQ(value("k", "Copias/datos-2025-03-08.json"), "tercero");
}

TEST_F(StorageTest, FourteenCopiesAreKeptAndOtherFilesNeverTouched) {
    // Needed before the loop, since writeRaw creates the data folder only.
    fs::create_directories(folder() / "Copias");
    for (int day = 1; day <= 14; ++day) {
        char name[40];
        std::snprintf(name, sizeof name, "Copias/datos-2025-02-%02d.json", day);
        writeRaw(name, "{}");
    }
    writeRaw("Copias/notas.txt", "mías");
    writeRaw("Copias/datos-zzz.json", "{}");
    ex.virtualClock().setWall(std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 10h);
    storage().storageScript();
    set("k", "v");
    storage().saveData(true);
    const auto names = copies();
    // 14 "datos-" files remain: the three oldest dates went, zzz sorts after every date.
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("datos-"); }),
        14);
    // Fourteen February files, datos-zzz.json and the new copy of 7 March make 16. Cutting down to
    // 14 removes 02-01 and 02-02, which leaves 02-03 as the first. The file notas.txt does not
    // count towards the limit.
    EXPECT_EQ(names.front(), "datos-2025-02-03.json");
    EXPECT_TRUE(std::count(names.begin(), names.end(), "datos-2025-03-07.json"));
    EXPECT_TRUE(std::count(names.begin(), names.end(), "datos-zzz.json"));
    EXPECT_TRUE(std::count(names.begin(), names.end(), "notas.txt"));
}

// The data is the person's alone: files 0600 and folders 0700, whatever an earlier version left,
// unless the person made a file stricter still.
TEST_F(StorageTest, TheDataItsPreviousVersionAndItsCopiesAreTheOwnersOnly) {
    testing::UsualUmask umask;
    const std::string today = "Copias/datos-2025-03-07.json";
    struct Case {
        const char* what;
        int folder, data, previous, copies;  // the modes before (-1: none)
        int dataAfter, previousAfter;
    };
    for (const auto& c : std::vector<Case>{
             {"nada antes", -1, -1, -1, -1, 0600, 0600},
             {"una versión anterior", 0755, 0644, 0644, 0755, 0600, 0600},
             {"más estricto a propósito", 0700, 0400, 0400, 0700, 0400, 0400},
         }) {
        SCOPED_TRACE(c.what);
        storage_.reset();
        fs::remove_all(folder());
        // Sets the mode with chmod after creating the entry, so the starting mode is exact and
        // does not depend on the umask.
        const auto put = [&](const fs::path& path, int mode, bool isFolder) {
            if (mode < 0) return;
            if (isFolder) {
                fs::create_directories(path);
            } else {
                ASSERT_FALSE(atomicWrite(path, R"({"k":"0"})"));
            }
            ASSERT_EQ(::chmod(path.c_str(), mode_t(mode)), 0);
        };
        // Creating Copias also creates the data folder above it; the next call then gives that
        // folder its own mode.
        put(folder() / "Copias", c.copies, true);
        put(folder(), c.folder, true);
        put(folder() / "datos.json", c.data, false);
        put(folder() / "datos.anterior.json", c.previous, false);
        ex.virtualClock().setWall(std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 10h);
        storage().storageScript();
        // Two saves are needed so that both the data file and its previous version have been
        // written by this run. After them the "0" laid out at the start is in neither.
        for (const char* v : {"1", "2"}) {
            set("k", v);
            storage().saveData(true);
        }
        ASSERT_EQ(value("k"), "2");
        ASSERT_EQ(value("k", "datos.anterior.json"), "1");
        struct Expected {
            fs::path path;
            int mode;
        };
        // A stricter 0400 carries over to the new data file and its previous version, but today's
        // copy is a new file and gets 0600 in every case.
        for (const auto& e : std::vector<Expected>{
                 {folder(), 0700},
                 {folder() / "datos.json", c.dataAfter},
                 {folder() / "datos.anterior.json", c.previousAfter},
                 {folder() / "Copias", 0700},
                 {folder() / today, 0600},
             })
            EXPECT_EQ(testing::modeOf(e.path), e.mode)
                << e.path << " " << std::oct << testing::modeOf(e.path);
    }
}

TEST_F(StorageTest, DeletingTheDataFolderWhileRunningThenAChangeRecreatesIt) {
    storage().storageScript();
    set("k", "1");
    storage().saveData(true);
    fs::remove_all(folder());
    set("k", "2");
    ex.advance(1s);
    EXPECT_EQ(value("k"), "2");
    EXPECT_FALSE(file("datos.anterior.json"));
    // A copy was already made before the folder went. It has to be made again, so having saved
    // once today is not enough reason to skip it.
    EXPECT_EQ(copies().size(), 1u);
}

TEST_F(StorageTest, SavingNowWithNothingChangedKeepsThePreviousVersionAndTheCopies) {
    storage().storageScript();
    set("k", "1");
    storage().saveData(true);
    set("k", "2");
    storage().saveData(true);
    const auto before = fs::last_write_time(folder() / "datos.json");
    // Quitting, or showing the data file, with nothing changed writes nothing.
    storage().saveData(true);
    storage().saveData(true);
    EXPECT_EQ(value("k"), "2");
    // A needless write would have moved the current file, holding "2", into the previous version
    // and lost the "1".
    EXPECT_EQ(value("k", "datos.anterior.json"), "1");
    EXPECT_EQ(fs::last_write_time(folder() / "datos.json"), before);
    ex.advance(24h);
    storage().saveData(true);
    EXPECT_EQ(copies().size(), 1u);  // no copy on a day without changes
}

TEST_F(StorageTest, BothFilesUnreadableAreBothKeptAsideAndNeitherIsOverwritten) {
    writeRaw("datos.json", "{roto");
    writeRaw("datos.anterior.json", "[\"también\"]");
    storage().storageScript();
    // Three saves, because the damage could come late: the first has to move both bad files out of
    // the way, and the next two replace the previous version as usual.
    for (const char* v : {"1", "2", "3"}) {
        set("k", v);
        storage().saveData(true);
    }
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(folder()))
        if (e.path().filename().string().starts_with("datos.ilegible-"))
            aside.push_back(*readFile(e.path()));
    std::sort(aside.begin(), aside.end());
    // Both contents survive, so the two files were given different names. They are compared
    // sorted, as iteration order is not fixed.
    EXPECT_EQ(aside, (std::vector<std::string>{"[\"también\"]", "{roto"}));
    EXPECT_EQ(value("k", "datos.anterior.json"), "2");
}

TEST_F(StorageTest, ADataFileWithAByteOrderMarkIsData) {
    // EF BB BF is the UTF-8 byte order mark that some editors put first. It is skipped, so the
    // file does not count as unreadable.
    writeRaw("datos.json", "\xEF\xBB\xBF{\"a\":\"1\"}");
    EXPECT_NE(storage().storageScript().find(R"(const D={"a":"1"};)"), std::string::npos);
}

TEST_F(StorageTest, TemporaryFilesLeftByACrashAreSweptAtStartAndNoWriteLeavesOne) {
    writeRaw("datos.json", R"({"a":"1"})");
    writeRaw(".vl-abcdefghij.tmp", "viejo");
    writeRaw(".datos.json.0123456789.tmp", "viejo");  // the names of earlier versions
    // Same prefix and ending as the first one, but "mio" is shorter than the ten characters there,
    // so the sweep must leave it alone.
    writeRaw(".vl-mio.tmp", "no es nuestro");
    storage().storageScript();
    EXPECT_FALSE(fs::exists(folder() / ".vl-abcdefghij.tmp"));
    EXPECT_FALSE(fs::exists(folder() / ".datos.json.0123456789.tmp"));
    EXPECT_TRUE(fs::exists(folder() / ".vl-mio.tmp"));
    // Removed by hand because the check at the end accepts no name that begins with a dot.
    fs::remove(folder() / ".vl-mio.tmp");
    // The data file and its previous version already one file: the copy leaves no link behind.
    fs::remove(folder() / "datos.anterior.json");
    // POSIX rename does nothing when both names are links to the same file, so a temporary link
    // renamed over the previous version would stay in the folder. This sets up exactly that state.
    fs::create_hard_link(folder() / "datos.json", folder() / "datos.anterior.json");
    for (const char* v : {"2", "3"}) {
        set("a", v);
        storage().saveData(true);
    }
    for (const auto& e : fs::directory_iterator(folder()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    EXPECT_EQ(value("a", "datos.anterior.json"), "2");
}

TEST_F(StorageTest, ABurstHoldsNoSnapshotsAndACostPerChangeThatDoesNotGrow) {
    storage().storageScript();
    ex.runUntilIdle();
    const std::string big(10000, 'x');
    for (int i = 0; i < 200; ++i) set("k" + std::to_string(i), big);
    // The 200 values come to about 2 MB. Copying the data at each change would make the cost grow
    // with what is already stored, so no copy may exist until the write is due.
    EXPECT_EQ(storage().liveSnapshots(), 0);
    EXPECT_LE(ex.pending(), 1u);  // one timer, no queued copies of the data
    ex.advance(1s);
    EXPECT_EQ(storage().liveSnapshots(), 0);
    EXPECT_EQ(value("k199").size(), big.size());
}

TEST_F(StorageTest, AFolderThatCannotBeWrittenIsSaidOnceAndTheDataKeptUntilItCan) {
    fakes::FakeNotifier notifier;
    storage_ = std::make_unique<Storage>(
        ex, [this](Page p) -> WebView* { return p == Page::mini ? nullptr : &main; }, &notifier);
    storage().storageScript();
    // The data folder's place taken by a file: every write fails.
    fs::remove_all(folder());
    // The parent must exist for the plain file to be created in the folder's place. The stream is
    // a temporary, so the text is written and the file closed at the end of the statement.
    fs::create_directories(folder().parent_path());
    std::ofstream(folder()) << "no soy una carpeta";
    set("k", "1");
    ex.advance(1s);
    set("k", "2");
    ex.advance(1s);
    const auto errors = std::count_if(main.scripts.begin(), main.scripts.end(), [](auto& s) {
        return s.find("\"error\"") != std::string::npos;
    });
    // Both changes had time for their own write attempt, but the person is told once in the page
    // and once by notification, not at every failure.
    EXPECT_EQ(errors, 1);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, "Velumo no puede guardar tus datos");
    // The folder comes back: the retry writes what is in memory and says so.
    fs::remove(folder());
    // No change is made after the obstacle is removed, so it is the retry timer that writes, and
    // it must write the newer value "2".
    ex.advance(Storage::kRetryDelay);
    EXPECT_EQ(value("k"), "2");
    EXPECT_NE(main.scripts.back().find("Ya se han guardado tus datos."), std::string::npos);
}

// A full disk, for real: a small tmpfs as the data folder (needs the right to mount).
TEST_F(StorageTest, AFullDiskIsSaidOutLoudAndLosesNothing) {
    fs::create_directories(folder());
    if (::mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root): " << std::strerror(errno);
    // Unmounts however the test ends, a failed ASSERT included. It runs before the fixture removes
    // the temporary home, and MNT_DETACH works even if something there is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder()};
    fakes::FakeNotifier notifier;
    storage_ = std::make_unique<Storage>(
        ex, [this](Page p) -> WebView* { return p == Page::mini ? nullptr : &main; }, &notifier);
    storage().storageScript();
    set("pequeño", "cabe");
    storage().saveData(true);
    EXPECT_EQ(value("pequeño"), "cabe");
    set("grande", std::string(200000, 'x'));  // with its previous version, more than the disk
    ex.advance(1s);
    set("otro", "cambio");
    ex.advance(1s);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_NE(notifier.shown[0].body.find("No queda espacio para guardar tus datos"),
              std::string::npos);
    EXPECT_EQ(value("pequeño"), "cabe");  // the last good file is intact
    // A failed write must not drop anything from memory, which at this point holds the newest
    // data.
    EXPECT_EQ(storage().lsData()->at("otro"), "cambio");
    // Space comes back: the data in memory reaches the disk, also at quit.
    ASSERT_EQ(::mount("tmpfs", folder().c_str(), "tmpfs", MS_REMOUNT, "size=2m"), 0);
    // An immediate save does not wait for the retry delay, which matters at quit, when no later
    // retry would come.
    storage().saveData(true);
    EXPECT_EQ(value("otro"), "cambio");
    EXPECT_EQ(value("grande").size(), 200000u);
}

TEST(StorageFailureText, SaysWhyInSpanish) {
    // Compares just the opening: 40 characters up to the first full stop and 6 more. All of them
    // are ASCII, so the cut cannot split a character.
    EXPECT_EQ(Storage::saveFailureText(std::make_error_code(std::errc::no_space_on_device), "/d")
                  .substr(0, 46),
              "No queda espacio para guardar tus datos. Tus c");
    EXPECT_NE(
        Storage::saveFailureText(std::make_error_code(std::errc::read_only_file_system), "/datos")
            .find("la carpeta /datos no admite escritura"),
        std::string::npos);
}

TEST(DailyCopies, LocalDateFollowsTheTimeZone) {
    ::setenv("TZ", "America/Mexico_City", 1);
    ::tzset();
    // Mexico City is six hours behind UTC on this date, so 03:00 on the 8th is 21:00 on the 7th
    // there.
    EXPECT_EQ(localDate(std::chrono::sys_days{std::chrono::year{2025} / 3 / 8} + 3h), "2025-03-07");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The same instant gives another date once the zone changes. The zone belongs to the whole
    // process, so the test also ends on UTC, the one the fixture uses.
    EXPECT_EQ(localDate(std::chrono::sys_days{std::chrono::year{2025} / 3 / 8} + 3h), "2025-03-08");
}

}  // namespace
}  // namespace velumo
