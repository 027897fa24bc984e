/*
 * Runs video compression and text extraction with a real file library on a fake platform, and
 * checks the toasts, the busy counts in the pushed lists and the files left on disk. The test
 * plays the exporter: it writes the output file and then calls the recorded done callback, upon
 * which the compressor compares sizes, puts a smaller result in place and sends the source to the
 * trash. Text jobs run on the fake executor, which pushes() drives until idle. Both kinds of job
 * report to the same library, whose lists carry the busy count and whose index keeps the text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "files/FilesLibrary.h"
#include "files/TextExtractor.h"
#include "files/VideoCompressor.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pushes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

class FileJobsTest : public ::testing::Test {
  protected:
    fs::path folder() const { return home.dataFolder() / "Archivos"; }
    // The content is filler; for videos the size matters, since a result larger than its source is
    // thrown away.
    fs::path write(const std::string& name, size_t bytes = 10) {
        fs::create_directories(folder());
        std::ofstream(folder() / name) << std::string(bytes, 'v');
        return folder() / name;
    }
    // Every push so far, in order, and forgets them.
    std::vector<bj::object> pushes() {
        fake.executor.runUntilIdle();
        return testing::takePushes(page.scripts);
    }
    // Lists and toasts arrive mixed in one stream; this picks out the toasts and keeps their
    // order.
    static std::vector<std::string> toasts(const std::vector<bj::object>& pushes) {
        std::vector<std::string> out;
        for (const auto& p : pushes)
            if (p.contains("toast")) out.emplace_back(p.at("toast").as_string());
        return out;
    }
    static int64_t busy(const bj::object& list) { return list.at("filesBusy").as_int64(); }

    testing::TempHome home;
    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    FilesLibrary files{{.executor = fake.executor,
                        .settings = fake.settings,
                        .dialogs = fake.dialogs,
                        .workspace = fake.workspace,
                        .media = fake.media,
                        .textExtraction = fake.textExtraction,
                        .push = channel}};
    // Both are built from files, so they must be declared after it.
    VideoCompressor compressor{{fake.media, fake.workspace, channel, files}};
    TextExtractor extractor{{fake.executor, fake.textExtraction, files}};
};

TEST_F(FileJobsTest, ASmallerExportReplacesTheSourceWhichGoesToTheTrash) {
    const auto source = write("ruta.mov", 1000);
    compressor.compressVideo(source);
    ASSERT_EQ(fake.media.exports.size(), 1u);
    const auto& job = fake.media.exports[0];
    EXPECT_EQ(job.preset, VideoPreset::fullHD1080);
    EXPECT_EQ(job.output.parent_path(), folder());
    // The export goes to a hidden name in the same folder, the source's stem plus a version 4 UUID
    // in capitals. The dot keeps an unfinished video out of the file list, and the UUID keeps
    // exports of files with the same stem apart.
    EXPECT_TRUE(std::regex_match(
        job.output.filename().string(),
        std::regex(
            R"(\.ruta-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.mp4)")))
        << job.output;
    auto started = pushes();
    // The start pushes a toast and then a list, which already counts the job.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(toasts(started), std::vector<std::string>{"Comprimiendo ruta.mov…"});
    EXPECT_EQ(busy(started[1]), 1);

    // 400 bytes against the source's 1000, so the result is worth keeping.
    std::ofstream(job.output) << std::string(400, 'c');  // the export's smaller result
    fs::path output = job.output;
    job.done(true);
    auto ended = pushes();
    EXPECT_EQ(toasts(ended), std::vector<std::string>{"Vídeo comprimido a 1080p"});
    EXPECT_EQ(busy(ended.back()), 0);
    EXPECT_EQ(fake.workspace.trashed, std::vector<fs::path>{source});
    EXPECT_EQ(readFile(folder() / "ruta.mp4"), std::string(400, 'c'));
    // The result was moved to its final name, so nothing is left under the hidden one.
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(FileJobsTest, TargetNamesCountUpAndAnMp4SourceIsReplaced) {
    write("clip.mp4", 5);  // another file, not the source
    const auto source = write("clip.mov", 1000);
    // 1080p is not on offer here, so the compressor has to settle for 720p, and the closing toast
    // must name the size really used.
    fake.media.presets = {VideoPreset::hd720};
    compressor.compressVideo(source);
    auto& job = fake.media.exports.at(0);
    EXPECT_EQ(job.preset, VideoPreset::hd720);
    std::ofstream(job.output) << "small";
    job.done(true);
    // clip.mp4 belongs to another video and must not be overwritten, so the result takes the next
    // free name.
    EXPECT_TRUE(fs::exists(folder() / "clip 2.mp4"));
    EXPECT_EQ(toasts(pushes()).back(), "Vídeo comprimido a 720p");

    // Here the source itself holds the target name, which must not count as taken by another file.
    const auto mp4 = write("viaje.mp4", 1000);
    compressor.compressVideo(mp4);
    auto& again = fake.media.exports.at(1);
    std::ofstream(again.output) << "small";
    again.done(true);
    EXPECT_EQ(readFile(folder() / "viaje.mp4"),
              "small");  // the trashed source's name is free again
    EXPECT_FALSE(fs::exists(folder() / "viaje 2.mp4"));
}

TEST_F(FileJobsTest, TheResultIsInPlaceBeforeTheSourceGoesAndARefusedTrashIsSaid) {
    const auto source = write("viaje.mov", 1000);
    fake.workspace.trashFails = true;
    compressor.compressVideo(source);
    // Discards the toast and list of the start, so that the check below sees just what the end
    // pushes.
    pushes();
    const auto& job = fake.media.exports.at(0);
    std::ofstream(job.output) << std::string(400, 'c');
    job.done(true);
    EXPECT_EQ(toasts(pushes()), std::vector<std::string>{
                                    "Vídeo comprimido a 1080p. El original sigue en la carpeta."});
    // The source is still there and so is the result: a refused trash costs space but loses
    // neither file.
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(fs::file_size(folder() / "viaje.mp4"), 400u);
}

TEST_F(FileJobsTest, ALargerResultKeepsTheSourceAndSaysNothingMore) {
    const auto source = write("grande.mov", 100);
    compressor.compressVideo(source);
    auto& job = fake.media.exports.at(0);
    // 200 bytes against 100: the export worked but gained nothing.
    std::ofstream(job.output) << std::string(200, 'x');
    pushes();
    job.done(true);
    const auto ended = pushes();
    EXPECT_TRUE(toasts(ended).empty());
    EXPECT_EQ(ended.size(), 1u);  // the list
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_TRUE(fake.workspace.trashed.empty());
}

TEST_F(FileJobsTest, AFailedExportKeepsTheSource) {
    const auto source = write("roto.mov", 100);
    // With no preset on offer the compressor still tries 720p instead of giving up.
    fake.media.presets = {};
    compressor.compressVideo(source);
    auto& job = fake.media.exports.at(0);
    EXPECT_EQ(job.preset, VideoPreset::hd720);
    // A failed export can leave part of a file behind, which has to be removed as well.
    std::ofstream(job.output) << "a bit";
    pushes();
    job.done(false);
    const auto ended = pushes();
    EXPECT_EQ(toasts(ended), std::vector<std::string>{"No he podido comprimir roto.mov"});
    EXPECT_EQ(busy(ended.back()), 0);
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(fs::exists(job.output));
}

TEST_F(FileJobsTest, TextGoesToTheIndexAndEachJobEndsWithAList) {
    fake.textExtraction.texts = {{"doc.pdf", "\n  Hola, mundo.\n\n"},
                                 {"foto.JPG", " Línea uno\nLínea dos "}};
    const auto pdf = write("doc.pdf");
    const auto photo = write("foto.JPG");
    const auto txt = write("notas.txt");
    extractor.extractText(txt);
    EXPECT_EQ(fake.executor.pending(), 0u);  // not a kind that is read
    extractor.extractText(pdf);
    extractor.extractText(photo);
    fake.executor.runUntilIdle();
    const auto lists = pushes();
    // Starting these jobs pushes no list, ending one does: the first list counts the photo still
    // to be read, the second counts nothing.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(busy(lists[0]), 1);
    EXPECT_EQ(busy(lists[1]), 0);
    const auto& index = files.textIndex();
    EXPECT_EQ(index.at("doc.pdf"), "Hola, mundo.");             // PDF text is trimmed
    EXPECT_EQ(index.at("foto.JPG"), " Línea uno\nLínea dos ");  // recognised lines are not
    EXPECT_FALSE(index.contains("notas.txt"));
}

// A file saved from the page shows busy in the very list that first shows it.
TEST_F(FileJobsTest, TheListThatShowsANewFileShowsItsJob) {
    fake.textExtraction.texts = {{"recibo.pdf", "Total 12 €"}};
    files.fileSave({{"name", "recibo.pdf"}, {"b64", "JVBERi0x"}});
    const auto lists = pushes();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(busy(lists[0]), 1);
    const auto& first = lists[0].at("files").as_array();
    ASSERT_EQ(first.size(), 1u);
    // The key is there while the file is being worked on; the list that follows the job leaves it
    // out.
    EXPECT_EQ(first[0].at("job"), "texto");
    EXPECT_EQ(busy(lists[1]), 0);
    EXPECT_FALSE(lists[1].at("files").as_array()[0].as_object().contains("job"));
}

TEST_F(FileJobsTest, TurningOcrOnScansWhatHasNoEntryYet) {
    for (int i = 0; i < 10; ++i) write("img" + std::to_string(i) + ".png");
    write("escaneado.pdf");
    write("leeme.txt");
    // An empty entry differs from a missing one: it marks the file as read, so the scan passes
    // over it.
    files.setIndexedText("escaneado.pdf", "");  // processed before, no text
    files.filesPrefs({{"ocr", true}});
    // The list pushed at once already counts the ten jobs.
    fake.executor.runUntilIdle();
    auto all = pushes();
    ASSERT_FALSE(all.empty());
    // Twelve files, ten jobs: the scanned PDF has its entry and the .txt is not a kind that is
    // read.
    EXPECT_EQ(busy(all.front()), 10);
    EXPECT_EQ(all.size(), 11u);  // then one list per finished job
    EXPECT_EQ(busy(all.back()), 0);
    // The ten images gave no text but got entries all the same, plus the one set by hand; without
    // them the next scan would read them again.
    EXPECT_EQ(files.textIndex().size(), 11u);
    // Everything has an entry now: a new scan starts nothing.
    files.filesPrefs({{"ocr", true}});
    EXPECT_EQ(busy(pushes().front()), 0);
}

TEST_F(FileJobsTest, AnExportThatEndsAfterTheCompressorIsGoneLeavesTheSourceAsItWas) {
    const auto source = write("ruta.mov", 1000);
    // Held by pointer, so that it can be destroyed while its export is still running.
    auto gone = std::make_unique<VideoCompressor>(
        VideoCompressor::Deps{fake.media, fake.workspace, channel, files});
    gone->compressVideo(source);
    pushes();
    auto& job = fake.media.exports.at(0);
    std::ofstream(job.output) << std::string(400, 'c');
    gone.reset();
    // The callback outlives the compressor and must not touch it. The 400-byte result would have
    // won, yet the source stays, since nobody is left to finish the exchange, and the hidden
    // output is cleared away.
    job.done(true);
    EXPECT_TRUE(pushes().empty());
    EXPECT_TRUE(fake.workspace.trashed.empty());
    EXPECT_EQ(fs::file_size(source), 1000u);
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_FALSE(fs::exists(folder() / "ruta.mp4"));
}

// The library goes while the first of its text jobs reads: that job's result is dropped and the
// one that had not begun never runs.
TEST_F(FileJobsTest, TextJobsOfALibraryThatIsGoneComeBackToNothing) {
    const auto pdf = write("doc.pdf");
    const auto photo = write("foto.png");
    fake.textExtraction.texts = {{"doc.pdf", "Hola"}, {"foto.png", "Adiós"}};
    // A library apart from the fixture's own, so that the test can end it.
    auto library =
        std::make_unique<FilesLibrary>(FilesLibrary::Deps{.executor = fake.executor,
                                                          .settings = fake.settings,
                                                          .dialogs = fake.dialogs,
                                                          .workspace = fake.workspace,
                                                          .media = fake.media,
                                                          .textExtraction = fake.textExtraction,
                                                          .push = channel});
    library->processNewFiles({pdf, photo});
    // The hook runs in the middle of a read, so the library goes away while one of its own jobs is
    // at work.
    fake.textExtraction.whileReading = [&] { library.reset(); };
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(fake.textExtraction.reads, 1);
    EXPECT_EQ(fake.executor.pending(), 0u);
    // The text that was read is not saved either, so no index file appears.
    EXPECT_FALSE(fs::exists(folder() / TextIndex::kFileName));
}

}  // namespace
}  // namespace velumo
