// Two machines of one person, each a Velumo (the sync peer program, with its own HOME) whose
// sync folder is kept in step with the other's by its own real Syncthing on 127.0.0.1. Edits on
// both while both run, then with one machine away (its Syncthing stopped, its Velumo restarted
// meanwhile): once both are back and in step, both pages hold the same data and every edit made
// on either side is there, as the current version or as a kept copy.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <source_location>
#include <string>

#include "tests/integration/SyncPeerProcess.h"
#include "tests/support/SyncthingPair.h"
#include "tests/support/Waits.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using testing::SyncPeerProcess;
using testing::SyncthingPair;

std::string read(const fs::path& path) {
    return testing::syncthing_detail::readAll(path);
}

// A temporary folder for the machines' homes, removed afterwards.
struct TempFolder {
    TempFolder() {
        std::string templ = (fs::temp_directory_path() / "velumo-machines-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// The machine's sync folder, chosen before it starts, as Ajustes keeps it.
void useSyncFolder(SyncPeerProcess& peer, const fs::path& folder) {
    fs::create_directories(peer.settingsFile().parent_path());
    std::ofstream(peer.settingsFile())
        << json::compact(boost::json::object{{"syncFolder", folder.string()}});
}

// The page's collections, each sorted by id: what both machines must agree on.
constexpr char kData[] =
    "JSON.stringify(['velumo.tareas', 'velumo.notas', 'velumo.tablero', 'velumo.tableros'].map("
    "(k) => [k, store.get(k, []).slice().sort((x, y) => (String(x.id) < String(y.id) ? -1 : "
    "String(x.id) > String(y.id) ? 1 : 0))]))";

std::string quoted(const std::string& text) {
    std::string out;
    json::appendString(out, text);
    return out;
}

// Scripts that edit the page as its own controls do.
std::string addTask(const std::string& text) {
    return "String(addTask(" + quoted(text) + "))";
}
std::string changeTask(const std::string& text, const std::string& change) {
    return "(() => { const t = tasks().find((x) => x.texto === " + quoted(text) +
           "); if (!t) return 'sin tarea'; changeTask(t.id, " + change + "); return 'ok'; })()";
}
std::string renameTask(const std::string& from, const std::string& to) {
    return changeTask(from, "{texto: " + quoted(to) + "}");
}
std::string removeTask(const std::string& text) {
    return "(() => { const t = tasks().find((x) => x.texto === " + quoted(text) +
           "); if (!t) return 'sin tarea'; deleteTask(t); return 'ok'; })()";
}
std::string saveNote(const std::string& title, const std::string& body) {
    return "(() => { openNote(notes().find((n) => n.titulo === " + quoted(title) +
           ") || null); $('note-title').value = " + quoted(title) +
           "; $('note-body').value = " + quoted(body) + "; saveNote(); return 'ok'; })()";
}
std::string addBoard(const std::string& name) {
    return "(() => { $('board-name').value = " + quoted(name) +
           "; $('board-form').requestSubmit(); return String(boards().some((b) => b.titulo === " +
           quoted(name) + ")); })()";
}
// A link on a board; its address is a closed port of 127.0.0.1, so that asking for its page
// reaches nothing.
std::string addLink(const std::string& board, const std::string& path, const std::string& title) {
    return "(() => { const b = boards().find((x) => x.titulo === " + quoted(board) +
           "); if (!b) return 'sin tablero'; keepLink('http://127.0.0.1:9/" + path + "', b.id, " +
           quoted(title) + "); return 'ok'; })()";
}

class SyncthingVelumoTest : public ::testing::Test {
  protected:
    SyncthingVelumoTest()
        : a(machines.path / "a", VELUMO_SYNC_PEER), b(machines.path / "b", VELUMO_SYNC_PEER) {
        ::signal(SIGPIPE, SIG_IGN);  // a peer that ended is seen by its answers
    }

    // Evaluates on a machine and expects that answer.
    void edit(SyncPeerProcess& peer, const std::string& script, const std::string& expected = "ok",
              const std::source_location where = std::source_location::current()) {
        const auto answer = peer.eval(script);
        EXPECT_EQ(answer.value_or("(sin respuesta)"), expected)
            << "at line " << where.line() << ": " << script << "\n"
            << read(peer.log());
    }

    // The machine's device id, as its settings keep it once it has one.
    std::string deviceOf(SyncPeerProcess& peer) {
        const auto v = json::parse(read(peer.settingsFile()));
        const auto* id = v && v->is_object() ? v->as_object().if_contains("syncDevice") : nullptr;
        return id && id->is_string() ? std::string(id->as_string()) : std::string();
    }

    // Until the machine has written its own files into its sync folder (its device file at
    // first; with `text`, a record holding that text).
    bool waitWritten(SyncPeerProcess& peer, const fs::path& folder, const std::string& text = "",
                     const std::source_location where = std::source_location::current()) {
        return testing::waitFor(
            [&] {
                const std::string id = deviceOf(peer);
                if (id.empty() || !fs::exists(folder / id / "device.json")) return false;
                if (text.empty()) return true;
                for (const char* file : {"cambios.jsonl", "instantanea.jsonl"})
                    if (read(folder / id / file).find(text) != std::string::npos) return true;
                return false;
            },
            testing::kPatience, where);
    }

    // Whether the machine's page holds `text` in its collections now.
    bool holds(SyncPeerProcess& peer, const std::string& text) {
        return peer.eval(kData).value_or("").find(text) != std::string::npos;
    }

    // Until both pages hold the same collections and each of `texts` is in them.
    bool waitSameData(const std::vector<std::string>& texts,
                      const std::source_location where = std::source_location::current()) {
        return testing::waitFor(
            [&] {
                const auto da = a.eval(kData), db = b.eval(kData);
                if (!da || !db || *da != *db) return false;
                for (const auto& t : texts)
                    if (da->find(t) == std::string::npos) return false;
                return true;
            },
            5 * testing::kPatience, where);
    }

    TempFolder machines;
    SyncthingPair pair;
    SyncPeerProcess a, b;
};

TEST_F(SyncthingVelumoTest, BothMachinesEndWithTheSameDataAndEveryEditAfterOneWasAway) {
    ASSERT_TRUE(pair.started()) << read(pair.side(0).log()) << read(pair.side(1).log());
    ASSERT_TRUE(pair.waitConnected());
    useSyncFolder(a, pair.folder(0));
    useSyncFolder(b, pair.folder(1));
    ASSERT_TRUE(a.start()) << read(a.log());
    ASSERT_TRUE(b.start()) << read(b.log());
    ASSERT_TRUE(waitWritten(a, pair.folder(0))) << read(a.log());
    ASSERT_TRUE(waitWritten(b, pair.folder(1))) << read(b.log());

    // Both up.
    edit(a, addTask("Comprar pan"), "true");
    edit(a, saveNote("Receta", "harina"));
    edit(b, addTask("Llamar a Luis"), "true");
    edit(b, addBoard("Viaje"), "true");
    edit(b, addLink("Viaje", "hotel", "Hotel"));
    ASSERT_TRUE(waitSameData(
        {"Comprar pan", "Receta", "harina", "Llamar a Luis", "Viaje", "127.0.0.1:9/hotel"}))
        << a.eval(kData).value_or("") << "\n"
        << b.eval(kData).value_or("");

    // b away: its Syncthing stopped. Edits on both meanwhile, the same task on both among them,
    // and b's Velumo quit and started again while away.
    pair.stop(1);
    edit(a, renameTask("Comprar pan", "Comprar pan y leche"));
    edit(a, addTask("Regar las plantas"), "true");
    edit(a, saveNote("Receta", "harina y sal"));
    edit(b, renameTask("Comprar pan", "Comprar pan integral"));
    edit(b, addTask("Pedir cita"), "true");
    ASSERT_EQ(b.stop(), 0) << read(b.log());
    ASSERT_TRUE(b.start()) << read(b.log());
    edit(b, saveNote("Lista", "tomates"));
    edit(b, removeTask("Llamar a Luis"));
    edit(a, addLink("Viaje", "tren", "Billetes de tren"));

    // Nothing crossed while b was away; b kept its own edits through its restart.
    EXPECT_FALSE(holds(a, "Pedir cita"));
    EXPECT_FALSE(holds(a, "Comprar pan integral"));
    EXPECT_FALSE(holds(b, "Regar las plantas"));
    EXPECT_TRUE(holds(b, "Pedir cita"));
    EXPECT_TRUE(holds(b, "Comprar pan integral"));

    // b back.
    ASSERT_TRUE(pair.start(1)) << read(pair.side(1).log());
    ASSERT_TRUE(pair.waitInStep()) << read(pair.side(0).log()) << read(pair.side(1).log());
    ASSERT_TRUE(waitSameData({"Comprar pan y leche", "Comprar pan integral", "Regar las plantas",
                              "Pedir cita", "harina y sal", "Lista", "tomates", "127.0.0.1:9/tren",
                              "127.0.0.1:9/hotel", "Viaje"}))
        << a.eval(kData).value_or("") << "\n"
        << b.eval(kData).value_or("");
    const std::string data = a.eval(kData).value_or("");
    // Removed on b and changed by nobody since: gone on both.
    EXPECT_EQ(data.find("Llamar a Luis"), std::string::npos) << data;
    // One of the two versions of the task both changed is the current one, the other a copy.
    EXPECT_NE(data.find("cambiado también en"), std::string::npos) << data;
    // Each machine wrote only its own files: Syncthing had no conflict to keep.
    for (int side : {0, 1})
        for (const auto& [path, text] : pair.files(side))
            EXPECT_EQ(path.find(".sync-conflict-"), std::string::npos) << path;

    // a's Velumo quit while its Syncthing goes on: what b does meanwhile reaches a's folder
    // before a starts again, and a reads it then.
    ASSERT_EQ(a.stop(), 0) << read(a.log());
    edit(b, changeTask("Pedir cita", "{hecha: true}"));
    edit(b, saveNote("Lista", "tomates y ajos"));
    ASSERT_TRUE(waitWritten(b, pair.folder(1), "tomates y ajos")) << read(b.log());
    ASSERT_TRUE(pair.waitInStep()) << read(pair.side(0).log()) << read(pair.side(1).log());
    ASSERT_TRUE(a.start()) << read(a.log());
    ASSERT_TRUE(waitSameData({"tomates y ajos", "Comprar pan y leche", "Comprar pan integral"}))
        << a.eval(kData).value_or("") << "\n"
        << b.eval(kData).value_or("");
    edit(a, "String(tasks().find((t) => t.texto === 'Pedir cita').hecha)", "true");

    EXPECT_EQ(a.stop(), 0) << read(a.log());
    EXPECT_EQ(b.stop(), 0) << read(b.log());
    for (const auto* peer : {&a, &b})
        for (const char* report : {"runtime error", "Sanitizer"})
            EXPECT_EQ(read(peer->log()).find(report), std::string::npos) << read(peer->log());
}

}  // namespace
}  // namespace velumo
