/*
 * Drives the file library on a fake platform and a temporary home: the names it accepts and gives,
 * the lists it pushes to the page, the text index it writes with a delay, and the files it copies,
 * saves, opens and trashes. Page messages go in as JSON objects, and replies come back as scripts
 * on the fake page, which lists() reads after running the executor until idle. Compression and
 * text jobs are replaced by callbacks that note their names, so the tests check which jobs start,
 * not what they do. Delayed work comes due when a test advances the executor.
 */
#include "files/FilesLibrary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "core/AtomicFile.h"
#include "core/Base64.h"
#include "core/Graphemes.h"
#include "core/Json.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pushes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;
namespace fs = std::filesystem;

class FilesLibraryTest : public ::testing::Test {
  protected:
    fs::path folder() const { return home.dataFolder() / "Archivos"; }
    void write(const fs::path& p, std::string_view bytes = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << bytes;
    }
    // The lists pushed so far.
    std::vector<bj::object> lists() {
        fake.executor.runUntilIdle();
        std::vector<bj::object> out;
        // The scripts are read, not taken, so each call returns the lists since the start of the
        // test and lists().size() keeps growing. Pushes without "files", such as toasts, are
        // passed over.
        for (const auto& s : page.scripts) {
            if (auto v = testing::pushed(s); v.contains("files")) out.push_back(std::move(v));
        }
        return out;
    }
    bj::object lastList() {
        auto all = lists();
        return all.empty() ? bj::object{} : all.back();
    }
    // Returns a copy, empty when nothing was pushed. Whoever keeps a reference into it has to
    // store the array in a variable first, or the reference outlives the temporary.
    bj::array listed() {
        auto list = lastList();
        return list.contains("files") ? list["files"].as_array() : bj::array{};
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& f : listed()) out.emplace_back(f.at("name").as_string());
        // A directory is read in no fixed order, so the names are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    }
    bj::object msg(const char* json) { return json::parse(json)->as_object(); }

    testing::TempHome home;
    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    std::vector<std::string> jobs;
    // These and the recorded jobs are members so that a test can build a second library on the
    // same platform and end it while its work is queued.
    FilesLibrary::Deps deps{.executor = fake.executor,
                            .settings = fake.settings,
                            .dialogs = fake.dialogs,
                            .workspace = fake.workspace,
                            .media = fake.media,
                            .textExtraction = fake.textExtraction,
                            .push = channel};
    // The jobs are recorded, not run.
    FilesLibrary::Jobs recorded{
        .compressVideo =
            [this](const fs::path& p) { jobs.push_back("compress " + p.filename().string()); },
        .extractText =
            [this](const fs::path& p) { jobs.push_back("text " + p.filename().string()); },
        .scanFolderForText = [this] { jobs.push_back("scan"); }};
    FilesLibrary files{deps, recorded};
};

TEST_F(FilesLibraryTest, AFreshListCreatesTheDefaultFolder) {
    files.pushFilesList();
    const auto list = lastList();
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(list.at("files"), bj::array{});
    EXPECT_EQ(list.at("filesDir"), bj::string(folder().string()));
    EXPECT_EQ(list.at("filesCustom"), false);
    EXPECT_EQ(list.at("filesBusy"), 0);
    // Exactly the four keys checked above; with no work to show and no error there is nothing
    // more.
    EXPECT_EQ(list.size(), 4u);
    // The images folder sits beside the files folder, not inside it.
    EXPECT_EQ(files.imagesFolderURL(), home.dataFolder() / "Inspiración");
}

TEST_F(FilesLibraryTest, NameRules) {
    // Names are refused, not repaired: a separator, a NUL, an empty or missing name and the two
    // dot names give no path. "..oculto" passes, because ".." is special just as a whole name.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"informe.pdf", true},
        {"../datos.json", false},
        {"a/b", false},
        {".", false},
        {"..", false},
        {"", false},
        {std::nullopt, false},
        {"..oculto", true},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [name, ok] : cases) {
        const auto url = files.fileURLForName(name);
        EXPECT_EQ(url.has_value(), ok) << name.value_or("(none)");
        if (url) {
            EXPECT_EQ(url->parent_path(), folder());
        }
    }
}

TEST_F(FilesLibraryTest, UniqueNamesCountUpFromTwo) {
    write(folder() / "foto.jpg");
    write(folder() / "foto 2.jpg");
    // foto.jpg and "foto 2.jpg" are taken, so the count goes on to 3, placed before the extension;
    // LEEME has none and gets its number at the end.
    EXPECT_EQ(files.uniqueFileURL("foto.jpg"), folder() / "foto 3.jpg");
    write(folder() / "LEEME");
    EXPECT_EQ(files.uniqueFileURL("LEEME"), folder() / "LEEME 2");
    // A folder takes a name just as a file does, and what follows its dot is treated as an
    // extension.
    fs::create_directories(folder() / "carpeta.d");
    EXPECT_EQ(files.uniqueFileURL("carpeta.d"), folder() / "carpeta 2.d");
    EXPECT_EQ(files.uniqueFileURL("nuevo.txt"), folder() / "nuevo.txt");
}

TEST_F(FilesLibraryTest, TheListSkipsHiddenEntriesFoldersAndTheIndex) {
    write(folder() / "a.txt", "hola");
    write(folder() / ".oculto");
    write(folder() / "sub/dentro.txt");
    // An entry with empty text, to show that the list then leaves the key out.
    files.setIndexedText("a.txt", "");
    files.pushFilesList();
    EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
    // The copy needs a name of its own, because entry refers into it.
    const auto entries = listed();
    const auto& entry = entries[0].as_object();
    EXPECT_EQ(entry.at("size"), 4);
    EXPECT_FALSE(entry.contains("text"));  // an empty entry means processed, no text
    const double mod = entry.at("mod").as_double();
    const double now = std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_NEAR(mod, now, 60 * 1000);               // written just now, in milliseconds since 1970
    EXPECT_NE(mod, std::floor(mod / 1000) * 1000);  // the fraction of the second is kept
}

// Links are listed as what they lead to: a link to a file with that file's size, a link to a
// folder not at all; a link that leads nowhere with size 0.
TEST_F(FilesLibraryTest, LinksAreListedAsWhatTheyLeadTo) {
    write(folder() / "real.txt", "cinco");
    fs::create_directories(folder() / "carpeta");
    fs::create_symlink(folder() / "real.txt", folder() / "enlace.txt");
    fs::create_symlink(folder() / "carpeta", folder() / "enlace-carpeta");
    fs::create_symlink(folder() / "no-existe", folder() / "roto");
    files.pushFilesList();
    auto all = names();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"enlace.txt", "real.txt", "roto"}));
    for (const auto& e : listed()) {
        const auto& entry = e.as_object();
        // "cinco" is five bytes: the link shows its target's size, not the length of the path it
        // stores.
        EXPECT_EQ(entry.at("size"), entry.at("name") == "roto" ? 0 : 5) << entry.at("name");
    }
}

TEST_F(FilesLibraryTest, ListedTextIsCutTo20000UserPerceivedCharacters) {
    write(folder() / "largo.pdf");
    std::string text;
    // Two clusters a round, of eight bytes and one. The limit of 20000 falls after 10000 rounds,
    // 90000 bytes in, so a cut by bytes or code points would not match.
    for (int i = 0; i < 15000; ++i)
        text +=
            "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
            "a";  // 30000 clusters
    files.setIndexedText("largo.pdf", text);
    files.pushFilesList();
    const auto cut = std::string(listed()[0].at("text").as_string());
    EXPECT_EQ(graphemes::count(cut), 20000u);
    EXPECT_TRUE(text.starts_with(cut));
}

TEST_F(FilesLibraryTest, AMalformedIndexIsEmptyAndReplacedAtTheNextWrite) {
    write(folder() / "a.txt");
    write(folder() / "b.txt");
    // In turn an array instead of an object, an object with one value that is no string, broken
    // JSON and an empty file. In the second, a.txt's entry is sound by itself, yet one bad value
    // discards the whole index.
    for (const char* bad : {"[\"a.txt\"]", R"({"a.txt":"texto","b.txt":3})", "{nope", ""}) {
        SCOPED_TRACE(bad);
        // atomicWrite gives back an error, so false means that the file was written.
        ASSERT_FALSE(atomicWrite(folder() / ".velumo-texto.json", bad));
        files.pushFilesList();
        const auto entries = listed();
        for (const auto& f : entries) EXPECT_FALSE(f.as_object().contains("text"));
    }
    files.setIndexedText("b.txt", "nuevo");
    // The write waits for this delay; without the advance the file on disk would still be the bad
    // one.
    fake.executor.advance(TextIndex::kWriteDelay);
    EXPECT_EQ(readFile(folder() / ".velumo-texto.json"), R"({"b.txt":"nuevo"})");
    // A change made outside the program is seen at the next list.
    ASSERT_FALSE(atomicWrite(folder() / ".velumo-texto.json", R"({"a.txt":"de fuera"})"));
    files.pushFilesList();
    int withText = 0;
    const auto entries = listed();
    for (const auto& f : entries)
        if (f.as_object().contains("text")) {
            ++withText;
            EXPECT_EQ(f.at("text"), "de fuera");
        }
    // The file from outside replaces what was in memory: "nuevo" for b.txt is gone and a.txt has
    // the one text left.
    EXPECT_EQ(withText, 1);
}

TEST_F(FilesLibraryTest, IndexEntriesShowAtOnceAndAreWrittenTogether) {
    write(folder() / "a.png");
    const auto index = folder() / ".velumo-texto.json";
    int writes = 0;
    ino_t lastInode = 0;
    // Fifty rounds of 20 ms make one second, with two entries set in each: a new name, and a.png
    // over again.
    for (int i = 0; i < 50; ++i) {
        files.setIndexedText("f" + std::to_string(i) + ".png", "texto " + std::to_string(i));
        files.setIndexedText("a.png", "hola " + std::to_string(i));
        // Listing looks at the index file again, as the test above shows, but that must not throw
        // away entries still waiting to be written.
        files.pushFilesList();
        // Listed before it is written.
        EXPECT_EQ(listed()[0].at("text"), bj::string("hola " + std::to_string(i)));
        fake.executor.advance(std::chrono::milliseconds(20));
        struct stat st {};
        // The file may not exist in the first rounds, so a failed stat just means no write yet.
        if (::stat(index.c_str(), &st) == 0 && st.st_ino != lastInode) {
            lastInode = st.st_ino;  // every write replaces the file
            ++writes;
        }
    }
    // 100 results over one second: the file was written twice, not a hundred times.
    EXPECT_LE(writes, 2);
    // The last entries may still be waiting; one more full delay brings them to disk.
    fake.executor.advance(TextIndex::kWriteDelay);
    const auto parsed = json::parse(*readFile(index));
    ASSERT_TRUE(parsed);
    // f0 to f49 and a.png, which keeps its last value: entries set during the wait are merged, not
    // lost.
    EXPECT_EQ(parsed->as_object().size(), 51u);
    EXPECT_EQ(parsed->as_object().at("a.png"), "hola 49");
}

TEST_F(FilesLibraryTest, PendingIndexEntriesAreWrittenWhenTheLibraryEnds) {
    write(folder() / "x.pdf");
    {
        FilesLibrary other(deps, recorded);
        // The executor is not advanced before the block ends, so the write cannot come from the
        // delay and has to come from the library's end.
        other.setIndexedText("x.pdf", "al salir");
    }
    EXPECT_EQ(readFile(folder() / ".velumo-texto.json"), R"({"x.pdf":"al salir"})");
}

TEST_F(FilesLibraryTest, PickAndResetTheFolder) {
    const auto custom = home.path() / "Nube/Velumo";
    fake.dialogs.folder = custom;
    files.filesPick();
    EXPECT_EQ(fake.dialogs.messages.back(),
              "Elige dónde guarda Velumo tus archivos (por ejemplo, una carpeta que se sincroniza "
              "con tu nube)");
    EXPECT_EQ(fake.dialogs.labels.back(), "Usar esta carpeta");
    EXPECT_EQ(lastList().at("filesDir"), bj::string(custom.string()));
    EXPECT_EQ(lastList().at("filesCustom"), true);
    // The images folder follows the custom one: it is beside Nube/Velumo, so inside Nube.
    EXPECT_EQ(files.imagesFolderURL(), home.path() / "Nube/Inspiración");
    write(custom / "mío.txt");
    files.filesReset();
    EXPECT_EQ(lastList().at("filesDir"), bj::string(folder().string()));
    EXPECT_EQ(lastList().at("filesCustom"), false);
    // Going back to the default folder neither moves nor deletes what the custom one holds.
    EXPECT_TRUE(fs::exists(custom / "mío.txt"));

    // lists() keeps counting from the start, so a cancelled dialog shows as an unchanged number.
    const auto before = lists().size();
    fake.dialogs.folder.reset();
    files.filesPick();  // cancelled: nothing
    EXPECT_EQ(lists().size(), before);
}

TEST_F(FilesLibraryTest, RevealDoesNotCreateTheFolder) {
    // Listing creates the default folder, but revealing creates nothing: it hands the stored path
    // on as it is.
    fake.settings.set("filesDir", (home.path() / "ya-no-existe").string());
    files.filesReveal();
    EXPECT_FALSE(fs::exists(home.path() / "ya-no-existe"));
    EXPECT_EQ(fake.workspace.openedFiles, std::vector<fs::path>{home.path() / "ya-no-existe"});
}

TEST_F(FilesLibraryTest, PrefsStoreBooleansOnlyAndAlwaysList) {
    files.filesPrefs(msg(R"({"compress":"no"})"));
    // "no" is a string, not a boolean, so nothing is stored, yet the page still gets its list.
    EXPECT_FALSE(fake.settings.value("filesCompress"));
    EXPECT_EQ(lists().size(), 1u);
    files.filesPrefs(msg(R"({"compress":false,"ocr":false})"));
    EXPECT_EQ(fake.settings.boolean("filesCompress"), false);
    EXPECT_EQ(fake.settings.boolean("filesOCR"), false);
    // Turning text reading off starts nothing; a scan belongs to turning it on.
    EXPECT_TRUE(jobs.empty());
    files.filesPrefs(msg(R"({"ocr":true})"));
    EXPECT_EQ(jobs, std::vector<std::string>{"scan"});
    // One list for each of the three calls, whether or not it stored something.
    EXPECT_EQ(lists().size(), 3u);
}

TEST_F(FilesLibraryTest, NewFilesStartTheJobsTheSettingsAskFor) {
    auto sized = [&](const char* name, uintmax_t size) {
        write(folder() / name, "");
        // Resizing sets the length without writing the bytes, so where the file system keeps
        // sparse files these big ones take hardly any space.
        fs::resize_file(folder() / name, size);
        return folder() / name;
    };
    // The limit is more than 100000000 bytes: one byte above it is compressed, the exact size is
    // not. The extension counts in capitals too, and a large .mp3 is no video.
    const auto big = sized("clip.MOV", 100000001);
    const auto exact = sized("clip2.mov", 100000000);
    const auto bigMp3 = sized("voz.mp3", 200000000);
    const auto bigM4v = sized("peli.m4v", 100000001);
    // The missing file has no size to compare, so it is not compressed, but it still gets a text
    // job. Every path does, whatever its kind; sorting out the kinds is left to the job.
    files.processNewFiles({big, exact, bigMp3, bigM4v, folder() / "no-existe.mp4"});
    EXPECT_EQ(jobs, (std::vector<std::string>{"compress clip.MOV", "text clip.MOV",
                                              "text clip2.mov", "text voz.mp3", "compress peli.m4v",
                                              "text peli.m4v", "text no-existe.mp4"}));
    jobs.clear();
    fake.settings.set("filesCompress", false);
    fake.settings.set("filesOCR", false);
    files.processNewFiles({big});
    EXPECT_TRUE(jobs.empty());
    fake.settings.set("filesCompress", std::string("sí"));  // not a boolean: absent, so on
    files.processNewFiles({big});
    // Text reading is still off from above, so compression is the one job.
    EXPECT_EQ(jobs, std::vector<std::string>{"compress clip.MOV"});
}

TEST_F(FilesLibraryTest, AddCopiesWhatItCanAndPushesOneList) {
    write(home.path() / "fuera/uno.txt", "1");
    write(home.path() / "fuera/tres.txt", "3");
    write(folder() / "uno.txt", "ya estaba");
    // dos.txt does not exist: it is skipped and the files after it are still copied.
    fake.dialogs.files = {(home.path() / "fuera/uno.txt").string(),
                          (home.path() / "fuera/dos.txt").string(),
                          (home.path() / "fuera/tres.txt").string()};
    files.filesAdd();
    EXPECT_EQ(fake.dialogs.labels.back(), "Añadir a Velumo");
    EXPECT_TRUE(fake.dialogs.lastMultiple);
    // One list for the whole batch, pushed once the copies are done.
    EXPECT_EQ(lists().size(), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"tres.txt", "uno 2.txt", "uno.txt"}));
    EXPECT_EQ(readFile(folder() / "uno 2.txt"), "1");
    EXPECT_TRUE(fs::exists(home.path() / "fuera/uno.txt"));  // copied, not moved
    // The jobs get the names of the copies, not of the originals, in the order they were picked.
    EXPECT_EQ(jobs, (std::vector<std::string>{"text uno 2.txt", "text tres.txt"}));
    // No files at all is how the fake dialog says that it was cancelled.
    fake.dialogs.files.clear();
    files.filesAdd();  // cancelled
    EXPECT_EQ(lists().size(), 1u);
}

TEST_F(FilesLibraryTest, ACopyOfALibraryThatIsGoneNeverRuns) {
    write(home.path() / "fuera/uno.txt", "1");
    fake.dialogs.files = {(home.path() / "fuera/uno.txt").string()};
    auto gone = std::make_unique<FilesLibrary>(deps, recorded);
    gone->filesAdd();
    // The copy is queued but has not begun. The lists() below runs the queue, and the copy must
    // then notice that its library is gone.
    gone.reset();
    EXPECT_TRUE(lists().empty());
    EXPECT_FALSE(fs::exists(folder() / "uno.txt"));
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(fake.executor.pending(), 0u);
}

TEST_F(FilesLibraryTest, DroppedFilesAreCopiedInOrderUnderTheNamesFileSaveGives) {
    write(folder() / "informe.pdf", "viejo");
    const fs::path out = home.path() / "fuera";
    write(out / "informe.pdf", "nuevo");
    write(out / ".oculto", "se lista");
    write(out / "carpeta/dentro.txt");
    // The missing file and the folder are skipped without stopping the rest, and the same file
    // dropped twice is copied twice.
    files.addDropped({out / "informe.pdf", out / "no existe.txt", out / ".oculto", out / "carpeta",
                      out / "informe.pdf"});
    // Busy at once, while the copies run on their queue.
    ASSERT_EQ(lists().size(), 2u);
    // One for the whole batch, not one for each path.
    EXPECT_EQ(lists().front().at("filesBusy"), 1);
    EXPECT_EQ(lastList().at("filesBusy"), 0);
    // Sorted by bytes, a space comes before a dot, so the numbered names precede informe.pdf. The
    // hidden file's dot became an underscore, or the list would leave the copy out.
    EXPECT_EQ(names(), (std::vector<std::string>{"_oculto", "informe 2.pdf", "informe 3.pdf",
                                                 "informe.pdf"}));
    EXPECT_EQ(readFile(folder() / "informe.pdf"), "viejo");
    EXPECT_EQ(readFile(folder() / "informe 2.pdf"), "nuevo");
    EXPECT_EQ(readFile(folder() / "_oculto"), "se lista");
    EXPECT_TRUE(fs::exists(out / "informe.pdf"));  // copied, not moved
    EXPECT_EQ(jobs, (std::vector<std::string>{"text informe 2.pdf", "text _oculto",
                                              "text informe 3.pdf"}));
}

TEST_F(FilesLibraryTest, CopiesOfDroppedFilesStopWhenTheLibraryGoes) {
    const fs::path out = home.path() / "fuera";
    write(out / "tarde.txt");
    {
        FilesLibrary gone{deps, recorded};
        gone.addDropped({out / "tarde.txt"});
    }
    // The copy was still queued when the library ended; running the queue now must write nothing.
    fake.executor.runUntilIdle();
    EXPECT_FALSE(fs::exists(folder() / "tarde.txt"));
    EXPECT_TRUE(jobs.empty());
}

TEST_F(FilesLibraryTest, SaveWritesDecodedBytesUnderAFreeName) {
    files.fileSave({{"name", "2024/marzo.txt"}, {"b64", base64::encode("hola")}});
    // The slash becomes a dash, so the name stays a single component instead of leading into a
    // folder.
    EXPECT_EQ(readFile(folder() / "2024-marzo.txt"), "hola");
    files.fileSave({{"name", "2024/marzo.txt"}, {"b64", base64::encode("otra")}});
    EXPECT_EQ(readFile(folder() / "2024-marzo 2.txt"), "otra");
    EXPECT_EQ(lists().size(), 2u);
    EXPECT_EQ(jobs, (std::vector<std::string>{"text 2024-marzo.txt", "text 2024-marzo 2.txt"}));
    // A line break, missing padding, a space and characters outside the alphabet: each is dropped
    // with no file and no list, and so is the message without a name.
    for (const char* b64 : {"aG9s\nYQ==", "aG9sYQ", "aG9s YQ==", "***"})
        files.fileSave({{"name", "x.txt"}, {"b64", b64}});
    files.fileSave(msg(R"({"b64":"aG9sYQ=="})"));
    EXPECT_EQ(lists().size(), 2u);
    EXPECT_FALSE(fs::exists(folder() / "x.txt"));
}

TEST_F(FilesLibraryTest, RefusedNamesNeverReachOutsideTheFolder) {
    write(home.dataFolder() / "datos.json", "{}");
    // Saving repairs a bad name, but these three refuse it: a repaired name could point at a
    // different file from the one asked for.
    for (const char* name : {"../datos.json", "a/b", ".", ".."}) {
        files.fileOpen({{"name", name}});
        files.fileReveal({{"name", name}});
        files.fileTrash({{"name", name}});
    }
    EXPECT_TRUE(fake.workspace.openedFiles.empty());
    EXPECT_TRUE(fake.workspace.revealed.empty());
    EXPECT_TRUE(fake.workspace.trashed.empty());
    EXPECT_EQ(lists().size(), 4u);  // fileTrash still lists
    EXPECT_TRUE(fs::exists(home.dataFolder() / "datos.json"));
}

TEST_F(FilesLibraryTest, SavedNamesAreListedAndFitTheFileSystem) {
    std::string longName;
    for (int i = 0; i < 84; ++i) longName += "ñ✓";  // 5 bytes a pair: 420 bytes
    const struct {
        std::string name, listed;
    } cases[] = {
        {"../escape.txt", "__-escape.txt"},
        {".oculto", "_oculto"},
        {"normal.txt", "normal.txt"},
    };
    for (const auto& c : cases) files.fileSave({{"name", c.name}, {"b64", base64::encode("x")}});
    // Saved twice, since the second needs a number as well: the cut must leave room for it and for
    // the extension within 255 bytes.
    for (int i = 0; i < 2; ++i)
        files.fileSave({{"name", longName + ".txt"}, {"b64", base64::encode("largo")}});
    const auto all = names();
    for (const auto& c : cases) EXPECT_TRUE(std::count(all.begin(), all.end(), c.listed)) << c.name;
    std::vector<std::string> longOnes;
    for (const auto& n : all)
        if (n.starts_with("ñ")) longOnes.push_back(n);
    // Two names, so the cut did not make the second save overwrite the first.
    ASSERT_EQ(longOnes.size(), 2u);
    for (const auto& n : longOnes) {
        EXPECT_LE(n.size(), 255u);
        EXPECT_TRUE(json::isValidUtf8(n)) << n;  // cut between characters
        EXPECT_TRUE(n.ends_with(".txt"));
    }
}

TEST_F(FilesLibraryTest, AnEntryGoesWithItsFileAndNeverPassesToANewOne) {
    files.fileSave({{"name", "nota.png"}, {"b64", base64::encode("uno")}});
    files.setIndexedText("nota.png", "texto viejo");
    // The entry has to go here: the next save takes the same free name and would otherwise show
    // the old file's text.
    files.fileTrash({{"name", "nota.png"}});
    files.fileSave({{"name", "nota.png"}, {"b64", base64::encode("dos")}});
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_FALSE(listed()[0].as_object().contains("text"));
    EXPECT_EQ(jobs.back(), "text nota.png");  // the new file is read anew
    // A save that cannot be written leaves nothing behind.
    files.setIndexedText("otra.png", "de antes");
    // A plain file in the folder's place makes the next save fail.
    fs::remove_all(folder());
    std::ofstream(folder()) << "no es una carpeta";
    jobs.clear();
    files.fileSave({{"name", "otra.png"}, {"b64", base64::encode("tres")}});
    // With nothing written there is nothing to read, so no job may start.
    EXPECT_TRUE(jobs.empty());
}

TEST_F(FilesLibraryTest, OpenPreviewsOnlyForQlAndBringsThePreviewForward) {
    write(folder() / "a.pdf");
    // The mode is compared exactly: "QL" in capitals opens the file like any other mode.
    files.fileOpen(msg(R"({"name":"a.pdf","mode":"QL"})"));
    EXPECT_EQ(fake.workspace.openedFiles, std::vector<fs::path>{folder() / "a.pdf"});
    files.fileOpen(msg(R"({"name":"a.pdf","mode":"ql"})"));
    EXPECT_EQ(fake.workspace.previewed, std::vector<fs::path>{folder() / "a.pdf"});
    // The preview is brought forward 400 ms after it is asked for, so at 399 ms nothing may have
    // happened.
    fake.executor.advance(399ms);
    EXPECT_TRUE(fake.workspace.activated.empty());
    fake.executor.advance(1ms);
    EXPECT_EQ(fake.workspace.activated, std::vector<int>{4242});
    fake.workspace.previewer = false;  // no previewer: the default application
    files.fileOpen(msg(R"({"name":"a.pdf","mode":"ql"})"));
    // The "QL" call and this one; the preview in between did not open the file.
    EXPECT_EQ(fake.workspace.openedFiles.size(), 2u);
}

TEST_F(FilesLibraryTest, TrashAndReveal) {
    write(folder() / "a.pdf");
    files.fileReveal(msg(R"({"name":"a.pdf"})"));
    EXPECT_EQ(fake.workspace.revealed, std::vector<fs::path>{folder() / "a.pdf"});
    files.fileTrash(msg(R"({"name":"a.pdf"})"));
    EXPECT_EQ(fake.workspace.trashed, std::vector<fs::path>{folder() / "a.pdf"});
    // This reads the list that trashing pushed, in which the file no longer appears.
    EXPECT_TRUE(names().empty());
}

TEST_F(FilesLibraryTest, SaveAsProposesTheLastPathComponent) {
    const auto target = home.path() / "acta.md";
    fake.dialogs.saveTo = target;
    files.save(msg(R"({"filename":"notas/acta.md","data":"# Acta\nñ"})"));
    // Without a file name the proposal is velumo.txt, and missing data counts as empty text.
    files.save(msg(R"({})"));
    EXPECT_EQ(fake.dialogs.proposed, (std::vector<std::string>{"acta.md", "velumo.txt"}));
    EXPECT_EQ(readFile(target), "");  // the second save wrote no data
    // The parent folder does not exist, and saving does not create it, so the write fails and the
    // dialog names the chosen file.
    fake.dialogs.saveTo = home.path() / "no/existe/x.txt";
    files.save(msg(R"({"data":"x"})"));
    ASSERT_EQ(fake.dialogs.errors.size(), 1u);
    EXPECT_TRUE(fake.dialogs.errors[0].starts_with("No se ha podido guardar «x.txt»."))
        << fake.dialogs.errors[0];
    // This call also runs the executor, so it must come before the scripts are read below.
    EXPECT_TRUE(lists().empty());  // no list is pushed
    // A save that worked says so; one that failed said it in its dialog only.
    std::vector<bj::object> toasts;
    for (const auto& script : page.scripts) toasts.push_back(testing::pushed(script));
    // Both toasts name the file that was chosen; the second save had proposed velumo.txt.
    EXPECT_EQ(toasts, (std::vector<bj::object>{{{"toast", "Guardado en «acta.md»"}},
                                               {{"toast", "Guardado en «acta.md»"}}}));
}

TEST_F(FilesLibraryTest, AFileNoProgramOpensSaysSo) {
    write(files.filesFolderURL() / "plano.dwg", "x");
    fake.workspace.noProgram = true;
    files.fileOpen(msg(R"({"name":"plano.dwg"})"));
    fake.executor.runUntilIdle();
    // The error is the one push: opening a file sends no list, whether it works or not.
    ASSERT_EQ(page.scripts.size(), 1u);
    EXPECT_EQ(
        testing::pushed(page.scripts[0]),
        (bj::object{{"error", "No hay ningún programa en este equipo que abra «plano.dwg»."}}));
}

}  // namespace
}  // namespace velumo
