// The storage shim and the host's storage with two real WebKitGTK views.

#include "store/Storage.h"

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "store/DataFolder.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo {
namespace {

using testing::runUntil;
namespace bj = boost::json;

constexpr char kPage[] = R"JS(<!DOCTYPE html><meta charset="utf-8"><script>
var ready = true;
function post(o){window.webkit.messageHandlers.velumo.postMessage(Object.assign({op:'probe'},o))}
window.velumoNative = m => post({from:'push', got:m});
post({from: location.search === '?mini=1' ? 'mini-loaded' : 'main-loaded', lsFrom: window.__lsFrom,
      disk: window.__velumoDisk === true});
</script>)JS";

class StorageIntegrationTest : public ::testing::Test {
  protected:
    StorageIntegrationTest() {
        std::filesystem::remove_all(dataFolderURL());
        h.writePage("index.html", kPage);
    }

    // Starts the host's storage and both pages, as at launch; `miniHidden`: the panel's page is
    // hidden, as it is most of the time.
    void start(bool miniHidden = false) {
        storage = std::make_unique<Storage>(
            h.executor,
            [this](Page p) -> WebView* {
                return p == Page::mini ? static_cast<WebView*>(h.mini.get()) : h.main.get();
            },
            nullptr, [miniHidden] { return miniHidden; });
        h.storageScript = [this] { return std::optional<std::string>(storage->storageScript()); };
        for (const char* op : {"lsImport", "lsSet", "lsDel", "lsClear"}) {
            h.dispatcher.addExactOp(Page::main, op, [this, op](const auto& m) {
                storage->applyStorageOp(op, m, Page::main);
            });
            h.dispatcher.addExactOp(Page::mini, op, [this, op](const auto& m) {
                storage->applyStorageOp(op, m, Page::mini);
            });
        }
        for (Page page : {Page::main, Page::mini})
            h.dispatcher.addTakingOp(page, "lsBatch", [this, page](boost::json::object& m) {
                ++batches;
                storage->applyBatch(m, page);
            });
        h.createViews(true);
        h.main->replaceUserScripts(storage->storageScript());
        h.mini->replaceUserScripts(storage->storageScript());
        // The main page first, so that it is the one that imports the browser's storage.
        h.host.loadPage(Page::main);
        ASSERT_TRUE(h.waitForProbe("from", "main-loaded"));
        h.host.loadPage(Page::mini);
        ASSERT_TRUE(h.waitForProbe("from", "mini-loaded"));
    }

    // Runs a script in a page and waits for the host to have handled the messages it posted:
    // a page's messages arrive in order, so they have once a mark posted after them has. What
    // the host mirrors into the other page is evaluated there before any later script.
    std::optional<std::string> run(Page p, const std::string& script) {
        auto result = h.evaluate(p, script);
        const std::string mark = std::to_string(++marks_);
        h.evaluate(p, "post({from: 'handled', mark: '" + mark + "'}); 'ok'");
        EXPECT_TRUE(h.waitForProbe("mark", mark.c_str()));
        return result;
    }
    int marks_ = 0;
    int batches = 0;

    testing::WebKitHarness h;
    std::unique_ptr<Storage> storage;
};

TEST_F(StorageIntegrationTest, AKeySetInOnePageIsVisibleInTheOtherAtOnce) {
    start();
    EXPECT_EQ(h.probe("from", "main-loaded")->at("lsFrom"), "import");
    run(Page::main, "localStorage.setItem('tarea', 'comprar pan'); 'ok'");
    ASSERT_TRUE(
        runUntil([&] { return storage->lsData() && storage->lsData()->contains("tarea"); }));
    EXPECT_EQ(run(Page::mini, "localStorage.getItem('tarea')"), "comprar pan");
    run(Page::mini, "localStorage.removeItem('tarea'); 'ok'");
    EXPECT_EQ(run(Page::main, "String(localStorage.getItem('tarea'))"), "null");
    run(Page::main, "localStorage.a = '1'; localStorage.clear(); 'ok'");
    EXPECT_EQ(run(Page::mini, "String(localStorage.length)"), "0");
}

// A turn's sets, removals and emptyings reach the host as one message, applied in order, before
// the page's next message (such as the `changed` that makes the other page reload).
TEST_F(StorageIntegrationTest, OneTurnsChangesArriveAsOneBatchBeforeTheNextMessage) {
    std::optional<bj::object> whenTold;
    h.dispatcher.addMainOp("told", [&](const auto&) { whenTold = storage->lsData(); });
    start();
    batches = 0;
    run(Page::main,
        "localStorage.setItem('a', '1'); localStorage.setItem('b', '2'); "
        "localStorage.removeItem('a'); localStorage.x = 'y'; localStorage.clear(); "
        "localStorage.setItem('c', '3'); localStorage.setItem('d', '4'); "
        "localStorage.removeItem('d'); localStorage.setItem('c', '5'); "
        "window.webkit.messageHandlers.velumo.postMessage({op: 'told'}); 'ok'");
    ASSERT_TRUE(whenTold);
    EXPECT_EQ(*whenTold, (bj::object{{"c", "5"}}));
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(run(Page::mini, "JSON.stringify(Object.entries(localStorage))"), R"([["c","5"]])");
    // Unchanged values send nothing.
    run(Page::main, "localStorage.setItem('c', '5'); 'ok'");
    EXPECT_EQ(batches, 1);
    run(Page::mini, "localStorage.setItem('desde', 'mini'); localStorage.removeItem('c'); 'ok'");
    EXPECT_EQ(run(Page::main, "JSON.stringify(Object.entries(localStorage))"),
              R"([["desde","mini"]])");
    EXPECT_EQ(*storage->lsData(), (bj::object{{"desde", "mini"}}));
}

// The hidden panel's page gets a burst of the main page's changes once their script has been
// written off the main thread, in order; a large value among them arrives whole.
TEST_F(StorageIntegrationTest, TheHiddenPanelGetsTheChangesWrittenOffTheMainThread) {
    start(/*miniHidden=*/true);
    for (int round = 0; round < 3; ++round)
        run(Page::main, "for (let i = 0; i < 500; i++) localStorage.setItem('k' + i, '" +
                            std::to_string(round) +
                            "' + i); localStorage.removeItem('k7'); "
                            "localStorage.setItem('grande', 'x'.repeat(3000000)); 'ok'");
    ASSERT_TRUE(runUntil([&] {
        return run(Page::mini,
                   "[localStorage.getItem('k499'), String(localStorage.getItem('k7')), "
                   "localStorage.getItem('grande').length].join('|')") == "2499|null|3000000";
    }));
    EXPECT_EQ(run(Page::mini, "String(localStorage.length)"), "500");
}

TEST_F(StorageIntegrationTest, HardValuesSurviveTheFileAndTheShim) {
    const std::string hard =
        "comillas \" ' barra \\ salto\n\r tab\t \xE2\x80\xA8 \xE2\x80\xA9 </script> "
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ñ ${x} `b`";
    start();
    run(Page::main, "localStorage.setItem('dura', " + json::compact(bj::string(hard)) + "); 'ok'");
    ASSERT_TRUE(runUntil([&] { return storage->lsData() && storage->lsData()->contains("dura"); }));
    EXPECT_EQ(storage->lsData()->at("dura"), bj::string(hard));
    storage->saveData(true);

    // A new process reads the file and hands it to a new page through the shim.
    h.probes.clear();
    storage = std::make_unique<Storage>(h.executor, [this](Page p) -> WebView* {
        return p == Page::mini ? static_cast<WebView*>(h.mini.get()) : h.main.get();
    });
    h.evaluate(Page::main, "location.reload(); 'ok'");
    ASSERT_TRUE(h.waitForProbe("from", "main-loaded"));
    EXPECT_EQ(h.probe("from", "main-loaded")->at("lsFrom"), "disk");
    EXPECT_EQ(run(Page::main, "localStorage.getItem('dura')"), hard);
}

// A value or key holding a lone UTF-16 surrogate (a note cut inside an emoji) is kept exactly, as
// the engine's own storage keeps it: in the host, in the other page, in the data file (as its \u
// escape, so the file stays UTF-8) and in the page after a restart.
TEST_F(StorageIntegrationTest, ALoneSurrogateIsKeptExactlyAcrossARestart) {
    start();
    const std::string values =
        "[localStorage.getItem('roto') === 'a\\uD83D', localStorage.getItem('\\uDC4Dclave') === "
        "'b\\uDC4Dc', localStorage.getItem('par') === '\\uD83D\\uDC4D'].join()";
    run(Page::main,
        "localStorage.setItem('roto', 'a\\uD83D'); localStorage.setItem('\\uDC4Dclave', "
        "'b\\uDC4Dc'); localStorage.setItem('par', '\\uD83D\\uDC4D'); 'ok'");
    ASSERT_TRUE(runUntil([&] { return storage->lsData() && storage->lsData()->contains("par"); }));
    EXPECT_EQ(storage->lsData()->at("roto"), bj::string("a\xED\xA0\xBD"));
    EXPECT_EQ(storage->lsData()->at("par"), bj::string("\xF0\x9F\x91\x8D"));
    EXPECT_EQ(run(Page::mini, values), "true,true,true");
    storage->saveData(true);
    const auto file = readFile(dataFileURL());
    ASSERT_TRUE(file);
    EXPECT_TRUE(json::isValidUtf8(*file));
    EXPECT_NE(file->find(R"("roto":"a\ud83d")"), std::string::npos) << *file;
    EXPECT_NE(file->find(R"("\udc4dclave":"b\udc4dc")"), std::string::npos) << *file;

    // A new process reads the file and hands it to a new page through the shim.
    h.probes.clear();
    storage = std::make_unique<Storage>(h.executor, [this](Page p) -> WebView* {
        return p == Page::mini ? static_cast<WebView*>(h.mini.get()) : h.main.get();
    });
    h.evaluate(Page::main, "location.reload(); 'ok'");
    ASSERT_TRUE(h.waitForProbe("from", "main-loaded"));
    EXPECT_EQ(h.probe("from", "main-loaded")->at("lsFrom"), "disk");
    EXPECT_EQ(run(Page::main, values), "true,true,true");
}

// What the engine's own localStorage does, as the web-platform tests check it.
TEST_F(StorageIntegrationTest, TheShimBehavesLikeTheEnginesStorage) {
    start();
    const auto failures = run(Page::main, R"JS((() => {
      const ls = localStorage, out = [];
      const check = (name, ok) => { if (!ok) out.push(name); };
      const throwsType = f => { try { f(); return false } catch (e) { return e instanceof TypeError } };
      ls.clear();
      check('key()', throwsType(() => ls.key()));
      check('getItem()', throwsType(() => ls.getItem()));
      check('setItem()', throwsType(() => ls.setItem()));
      check('setItem(a)', throwsType(() => ls.setItem('a')));
      check('removeItem()', throwsType(() => ls.removeItem()));
      check('nothing stored', ls.length === 0 && ls.getItem('undefined') === null);
      for (const [k, v] of [['name', 'user1'], ['age', '20'], ['a', '1'], ['b', '2']]) ls.setItem(k, v);
      check('key wraps', ls.key(0x100000000) === ls.key(0) && ls.key(0) !== null);
      check('key(-1)', ls.key(-1) === null && ls.key(4) === null);
      check('instanceof', ls instanceof Storage);
      const s = Symbol();
      ls[s] = 'test';
      check('symbol set', ls[s] === 'test' && ls.length === 4);
      check('symbol delete', delete ls[s] && ls[s] === undefined);
      const fixed = Symbol();
      Object.defineProperty(ls, fixed, {value: 'test', configurable: false});
      check('symbol not configurable', ls[fixed] === 'test' &&
            Object.getOwnPropertyDescriptor(ls, fixed).configurable === false && !delete ls[fixed]);
      const onProto = Symbol();
      Storage.prototype[onProto] = 'proto';
      check('symbol on prototype', ls[onProto] === 'proto' &&
            Object.getOwnPropertyDescriptor(ls, onProto) === undefined);
      delete Storage.prototype[onProto];
      Object.defineProperty(ls, 'definido', {value: 'x'});
      check('defineProperty stores', ls.getItem('definido') === 'x');
      delete ls.definido;
      check('and delete removes', ls.getItem('definido') === null && !('definido' in ls));
      check('accessor refused', throwsType(() => Object.defineProperty(ls, 'g', {get() { return 1 }})));
      check('string conversion', (ls.setItem(9, {toString() { return 'v' }}), ls['9'] === 'v'));
      ls.clear();
      return out.join(',');
    })())JS");
    EXPECT_EQ(failures, "");
    EXPECT_EQ(storage->lsData(), bj::object{});
}

TEST_F(StorageIntegrationTest, AMainFrameReloadStartsWithTheHostsCurrentData) {
    start();
    run(Page::mini, "localStorage.setItem('desde', 'mini'); 'ok'");
    ASSERT_TRUE(
        runUntil([&] { return storage->lsData() && storage->lsData()->contains("desde"); }));
    h.probes.clear();
    h.evaluate(Page::main, "location.reload(); 'ok'");
    ASSERT_TRUE(h.waitForProbe("from", "main-loaded"));
    EXPECT_EQ(run(Page::main, "localStorage.getItem('desde')"), "mini");
}

TEST_F(StorageIntegrationTest, BehavesLikeTheBrowsersStorage) {
    start();
    const char* script = R"JS((() => {
        const s = localStorage, r = [];
        s.setItem('b', 2); s.a = 1; s['c'] = {};
        r.push(typeof s.b, s.a, s.c, String(s.missing), String(s.getItem('missing')));
        r.push(Object.keys(s).sort().join(','), String(s.length), ['a','b','c'].includes(s.key(0)) ? 'k' : 'x', String(s.key(9)));
        delete s.a; r.push(String('a' in s), String('b' in s), String('getItem' in s));
        const seen = []; for (const k in s) seen.push(k); r.push(seen.sort().join(','));
        s.setItem(5, 6); r.push(s.getItem('5'));
        r.push(typeof s.setItem);
        return r.join('|');
    })())JS";
    EXPECT_EQ(run(Page::main, script),
              // for...in also walks Storage.prototype's methods, as the engine's own storage does.
              "string|1|[object Object]|undefined|null|a,b,c|3|k|null|false|true|true|"
              "b,c,clear,getItem,key,length,removeItem,setItem|6|function");
    ASSERT_TRUE(runUntil([&] { return storage->lsData() && storage->lsData()->contains("5"); }));
    EXPECT_EQ(*storage->lsData(), (bj::object{{"b", "2"}, {"c", "[object Object]"}, {"5", "6"}}));
}

// Changes and deletions while writes are reading the data on their queue, as in a long burst of
// typing (a write every two seconds at the latest): under ThreadSanitizer too, every write reads
// a map that nobody changes, and the last state reaches the disk.
TEST_F(StorageIntegrationTest, ABurstWhileWritesAreUnderWayNeverChangesWhatTheyRead) {
    Storage store(h.executor, [](Page) -> WebView* { return nullptr; });
    store.storageScript();
    const std::string big(10000, 'v');
    for (int i = 0; i < 200; ++i)
        store.applyStorageOp("lsSet", {{"k", "fijo" + std::to_string(i)}, {"v", big}}, Page::main);
    int changedDuringWrites = 0, i = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            for (int n = 0; n < 20; ++n, ++i) {
                const bool writing = store.liveSnapshots() > 0;
                store.applyStorageOp("lsSet", {{"k", "k" + std::to_string(i)}, {"v", big}},
                                     Page::main);
                store.applyStorageOp("lsDel", {{"k", "k" + std::to_string(i - 1)}}, Page::main);
                store.applyStorageOp("lsDel", {{"k", "fijo" + std::to_string(i % 200)}},
                                     Page::main);
                changedDuringWrites += writing;
            }
            return changedDuringWrites >= 200;
        },
        std::chrono::seconds(120)))
        << changedDuringWrites << " changes made during writes";
    store.saveData(true);
    const auto saved = json::parse(*readFile(dataFolderURL() / "datos.json"));
    ASSERT_TRUE(saved && saved->is_object());
    EXPECT_EQ(saved->as_object(), *store.lsData());
    EXPECT_TRUE(saved->as_object().contains("k" + std::to_string(i - 1)));
    EXPECT_FALSE(saved->as_object().contains("k" + std::to_string(i - 2)));
}

}  // namespace
}  // namespace velumo
