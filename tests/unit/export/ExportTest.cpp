/*
 * Runs the vault reader and writer and the PDF job against a fake platform and a temporary home,
 * then compares the messages pushed to the page, the files on disk and what the dialogs were
 * asked. Calls go in directly, and their replies are read through pushes(), which first runs the
 * fake executor until idle. The vault's path lives in the obsVault setting, so a test either picks
 * a folder in the fake dialog or writes the setting itself. A PDF render ends when the test calls
 * the done callback recorded for it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/AtomicFile.h"
#include "core/Graphemes.h"
#include "core/Json.h"
#include "export/ObsidianVault.h"
#include "export/PdfExport.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pushes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

class ExportTest : public ::testing::Test {
  protected:
    // The executor has to run first, or replies still queued would turn up in a later call. The
    // scripts are taken, not just read, so at(0) is the first push since the call before.
    std::vector<bj::object> pushes() {
        fake.executor.runUntilIdle();
        return testing::takePushes(page.scripts);
    }
    void write(const fs::path& p, const std::string& text = "# nota") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Keyed by id, so two notes with the same id would count as one in the size checks.
    std::map<std::string, bj::object> notesById(const bj::object& obs) {
        std::map<std::string, bj::object> out;
        for (const auto& n : obs.at("notes").as_array())
            out[std::string(n.at("id").as_string())] = n.as_object();
        return out;
    }

    // Members are built in this order: root reads home, and vault is given channel, so neither may
    // move above what it needs.
    testing::TempHome home;
    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    ObsidianVault vault{{fake.executor, fake.settings, fake.dialogs, channel}};
    fs::path root = home.path() / "Bóveda";
};

TEST(NoteFileName, Rules) {
    const std::pair<std::string, std::string> cases[] = {
        {"Plan: Q3", "Plan  Q3.md"},
        {"???", "Sin título.md"},
        {"   ", "Sin título.md"},
        {"\t\xC2\xA0 Lista \xE3\x80\x80", "Lista.md"},
        {"a/b\\c:d*e?f\"g<h>i|j#k^l[m]n", "a b c d e f g h i j k l m n.md"},
        {"\nlínea\n", "\nlínea\n.md"},  // line breaks are not horizontal white space
        {"..", "__.md"},                // never hidden, never ".."
        {".oculta", "_oculta.md"},
        {"../../fuera", "__ .. fuera.md"},
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ(ObsidianVault::noteFileName(name), file) << name;
    // With one- and two-byte letters in turn, 120 characters take 180 bytes, so here the character
    // limit cuts first; ".md" brings the count to 123.
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += i % 2 ? "ñ" : "a";
    const auto cut = ObsidianVault::noteFileName(longName);
    EXPECT_EQ(graphemes::count(cut), 123u);
    EXPECT_TRUE(longName.starts_with(cut.substr(0, cut.size() - 3)));
    // 120 characters of three bytes each are cut within 255 bytes, between characters.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "漢";
    // 252 bytes hold 84 whole characters, and ".md" makes exactly 255, so the byte limit cuts
    // before the 120-character one.
    const auto fitted = ObsidianVault::noteFileName(wide);
    EXPECT_LE(fitted.size(), 255u);
    EXPECT_EQ(fitted, std::string(wide.substr(0, 252)) + ".md");
}

TEST_F(ExportTest, ATitleWithANulIsRefused) {
    fs::create_directories(root);
    fake.settings.set("obsVault", root.string());
    // The explicit length keeps the NUL in the title; a plain literal would end at "a".
    vault.obsWrite(
        {{"files", bj::array{bj::object{{"name", std::string("a\0b", 3)}, {"text", "x"}}}}});
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{
                  {{"obs", {{"error", "No se ha podido escribir en la carpeta de Obsidian."}}}}}));
    // is_empty throws on a missing path, so this also requires that the export folder exists after
    // the refusal.
    EXPECT_TRUE(fs::is_empty(root / "Velumo"));
}

TEST_F(ExportTest, ReadingReturnsEveryVisibleMarkdownNote) {
    write(root / "Raíz.md", "hola");
    write(root / "Proyectos/2025/Plan.MD", "plan");
    write(root / "Proyectos/imagen.png", "png");
    write(root / ".obsidian/workspace.md", "oculto");
    write(root / "Notas/.oculta.md", "oculto");
    write(root / "Notas/rota.md", "\xE9t\xE9");
    const auto obs = ObsidianVault::readVault(root);
    EXPECT_EQ(obs.at("vault"), "Bóveda");
    EXPECT_EQ(obs.at("path"), bj::string(root.string()));
    const auto notes = notesById(obs);
    // Six files give three notes: the image goes, as do a file in a hidden folder and a hidden
    // file. The extension matches in capitals too.
    ASSERT_EQ(notes.size(), 3u);
    // A note at the top has no subfolder to name, so the vault's own name is used; deeper ones
    // give their path within the vault.
    EXPECT_EQ(notes.at("Raíz.md").at("folder"), "Bóveda");
    EXPECT_EQ(notes.at("Raíz.md").at("title"), "Raíz");
    EXPECT_EQ(notes.at("Raíz.md").at("body"), "hola");
    EXPECT_EQ(notes.at("Proyectos/2025/Plan.MD").at("folder"), "Proyectos/2025");
    EXPECT_EQ(notes.at("Notas/rota.md").at("body"), "");  // not UTF-8
    EXPECT_TRUE(notes.at("Raíz.md").at("updated").is_double());
}

TEST_F(ExportTest, AtMost3000NotesAndBodiesOf30000Characters) {
    for (int i = 0; i < 3500; ++i) write(root / ("n" + std::to_string(i) + ".md"), "x");
    std::string big;
    // One cluster of eight bytes a round, so a limit in bytes or code points would cut far too
    // early.
    for (int i = 0; i < 31000; ++i) big += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    write(root / "a/grande.md", big);
    const auto obs = ObsidianVault::readVault(root);
    EXPECT_EQ(obs.at("notes").as_array().size(), 3000u);
    // Which 3000 of the 3501 files are listed is not fixed, so the big note is read by taking its
    // folder as a vault of its own.
    const auto big2 = ObsidianVault::readVault(root / "a");
    EXPECT_EQ(graphemes::count(std::string(big2.at("notes").as_array()[0].at("body").as_string())),
              30000u);
}

TEST_F(ExportTest, LinksOutOfTheVaultAreNotFollowed) {
    write(home.path() / "fuera/secreto.md", "no");
    write(root / "dentro.md", "sí");
    fs::create_directory_symlink(home.path() / "fuera", root / "enlace");
    fs::create_symlink(home.path() / "fuera/secreto.md", root / "atajo.md");
    fs::create_symlink(root / "dentro.md", root / "alias.md");
    // A link that stays inside the vault is a note under its own name; the linked folder and the
    // linked file outside give nothing.
    const auto notes = notesById(ObsidianVault::readVault(root));
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes.contains("dentro.md"));
    EXPECT_TRUE(notes.contains("alias.md"));
}

TEST_F(ExportTest, AMissingVaultSaysSo) {
    // The message names the last component of the path, not the whole path.
    EXPECT_EQ(ObsidianVault::readVault(home.path() / "Perdida/../Perdida"),
              (bj::object{{"error", "No encuentro la carpeta Perdida. Vuelve a elegirla."}}));
    write(home.path() / "archivo.txt");
    EXPECT_TRUE(ObsidianVault::readVault(home.path() / "archivo.txt").contains("error"));
}

TEST_F(ExportTest, PickWriteReadAndOff) {
    vault.obsRead();
    EXPECT_EQ(pushes().at(0), (bj::object{{"obs", {{"off", true}}}}));
    vault.obsWrite({{"files", bj::array{}}});  // no vault: no reply at all
    EXPECT_TRUE(pushes().empty());

    // An empty choice is how the fake dialog says that the user cancelled.
    fake.dialogs.folder.reset();
    vault.obsPick();
    EXPECT_EQ(pushes().at(0), (bj::object{{"obsCancel", true}}));
    EXPECT_EQ(fake.dialogs.messages.back(), "Elige la carpeta de tu bóveda de Obsidian");
    EXPECT_EQ(fake.dialogs.labels.back(), "Conectar");

    fs::create_directories(root);
    fake.dialogs.folder = root;
    vault.obsPick();
    EXPECT_EQ(fake.settings.string("obsVault"), root.string());
    EXPECT_TRUE(pushes().at(0).at("obs").as_object().contains("notes"));

    // The second name is a number and the third is missing, so both become "Sin título.md":
    // obsWritten says 3 although two files are left.
    vault.obsWrite(
        json::parse(R"({"files":[{"name":"Plan: Q3","text":"# Plan"},{"name":5},{"text":"x"}]})")
            ->as_object());
    const auto after = pushes();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], (bj::object{{"obsWritten", 3}}));
    EXPECT_EQ(readFile(root / "Velumo/Plan  Q3.md"), "# Plan");
    EXPECT_EQ(readFile(root / "Velumo/Sin título.md"), "x");  // the later note with that name wins
    // The second push is a fresh reading of the vault, which already holds the notes just written.
    const auto notes = notesById(after[1].at("obs").as_object());
    EXPECT_EQ(notes.at("Velumo/Plan  Q3.md").at("folder"), "Velumo");

    vault.obsOff();
    EXPECT_EQ(pushes().at(0), (bj::object{{"obs", {{"off", true}}}}));
    EXPECT_FALSE(fake.settings.value("obsVault"));
}

TEST_F(ExportTest, AnExportFolderThatCannotBeMadeIsReported) {
    // A plain file holds the export folder's name, so the folder cannot be created.
    write(root / "Velumo", "un archivo, no una carpeta");
    fake.settings.set("obsVault", root.string());
    vault.obsWrite({{"files", bj::array{bj::object{{"name", "a"}, {"text", "b"}}}}});
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{
                  {{"obs", {{"error", "No se ha podido escribir en la carpeta de Obsidian."}}}}}));
}

TEST_F(ExportTest, AVelumoFolderThatLinksOutOfTheVaultIsRefused) {
    fs::create_directories(root);
    fs::create_directories(home.path() / "fuera");
    fs::create_directory_symlink(home.path() / "fuera", root / "Velumo");
    fake.settings.set("obsVault", root.string());
    vault.obsWrite({{"files", bj::array{bj::object{{"name", "a"}, {"text", "b"}}}}});
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{
                  {{"obs", {{"error", "No se ha podido escribir en la carpeta de Obsidian."}}}}}));
    // The refusal has to come before the write, or the note would land outside through the link.
    EXPECT_TRUE(fs::is_empty(home.path() / "fuera"));
}

TEST_F(ExportTest, PdfAsksWhereThenRendersAndSaysWhenSaved) {
    PdfExport pdf({fake.executor.main(), fake.dialogs, fake.pdf, channel});
    fake.dialogs.saveTo.reset();
    pdf.pdf({{"html", "<p>hola</p>"}});
    EXPECT_TRUE(fake.pdf.renders.empty());  // cancelled: nothing
    EXPECT_EQ(fake.dialogs.proposed.back(), "Factura.pdf");
    EXPECT_EQ(fake.dialogs.filters.back(), "*.pdf");

    fake.dialogs.saveTo = home.path() / "f.pdf";
    pdf.pdf({{"filename", "facturas/2025/marzo.pdf"}, {"html", "<p>uno</p>"}});
    EXPECT_EQ(fake.dialogs.proposed.back(), "marzo.pdf");
    // The first render has not ended yet: starting another must drop it, which leaves one alive
    // while the fake still has both on record.
    pdf.pdf({{"html", "<p>dos</p>"}});  // replaces the first job
    EXPECT_EQ(fake.pdf.alive, 1);
    ASSERT_EQ(fake.pdf.renders.size(), 2u);
    EXPECT_EQ(fake.pdf.renders[1].html, "<p>dos</p>");
    fake.pdf.renders[1].done(true);
    EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"pdfSaved", true}}}));
    EXPECT_EQ(fake.pdf.alive, 0);
    EXPECT_FALSE(pdf.running());

    pdf.pdf({{"html", "<p>tres</p>"}});
    // A failed render pushes nothing, not even an error.
    fake.pdf.renders[2].done(false);
    EXPECT_TRUE(pushes().empty());

    // A name typed without the extension is still a PDF file; one with it stays as it is.
    for (const auto& [chosen, written] :
         {std::pair{"sin-extension", "sin-extension.pdf"}, {"Mayúsculas.PDF", "Mayúsculas.PDF"}}) {
        // The extension is compared without regard to case, so ".PDF" does not get a second one.
        fake.dialogs.saveTo = home.path() / chosen;
        pdf.pdf({{"html", "<p>x</p>"}});
        EXPECT_EQ(fake.pdf.renders.back().file, home.path() / written);
    }
}

}  // namespace
}  // namespace velumo
