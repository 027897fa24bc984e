// The note files' reader on small GNOME Notes files (bijiben/ beside this file), copied into a
// temporary home: their XHTML as lines, the title line left out, unreadable files counted.

#include "notesource/NoteFiles.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TempHome.h"

namespace velumo::notes {
namespace {

namespace fs = std::filesystem;

class NoteFilesTest : public ::testing::Test {
  protected:
    NoteFilesTest() {
        fs::create_directories(folder.parent_path());
        fs::copy(fs::path(VELUMO_SOURCE_DIR) / "tests/unit/notesource/bijiben", folder);
    }
    std::vector<Note> notesOf(const std::string& folderId) {
        std::string name;
        return files.notes(folderId, name);
    }
    static const Note* byId(const std::vector<Note>& notes, const std::string& id) {
        for (const auto& n : notes)
            if (n.id == id) return &n;
        return nullptr;
    }

    testing::TempHome home;
    const fs::path folder = home.path() / ".local/share/bijiben";
    NoteFiles files{"bijiben", folder, "Notas de GNOME"};
};

TEST_F(NoteFilesTest, GnomeNotesBodiesAreTheirLinesWithoutTheTitleLine) {
    struct Case {
        const char* file;
        const char* title;
        const char* body;
    };
    const Case cases[] = {
        // div, p and br each start a line; an empty div holding a br is an empty line; a br that
        // ends a block adds none.
        {"bloques", "Idea uno",
         "Primera línea\nSegunda línea\ntercera, tras un br\n\nTras una línea vacía\n"
         "Un br al final del bloque\nno añade línea"},
        // List items, nested ones indented, ordered ones numbered.
        {"listas", "Compras", "- Pan\n- Leche\n  - entera\n1. Primero\n2. Segundo\nFin"},
        // Entities read; spaces collapse as the editor shows them, its no-break spaces stay.
        {"entidades", "Símbolos", "a & b <c> © €\nespacios de más\nsin romper, dos  espacios"},
        // Nested blocks written with indentation: one line each, the first (the title) left out.
        {"anidada", "Viaje", "Lisboa\nOporto\nNegrita y cursiva"},
        // A title that is not the first line (the note was renamed) leaves the text whole.
        {"renombrada", "Otro título", "Primera\nSegunda"},
        // A note in Tomboy's markup, as GNOME Notes keeps the ones it took over.
        {"tomboy", "Vieja", "Texto de Tomboy\nsegunda línea"},
    };
    auto all = notesOf("bijiben:Trabajo");
    const auto loose = notesOf("bijiben:");
    all.insert(all.end(), loose.begin(), loose.end());
    EXPECT_EQ(all.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Note* n = byId(all, std::string("bijiben:") + c.file);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->title, c.title);
        EXPECT_EQ(n->body, c.body);
        EXPECT_TRUE(n->formerId.empty());
    }
}

TEST_F(NoteFilesTest, FilesThatAreNotNotesAreCountedWithTheirFolder) {
    // rota.note (not well-formed), vacia.note (not XML), otra.note (another root element).
    const auto folders = files.folders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].count + folders[1].count, 6u);
    EXPECT_EQ(files.unreadable().count, 3u);
    EXPECT_EQ(files.unreadable().place, "~/.local/share/bijiben");
    // Reading the notes of one folder counts them again, once.
    EXPECT_EQ(notesOf("bijiben:Trabajo").size(), 2u);
    EXPECT_EQ(files.unreadable().count, 3u);

    for (const char* name : {"rota.note", "vacia.note", "otra.note"}) fs::remove(folder / name);
    files.folders();
    EXPECT_EQ(files.unreadable().count, 0u);

    // Outside the home folder the place is the whole path.
    const fs::path elsewhere = fs::temp_directory_path() / "velumo-notas-fuera";
    NoteFiles outside{"gnote", elsewhere, "Gnote"};
    EXPECT_EQ(outside.unreadable().place, elsewhere.string());
}

}  // namespace
}  // namespace velumo::notes
