/*
 * Pins down how a notes program's run becomes the JSON answer for an op, and how an op becomes
 * that program's arguments. The text tests call functions of NotesImport directly with hand-made
 * ScriptResult values, and one checks the UTF-16 cut in core/Utf8.h. The fixture's test takes the
 * whole path: post hands an op to the dispatcher, NotesImport runs the fake notes reader, and the
 * answers come back as pushes.
 */
#include "notes/NotesImport.h"

#include <gtest/gtest.h>

#include "core/Utf8.h"
#include "tests/support/OpFixture.h"

namespace velumo {
namespace {

namespace bj = boost::json;

// Expected whenever the program's error text holds -1743. The wording is repeated here in full, so
// changing it in the importer fails these tests.
constexpr char kRefused[] =
    "Sin permiso. Velumo no tiene acceso a tus notas: revisa los permisos de la carpeta de notas.";
constexpr char kFailed[] = "No he podido leer Notas. Abre la app Notas y prueba otra vez.";

TEST(NotesImportText, SinceIsTheShortestDecimalWithAFraction) {
    // Whole numbers still get a fraction, so 0 gives "0.0", but a number in exponent form does
    // not: 1e22 gives "1e+22". 0.1 must stay "0.1" and not spell out its inexact binary value.
    const std::pair<double, const char*> cases[] = {{0, "0.0"},
                                                    {1700000000, "1700000000.0"},
                                                    {1700000000.5, "1700000000.5"},
                                                    {0.1, "0.1"},
                                                    {-3, "-3.0"},
                                                    {1e22, "1e+22"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(NotesImport::sinceText(seconds), text);
}

TEST(NotesImportText, OutputIsPassedOnOrTheFailureExplained) {
    // The expected objects stand in their own parentheses because the preprocessor would split the
    // macro's arguments at commas that only braces enclose.
    EXPECT_EQ(NotesImport::answer({.output = R"([{"id":"a"}])"}, "folders"),
              (bj::object{{"folders", bj::array{bj::object{{"id", "a"}}}}}));
    // An empty list is a success: the key is there with an empty array, and no error.
    EXPECT_EQ(NotesImport::answer({.output = "[]"}, "notes"), (bj::object{{"notes", bj::array{}}}));
    // Not JSON, a bare value, no output at all: the generic text unless "-1743" was said.
    for (const ScriptResult& r : {ScriptResult{.output = ""}, ScriptResult{.output = "oops"},
                                  ScriptResult{.output = "42"}, ScriptResult{}})
        EXPECT_EQ(NotesImport::answer(r, "notes"), (bj::object{{"notesError", kFailed}}));
    EXPECT_EQ(NotesImport::answer({.errorText = "velumo-notas: -1743 sin permiso"}, "notes"),
              (bj::object{{"notesError", kRefused}}));
    // The number counts anywhere in the error text, even without the program's prefix.
    EXPECT_EQ(NotesImport::answer({.output = "no", .errorText = "x -1743"}, "folders"),
              (bj::object{{"notesError", kRefused}}));
}

TEST(NotesImportText, NoticesOfUnreadableNotesGoBesideTheOutput) {
    const std::string gnote =
        R"(velumo-notas: ilegibles {"place":"~/.local/share/gnote","count":2})";
    const std::string other = R"(velumo-notas: ilegibles {"place":"/srv/notas","count":1})";
    // One entry for each notice, in the order the lines were printed; both[0] serves again below
    // for a single notice.
    const bj::array both{bj::object{{"place", "~/.local/share/gnote"}, {"count", 2}},
                         bj::object{{"place", "/srv/notas"}, {"count", 1}}};
    // Among the other messages a program may print, in their order.
    EXPECT_EQ(NotesImport::answer({.output = "[]",
                                   .errorText = "(velumo-notas:41): GLib-WARNING **: algo\n" +
                                                gnote + "\n" + other + "\n"},
                                  "folders"),
              (bj::object{{"folders", bj::array{}}, {"notesUnreadable", both}}));
    // The last line needs no newline at its end to be read.
    EXPECT_EQ(NotesImport::answer({.output = "[]", .errorText = gnote}, "notes"),
              (bj::object{{"notes", bj::array{}}, {"notesUnreadable", bj::array{both[0]}}}));
    // Notices that are not whole, count nothing, or are not the program's: nothing added.
    for (const char* text : {R"(velumo-notas: ilegibles {"place":"x")",
                             R"(velumo-notas: ilegibles {"place":1,"count":2})",
                             R"(velumo-notas: ilegibles {"place":"x","count":0})",
                             R"(velumo-notas: ilegibles ["x",1])",
                             R"(  velumo-notas: ilegibles {"place":"x","count":1})"})
        EXPECT_EQ(NotesImport::answer({.output = "[]", .errorText = text}, "notes"),
                  (bj::object{{"notes", bj::array{}}}))
            << text;
    // A run that failed says only that.
    EXPECT_EQ(NotesImport::answer({.errorText = gnote}, "notes"),
              (bj::object{{"notesError", kFailed}}));
}

TEST(NotesImportText, BodiesAreCutInUtf16UnitsWithoutSplittingACharacter) {
    // 😀 is two UTF-16 units: a cut that would fall between them falls before it.
    EXPECT_EQ(utf8::prefixWithinUtf16Units("ab😀c", 3), "ab");
    EXPECT_EQ(utf8::prefixWithinUtf16Units("ab😀c", 4), "ab😀");
    // ñ is two bytes in UTF-8 but one UTF-16 unit, so a limit of 3 keeps four bytes.
    EXPECT_EQ(utf8::prefixWithinUtf16Units("añob", 3), "año");
    EXPECT_EQ(utf8::prefixWithinUtf16Units("", 3), "");
}

class NotesImportTest : public testing::OpFixture {
  protected:
    // The members are built before this body runs, so the ops are registered before a test can
    // post one.
    NotesImportTest() { notes.registerOps(dispatcher); }
    NotesImport notes{{.executor = fake.executor, .runner = fake.notesReader, .push = channel}};
};

TEST_F(NotesImportTest, TheOpsGiveTheProgramItsArguments) {
    fake.notesReader.result = {.output = "[]"};
    post({{"op", "noteFolders"}});
    // Each folder id must arrive as one argument exactly as given, with its leading dash, space
    // and quotes; nothing is quoted as for a shell. The integer since arrives as "1700000000.0".
    post({{"op", "notes"}, {"folders", bj::array{"memo:a", "-x \"y\""}}, {"since", 1700000000}});
    // One element that is not a string drops the whole list, "ok" included, and a since that is
    // not a number counts as 0, so this run equals the one with no fields.
    post({{"op", "notes"}, {"folders", bj::array{"ok", 3}}, {"since", "ayer"}});
    post({{"op", "notes"}});
    EXPECT_EQ(pushes().size(), 4u);
    using Args = std::vector<std::string>;
    EXPECT_EQ(fake.notesReader.runs,
              (std::vector<Args>{{"carpetas"},
                                 {"notas", "1700000000.0", "memo:a", "-x \"y\""},
                                 {"notas", "0.0"},
                                 {"notas", "0.0"}}));
}

}  // namespace
}  // namespace velumo
