// Notes import with the real notes program: memo lists in Evolution Data Server (started in the
// private session) and Gnote's note files in the temporary home.

#include <gtest/gtest.h>
#include <libecal/libecal.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/Json.h"
#include "core/XdgDirs.h"
#include "notes/NotesImport.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/base/SubprocessScriptRunner.h"
#include "store/DataFolder.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/integration/AppPage.h"
#include "tests/support/Pushes.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using testing::runUntil;

// Aggregate, so tests can list memos as brace literals; the initializer on the last member lets
// them leave the UID out, as {"Viaje", "Ir a Lisboa"} does.
struct Memo {
    std::string summary;
    std::string description;
    std::string uid = {};  // the service's own when empty
};

// A memo list with these memos; its source UID.
std::string memoList(const char* name, const std::vector<Memo>& memos) {
    // The order matters below: the source is filled in and committed first, then looked up, then
    // connected to, and the memos are written through that connection last.
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
    // With a null UID the source gets a generated one, so two calls with the same name still give
    // two distinct lists.
    ESource* source = e_source_new(nullptr, nullptr, nullptr);
    e_source_set_display_name(source, name);
    e_source_set_parent(source, "local-stub");
    // Asking for the memo list extension also creates it on the source, which is what makes this a
    // memo list rather than a calendar or an address book. It has to be there before the commit.
    e_source_backend_set_backend_name(
        E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_MEMO_LIST)), "local");
    EXPECT_TRUE(e_source_registry_commit_source_sync(registry, source, nullptr, nullptr));
    // Copied into a std::string because the returned pointer belongs to the source, which is
    // released before this function returns.
    const std::string uid = e_source_get_uid(source);
    // A hit returns a new reference, so each successful lookup is released at once; only the fact
    // that the registry knows the UID matters here.
    runUntil([&] {
        ESource* found = e_source_registry_ref_source(registry, uid.c_str());
        if (found) g_object_unref(found);
        return found != nullptr;
    });
    // The memo service may not know the new list yet on a busy machine: connect once it does.
    EClient* client = nullptr;
    EXPECT_TRUE(runUntil([&] {
        // The -1 means not waiting for the backend to report itself connected. A failed attempt
        // returns null and its error is not collected, so the surrounding loop simply tries again.
        client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_MEMOS, guint32(-1),
                                           nullptr, nullptr);
        return client != nullptr;
    }));
    // Inside this loop `uid` is the memo's own and hides the list's UID of the same name; the
    // return after the loop gives the list's.
    for (const auto& [summary, description, uid] : memos) {
        ICalComponent* memo = i_cal_component_new_vjournal();
        if (!uid.empty()) i_cal_component_set_uid(memo, uid.c_str());
        i_cal_component_set_summary(memo, summary.c_str());
        i_cal_component_set_description(memo, description.c_str());
        gchar* created = nullptr;
        // On success `created` receives a newly allocated UID that the caller must free. It stays
        // null on failure, which g_free accepts. The component is still owned here and is released
        // separately.
        EXPECT_TRUE(e_cal_client_create_object_sync(
            E_CAL_CLIENT(client), memo, E_CAL_OPERATION_FLAG_NONE, &created, nullptr, nullptr));
        g_free(created);
        g_object_unref(memo);
    }
    if (client) g_object_unref(client);
    g_object_unref(source);
    g_object_unref(registry);
    return uid;
}

// Writes one Gnote note. Title, text and tags go in verbatim, without escaping: that lets a caller
// put markup such as <bold> in the text, and means a literal "&" or "<" would make the file
// malformed. Gnote's text starts with the title as its first line, so callers pass it in both
// arguments. The stream closes on return, so the file is complete by then.
void noteFile(const fs::path& file, const std::string& title, const std::string& text,
              const std::string& changed, const std::vector<std::string>& tags) {
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<note version=\"0.3\" "
           "xmlns=\"http://beatniksoftware.com/tomboy\">\n<title>"
        << title << "</title>\n<text xml:space=\"preserve\"><note-content version=\"0.1\">" << text
        << "</note-content></text>\n<last-change-date>" << changed << "</last-change-date>\n<tags>";
    // An empty list leaves an empty <tags> element, which is a note in no notebook.
    for (const auto& t : tags) out << "<tag>" << t << "</tag>";
    out << "</tags>\n</note>\n";
}

// A GNOME Notes file: its text is XHTML whose first line repeats the title.
void gnomeNote(const fs::path& file, const std::string& title, const std::string& body) {
    // The temporary stream is flushed and closed at the end of this one statement. The body is
    // inserted as raw XHTML, and the change date is the same for each note written this way.
    std::ofstream(file)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<note version=\"1\" "
           "xmlns=\"http://projects.gnome.org/bijiben\">\n  <title>"
        << title
        << "</title>\n  <text xml:space=\"preserve\"><html xmlns=\"http://www.w3.org/1999/xhtml\">"
           "<head><link rel=\"stylesheet\" href=\"Default.css\" type=\"text/css\"/></head>"
           "<body contenteditable=\"true\" id=\"editable\">"
        << body
        << "</body></html></text>\n  <last-change-date>2024-03-04T00:00:00Z</last-change-date>\n"
           "  <tags/>\n</note>\n";
}

// One UID in two memo lists (the second list a copy of the first, say), with a ":" in it.
constexpr char kSharedUid[] = "20240301T101530Z-7:lista@velumo";

// The stores are filled once for the suite, while the executor, page, channel, runner and temp
// folder are new for each test. The tests only read the stores, so counts and ids hold whatever
// order they run in.
class NotesImportIntegrationTest : public ::testing::Test {
  protected:
    // Fills the three stores: three memo lists, one GNOME Notes file, and a Gnote folder holding
    // three notes that count (two in "Trabajo", one loose) beside three entries that must not.
    static void SetUpTestSuite() {
        ideas_ = new std::string(memoList("Ideas", {{"Viaje", "Ir a Lisboa"}, {"Libro", ""}}));
        // "Casa" and "Oficina" each get a memo with the shared UID but different titles, so a
        // mix-up between the lists shows in the result.
        home_ = new std::string(memoList(
            "Casa", {{"Compra semanal", "Pan", kSharedUid}, {"Plantas", "Regar los martes"}}));
        office_ =
            new std::string(memoList("Oficina", {{"Compra de material", "Tóner", kSharedUid}}));
        const fs::path bijiben = xdg::dataHome() / "bijiben";
        fs::create_directories(bijiben);
        gnomeNote(bijiben / "b1.note", "Idea uno",
                  "Idea uno<div>Primera línea</div><div>Segunda línea</div>");
        const fs::path gnote = xdg::dataHome() / "gnote";
        fs::create_directories(gnote);
        // The blank line after the title and the <bold> element are both expected to disappear
        // from the body. The time has a fraction and an offset: 10:15:30.5 at +01:00 is 09:15:30.5
        // UTC.
        noteFile(gnote / "a1.note", "Compra", "Compra\n\nPan y <bold>leche</bold>",
                 "2024-03-01T10:15:30.5000000+01:00", {"system:notebook:Trabajo"});
        // The emoji takes two UTF-16 units, the 20000th and 20001st, so a cut after 20000 units
        // falls in its middle.
        std::string longText = std::string(19999, 'a') + "😀" + std::string(10000, 'b');
        noteFile(gnote / "a2.note", "Larga", "Larga\n" + longText, "2024-03-02T00:00:00Z",
                 {"system:notebook:Trabajo"});
        noteFile(gnote / "a3.note", "Suelta", "Suelta\nsin cuaderno", "2024-03-03T00:00:00Z", {});
        // Carries the notebook tag as well, so that only the template tag can keep it out of the
        // count of "Trabajo".
        noteFile(gnote / "plantilla.note", "Plantilla", "x", "2024-03-03T00:00:00Z",
                 {"system:template", "system:notebook:Trabajo"});
        // Cannot be parsed as XML. It is the one file behind each "notesUnreadable" count of 1 in
        // the tests.
        std::ofstream(gnote / "rota.note") << "esto no es XML <<<";
        // A link out of the folder is not followed.
        const fs::path outside = xdg::dataHome() / "fuera.note";
        // A well-formed note in "Trabajo": if the link to it were followed, that folder would
        // count 3 instead of 2.
        noteFile(outside, "Fuera", "secreto", "2024-03-03T00:00:00Z", {"system:notebook:Trabajo"});
        fs::create_symlink(outside, gnote / "enlace.note");
    }

    // Runs one op and waits for its push.
    bj::object ask(const std::function<void(NotesImport&)>& op, ScriptRunner& runner) {
        // Each call gets its own importer, so nothing kept in that object can carry over between
        // two calls. It is a local that outlives the wait below, so it still exists when the
        // answer arrives.
        NotesImport notes({.executor = executor, .runner = runner, .push = channel});
        // Must come before the op, or a push left from an earlier call would end the wait at once
        // and be taken for this answer.
        page.scripts.clear();
        op(notes);
        EXPECT_TRUE(runUntil([&] { return !page.scripts.empty(); }));
        // After a timeout the failure is already recorded; the empty object lets the caller go on
        // to its own check instead of reading the front of an empty list.
        return page.scripts.empty() ? bj::object{} : testing::pushed(page.scripts.front());
    }
    bj::object folders() {
        return ask([](NotesImport& n) { n.noteFolders(); }, runner);
    }
    // Returns just the array of notes; a test that needs other keys of the answer, such as
    // "notesUnreadable", calls ask() itself. `since` is in seconds, while the "updated" field of a
    // note is in milliseconds.
    bj::array notes(std::vector<std::string> ids, double since) {
        auto v = ask([&](NotesImport& n) { n.notes(ids, since); }, runner);
        EXPECT_TRUE(v.contains("notes")) << bj::serialize(v);
        return v.contains("notes") ? v.at("notes").as_array() : bj::array{};
    }
    // The result points into `list`, so the list must outlive it; null when no element has the id.
    // Each element must have an "id", since at() throws otherwise.
    static const bj::object* byId(const bj::array& list, const std::string& id) {
        for (const auto& v : list)
            if (v.at("id") == id.c_str()) return &v.as_object();
        return nullptr;
    }

    // The source UIDs are generated when the lists are created, so tests build folder ids such as
    // "memo:" + *home_ from these instead of fixed text.
    static std::string* ideas_;
    static std::string* home_;
    static std::string* office_;
    // mkdtemp replaces the X's in place, hence the writable string. Declared before `runner`,
    // which is constructed with this path; tests check that the folder is empty again after a run.
    const fs::path temp = [] {
        std::string t = (fs::temp_directory_path() / "velumo-notes-tmp-XXXXXX").string();
        return fs::path(::mkdtemp(t.data()));
    }();
    ~NotesImportIntegrationTest() override { fs::remove_all(temp); }
    GlibExecutor executor;
    fakes::FakeWebView page{{}};
    // Whichever page a push is meant for, it lands in the one fake page, where ask() reads it.
    PushChannel channel{executor.main(), [this](Page) -> WebView* { return &page; }};
    SubprocessScriptRunner runner{{VELUMO_NOTES_PROGRAM}, temp};
};
std::string* NotesImportIntegrationTest::ideas_ = nullptr;
std::string* NotesImportIntegrationTest::home_ = nullptr;
std::string* NotesImportIntegrationTest::office_ = nullptr;

TEST_F(NotesImportIntegrationTest, FoldersOfEveryStoreWithTheirCounts) {
    const auto v = folders();
    ASSERT_TRUE(v.contains("folders")) << bj::serialize(v);
    const auto& list = v.at("folders").as_array();
    // A folder id is the store's prefix, a colon and the folder's own key: the source UID for a
    // memo list, the notebook name for Gnote.
    const auto* ideas = byId(list, "memo:" + *ideas_);
    ASSERT_TRUE(ideas);
    EXPECT_EQ(ideas->at("name"), "Ideas");
    EXPECT_EQ(ideas->at("count"), 2);
    EXPECT_FALSE(ideas->at("account").as_string().empty());
    const auto* work = byId(list, "gnote:Trabajo");
    ASSERT_TRUE(work);  // the template, the broken file and the link outside are not notes
    // Compares the whole object, so an unexpected extra key fails too. The count of 2 is "Compra"
    // and "Larga".
    EXPECT_EQ(
        *work,
        (bj::object{
            {"id", "gnote:Trabajo"}, {"name", "Trabajo"}, {"account", "Gnote"}, {"count", 2}}));
    // Notes without a notebook form a folder whose key is empty, which leaves the bare prefix as
    // its id.
    const auto* loose = byId(list, "gnote:");
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->at("name"), "Notas");
    // The broken file is counted beside the folders, with the folder it is in.
    EXPECT_EQ(v.at("notesUnreadable"),
              (bj::array{bj::object{{"place", "~/.local/share/gnote"}, {"count", 1}}}));
    EXPECT_TRUE(fs::is_empty(temp));  // the error file is gone
}

TEST_F(NotesImportIntegrationTest, OneUidInTwoMemoListsGivesTwoNotesWithIdsStableBetweenRuns) {
    const std::vector<std::string> lists{"memo:" + *home_, "memo:" + *office_};
    const auto all = notes(lists, 0);
    // Two memos from "Casa" and one from "Oficina"; merging by UID alone would give two.
    ASSERT_EQ(all.size(), 3u);
    std::set<std::string> ids;
    for (const auto& n : all) ids.insert(std::string(n.at("id").as_string()));
    EXPECT_EQ(ids.size(), 3u);
    // The list is part of the id; the ":" inside the UID is written so that it cannot be taken
    // for the separator. The former id (the UID alone) is given for notes imported under it.
    const std::string uid = "20240301T101530Z-7%3Alista@velumo";
    const auto* shopping = byId(all, "memo:" + *home_ + ":" + uid);
    const auto* supplies = byId(all, "memo:" + *office_ + ":" + uid);
    ASSERT_TRUE(shopping && supplies) << bj::serialize(all);
    EXPECT_EQ(shopping->at("title"), "Compra semanal");
    EXPECT_EQ(shopping->at("folder"), "Casa");
    EXPECT_EQ(supplies->at("title"), "Compra de material");
    EXPECT_EQ(supplies->at("body"), "Tóner");
    // Both notes name the same former id, because the UID alone never said which list it came
    // from.
    const bj::value former = bj::string(std::string("memo:") + kSharedUid);
    EXPECT_EQ(shopping->at("formerId"), former);
    EXPECT_EQ(supplies->at("formerId"), former);

    // A second full run through a new importer: ids must come from the stored data alone, or a
    // later import would not recognise its notes.
    std::set<std::string> again;
    for (const auto& n : notes(lists, 0)) again.insert(std::string(n.at("id").as_string()));
    EXPECT_EQ(again, ids);
}

TEST_F(NotesImportIntegrationTest, GnomeNotesBodiesKeepTheirLinesWithoutTheTitle) {
    const auto all = notes({"bijiben:"}, 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].at("title"), "Idea uno");
    // The file's body is "Idea uno" followed by two <div>s: the title line goes, and each <div>
    // becomes a line of its own.
    EXPECT_EQ(all[0].at("body"), "Primera línea\nSegunda línea");
}

TEST_F(NotesImportIntegrationTest, NotesOfAStoreWithAnUnreadableFileSayHowManyAndWhere) {
    // Both folders belong to the same store, and the broken file must still be counted once, not
    // once for each folder asked for.
    auto v = ask([](NotesImport& n) { n.notes({"gnote:Trabajo", "gnote:"}, 0); }, runner);
    ASSERT_TRUE(v.contains("notes")) << bj::serialize(v);
    EXPECT_EQ(v.at("notes").as_array().size(), 3u);
    EXPECT_EQ(v.at("notesUnreadable"),
              (bj::array{bj::object{{"place", "~/.local/share/gnote"}, {"count", 1}}}));
    // Stores that read whole add nothing.
    v = ask([](NotesImport& n) { n.notes({"bijiben:"}, 0); }, runner);
    EXPECT_FALSE(v.contains("notesUnreadable")) << bj::serialize(v);
}

TEST_F(NotesImportIntegrationTest, NotesSinceAMomentInFolderOrderUnknownFoldersSkipped) {
    // "--help" checks that an id shaped like an option is treated as just another unknown folder,
    // and "memo:nada" names a list that does not exist. Neither may stop the folders after them
    // from being read.
    const auto all = notes({"gnote:Trabajo", "--help", "memo:nada", "memo:" + *ideas_}, 0);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].at("title"), "Compra");
    EXPECT_EQ(all[0].at("body"), "Pan y leche");  // without the title line, without markup
    EXPECT_EQ(all[0].at("folderId"), "gnote:Trabajo");
    EXPECT_EQ(all[0].at("folder"), "Trabajo");
    // 09:15:30.5 UTC on 1 March 2024 in milliseconds since the epoch, so both the offset and the
    // half second were kept.
    EXPECT_EQ(all[0].at("updated").to_number<double>(), 1709284530500.0);
    // 30000 characters: 20000 UTF-16 units, the emoji that would be split left out.
    EXPECT_EQ(all[1].at("body").as_string(), std::string(19999, 'a'));
    // The order of folders is fixed by the request, but the order of the two memos within their
    // list is not relied on, hence the set and the lookup by title below.
    std::set<std::string> memoTitles{std::string(all[2].at("title").as_string()),
                                     std::string(all[3].at("title").as_string())};
    EXPECT_EQ(memoTitles, (std::set<std::string>{"Viaje", "Libro"}));
    const auto& trip = all[2].at("title") == "Viaje" ? all[2] : all[3];
    EXPECT_EQ(trip.at("body"), "Ir a Lisboa");

    // The newest note of the folder ("Larga") changed exactly at `since` is included; one
    // millisecond later it is not.
    const double at = all[1].at("updated").to_number<double>() / 1000;
    // "Larga" dates from midnight UTC on 2 March, so `at` is 1709337600 seconds. "Compra", from
    // the day before, is left out in both calls.
    EXPECT_EQ(notes({"gnote:Trabajo"}, at).size(), 1u);
    EXPECT_EQ(notes({"gnote:Trabajo"}, at + 0.001).size(), 0u);
    // Asking for no folders is a valid request with an empty answer, not an error.
    EXPECT_TRUE(notes({}, 0).empty());
    EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(NotesImportIntegrationTest, FailuresOfTheProgramHaveTheirTexts) {
    // The general failure text, expected both when the output cannot be parsed and when the
    // program cannot be started.
    const bj::object failed{
        {"notesError", "No he podido leer Notas. Abre la app Notas y prueba otra vez."}};
    SubprocessScriptRunner echo({"/bin/echo"}, temp);  // prints text that is not JSON
    EXPECT_EQ(ask([](NotesImport& n) { n.noteFolders(); }, echo), failed);
    // The final "sh" fills $0, so arguments added after it would become $1 onwards and leave the
    // script unchanged. The exit status with this text on stderr must give the permission message
    // instead of the general one.
    SubprocessScriptRunner refused({"/bin/sh", "-c", "echo 'error -1743' >&2; exit 1", "sh"}, temp);
    EXPECT_EQ(ask([](NotesImport& n) { n.noteFolders(); }, refused),
              (bj::object{{"notesError",
                           "Sin permiso. Velumo no tiene acceso a tus notas: revisa "
                           "los permisos de la carpeta de notas."}}));
    SubprocessScriptRunner missing({"/nonexistent/velumo-notas"}, temp);
    EXPECT_EQ(ask([](NotesImport& n) { n.notes({"x"}, 0); }, missing), failed);
    EXPECT_TRUE(fs::is_empty(temp));
}

// The page's "Importar notas" flow with the real host, engine and notes program, each test on
// a page without data (what one imports would otherwise be "imported before" in the next).
class NotesImportPage : public NotesImportIntegrationTest {
  protected:
    // Runs before the test body creates its AppPage, so the page starts without stored notes.
    NotesImportPage() { fs::remove_all(dataFolderURL()); }
};

TEST_F(NotesImportPage, ChosenFoldersAreImportedOnceAndMarkedWithTheirSource) {
    // The fixture's runner becomes the platform's notes reader, so clicks in the page end up
    // running the real notes program.
    testing::AppPage ui(executor, [&](Platform& p) { p.notesReader = runner; });
    auto evaluate = [&](const std::string& script) { return ui.evaluate(script); };
    auto text = [&](const char* id) { return ui.text(id); };
    ASSERT_TRUE(ui.waitReady());
    evaluate(
        "document.querySelector('[data-view=notas]').click(), "
        "document.getElementById('notes-import').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] {
        return text("import-folders").find("Trabajo") != std::string::npos;
    })) << text("import-status");
    EXPECT_NE(text("import-folders").find("2 notas"), std::string::npos);
    // Ticks the box directly and presses the import button; used twice, as the second import must
    // behave differently from the first.
    auto importTrabajo = [&] {
        evaluate(
            "document.querySelector('#import-folders input[value=\"gnote:Trabajo\"]')"
            ".checked = true, document.getElementById('import-go').click(), 'ok'");
    };
    importTrabajo();
    ASSERT_TRUE(runUntil([&] { return text("notes").find("Compra") != std::string::npos; }))
        << text("import-status") << " | " << text("toasts");
    EXPECT_NE(text("notes").find("Trabajo"), std::string::npos);  // the source is shown
    // Again: nothing changed since, nothing doubled.
    evaluate("document.getElementById('notes-import').click(), 'ok'");
    // Waits for the "imported before" mark, not for "Trabajo", because the folder name was already
    // shown the first time and could match before the new list arrives.
    ASSERT_TRUE(runUntil(
        [&] { return text("import-folders").find("importada antes") != std::string::npos; }));
    importTrabajo();
    ASSERT_TRUE(runUntil([&] {
        return text("toasts").find("No hay notas nuevas") != std::string::npos;
    })) << text("toasts");
    // Counts the stored notes themselves: "Compra" and "Larga", still two after the second import.
    EXPECT_EQ(evaluate("String(JSON.parse(localStorage.getItem('velumo.notas')).length)"), "2");
}

TEST_F(NotesImportPage, TheFolderListAndTheImportSayHowManyNotesCouldNotBeRead) {
    testing::AppPage ui(executor, [&](Platform& p) { p.notesReader = runner; });
    ASSERT_TRUE(ui.waitReady());
    ui.evaluate(
        "document.querySelector('[data-view=notas]').click(), "
        "document.getElementById('notes-import').click(), 'ok'");
    // The same sentence must follow both the prompt above the folder list and the toast after the
    // import.
    const std::string said = "No se ha podido leer 1 nota de ~/.local/share/gnote.";
    ASSERT_TRUE(runUntil([&] {
        return ui.text("import-folders").find("Trabajo") != std::string::npos;
    })) << ui.text("import-status");
    EXPECT_EQ(ui.text("import-status"), "Elige las carpetas que quieres traer. " + said);
    ui.evaluate(
        "document.querySelector('#import-folders input[value=\"gnote:Trabajo\"]')"
        ".checked = true, document.getElementById('import-go').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] { return ui.text("toasts").find("Importadas") != std::string::npos; }))
        << ui.text("toasts");
    EXPECT_NE(ui.text("toasts").find("Importadas: 2 nuevas, 0 actualizadas. " + said),
              std::string::npos)
        << ui.text("toasts");
}

TEST_F(NotesImportPage, MemosOfTwoListsWithOneUidBothArriveAndOneImportedBeforeIsNotDoubled) {
    testing::AppPage ui(executor, [&](Platform& p) { p.notesReader = runner; });
    ASSERT_TRUE(ui.waitReady());
    // Imported before the list was part of a memo's id: the note has the UID alone as its source.
    ui.evaluate(std::string("localStorage.setItem('velumo.notas', JSON.stringify([{id: 'antes', "
                            "titulo: 'Compra', cuerpo: '', fecha: '2024-03-01', fuente: 'memo:") +
                kSharedUid + "', origen: 'Casa'}])), 'ok'");
    ui.evaluate(
        "document.querySelector('[data-view=notas]').click(), "
        "document.getElementById('notes-import').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] {
        return ui.text("import-folders").find("Oficina") != std::string::npos;
    })) << ui.text("import-status");
    ui.evaluate("document.querySelector('#import-folders input[value=\"memo:" + *home_ +
                "\"]').checked = true, document.querySelector('#import-folders "
                "input[value=\"memo:" +
                *office_ +
                "\"]').checked = true, document.getElementById('import-go').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] { return ui.text("toasts").find("Importadas") != std::string::npos; }))
        << ui.text("toasts");
    // "Compra semanal" takes over the seeded note through its former id and counts as updated.
    // "Compra de material" has the same former id but must arrive as new, together with "Plantas".
    EXPECT_NE(ui.text("toasts").find("Importadas: 2 nuevas, 1 actualizadas"), std::string::npos)
        << ui.text("toasts");
    // Three memos, three notes; the one imported before now has its memo's new id.
    const auto stored = json::parse(ui.evaluate("localStorage.getItem('velumo.notas')"));
    ASSERT_TRUE(stored && stored->is_array());
    std::set<std::string> titles;
    for (const auto& n : stored->as_array()) titles.insert(std::string(n.at("titulo").as_string()));
    EXPECT_EQ(titles, (std::set<std::string>{"Compra semanal", "Plantas", "Compra de material"}));
    const auto& list = stored->as_array();
    // The page's own id "antes" survives the update, while title and source are replaced. The
    // source now includes the list, so a later import can match it without the former id.
    const auto before = std::find_if(list.begin(), list.end(),
                                     [](const bj::value& n) { return n.at("id") == "antes"; });
    ASSERT_NE(before, list.end());
    EXPECT_EQ(before->at("titulo"), "Compra semanal");
    EXPECT_EQ(before->at("fuente").as_string(),
              "memo:" + *home_ + ":20240301T101530Z-7%3Alista@velumo");
}

}  // namespace
}  // namespace velumo
