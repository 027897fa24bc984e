// The engines of the file jobs for real, on fixtures the tests make: PDF text with poppler, OCR
// with Tesseract, and video export with ffmpeg.

#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "core/AtomicFile.h"
#include "core/Base64.h"
#include "core/Json.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/media/FfmpegMediaExport.h"
#include "platform/linux/ocr/OcrTextExtraction.h"
#include "tests/integration/AppPage.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;

// Each test gets its own fixture object, so the folder is made before the test body and deleted
// with its contents afterwards. The helpers write their fixtures into that folder and return the
// path, which a test then hands to the text or media engine. Files can share a name across tests,
// but within one test a repeated name overwrites.
class FileJobsIntegrationTest : public ::testing::Test {
  protected:
    FileJobsIntegrationTest() { fs::create_directories(dir); }
    ~FileJobsIntegrationTest() override { fs::remove_all(dir); }

    // Draws `text` (lines separated by \n) with Pango, large and black on white.
    static void drawText(cairo_t* cr, const std::string& text, int size) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font =
            pango_font_description_from_string(("DejaVu Sans " + std::to_string(size)).c_str());
        pango_layout_set_font_description(layout, font);
        // The length -1 tells Pango to read up to the terminating nul; each \n in the text starts
        // a new line of the layout.
        pango_layout_set_text(layout, text.c_str(), -1);
        cairo_move_to(cr, 40, 40);
        pango_cairo_show_layout(cr, layout);
        // The layout keeps its own copy of the description, so this one is the caller's to free.
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    fs::path png(const std::string& name, const std::string& text) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1400, 400);
        cairo_t* cr = cairo_create(surface);
        // A new RGB24 surface starts as zeros, which is black, so without this white fill the
        // black text would be invisible.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        drawText(cr, text, 36);
        cairo_destroy(cr);
        const auto path = dir / name;
        cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
        return path;
    }
    // The image of `png` as an 8-bit grey BMP with RLE8 compression (which Leptonica refuses).
    fs::path rleBmp(const std::string& name, const std::string& text) {
        // Goes through the PNG helper, so "rle" leaves both rle.png and rle.bmp in the folder.
        cairo_surface_t* surface =
            cairo_image_surface_create_from_png(png(name + ".png", text).c_str());
        const int w = cairo_image_surface_get_width(surface),
                  h = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* px = cairo_image_surface_get_data(surface);
        std::string rle;
        for (int y = h - 1; y >= 0; --y) {  // bottom-up
            int x = 0;
            while (x < w) {
                // RGB24 takes four bytes a pixel, the last one unused. The three colours are
                // averaged, so their order in memory does not matter, and white gives 765 / 3 =
                // 255.
                const auto grey = [&](int at) {
                    const unsigned char* p = px + y * stride + at * 4;
                    return static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
                };
                const unsigned char v = grey(x);
                // A run is written as a count byte and a value byte. The count stays within 1 to
                // 255, since one byte holds no more and 0 introduces an escape. The bounds check
                // comes before grey() so that nothing past the row is read. A blank row of 1400
                // pixels becomes five runs of 255 and one of 125, 12 bytes in all.
                int run = 1;
                while (x + run < w && run < 255 && grey(x + run) == v) ++run;
                rle += char(run);
                rle += char(v);
                x += run;
            }
            // The explicit length is needed because a string built from the bare literal would end
            // at its first nul and be empty.
            rle += std::string("\0\0", 2);  // end of line
        }
        rle += std::string("\0\1", 2);  // end of bitmap
        cairo_surface_destroy(surface);
        // Appends the low `bytes` bytes of v, least significant first, as BMP headers require:
        // 1078 (0x436) in four bytes becomes 36 04 00 00.
        auto le = [](std::string& s, uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
        };
        // Where the pixel data starts: file header, info header and 256 palette entries of four
        // bytes, 14 + 40 + 1024 = 1078.
        const uint32_t offset = 14 + 40 + 256 * 4;
        std::string out = "BM";
        le(out, offset + uint32_t(rle.size()), 4);
        le(out, 0, 4);
        le(out, offset, 4);
        le(out, 40, 4);
        le(out, uint32_t(w), 4);
        // A positive height means the rows are stored bottom-up, which must agree with the loop
        // that wrote them.
        le(out, uint32_t(h), 4);
        le(out, 1, 2);
        le(out, 8, 2);
        le(out, 1, 4);  // BI_RLE8
        le(out, uint32_t(rle.size()), 4);
        le(out, 2835, 4);
        le(out, 2835, 4);
        le(out, 256, 4);
        le(out, 0, 4);
        // Entry i is the grey with all three colours equal to i, so a pixel's index is its
        // brightness and the runs can hold grey values directly. Entry 128 is 0x808080.
        for (int i = 0; i < 256; ++i) le(out, uint32_t(i | i << 8 | i << 16), 4);
        out += rle;
        const auto path = dir / (name + ".bmp");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << out;
        return path;
    }
    // A one-page A4 PDF; with `scanned` the text is only a picture, with no text layer.
    fs::path pdf(const std::string& name, const std::string& text, bool scanned) {
        const auto path = dir / name;
        cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
        cairo_t* cr = cairo_create(surface);
        if (scanned) {
            cairo_surface_t* image =
                cairo_image_surface_create_from_png(png("scan.png", text).c_str());
            // Brings the 1400 by 400 picture to 560 by 160 points, inside the 595 point page
            // width. It must come before the source is set, because cairo fixes a source's
            // position and scale at that moment.
            cairo_scale(cr, 0.4, 0.4);
            cairo_set_source_surface(cr, image, 0, 0);
            cairo_paint(cr);
            cairo_surface_destroy(image);
        } else {
            drawText(cr, text, 14);
        }
        cairo_destroy(cr);
        // The context holds a reference to the surface too. The PDF is finished when the last one
        // goes, so both are released before the path is returned.
        cairo_surface_destroy(surface);
        return path;
    }
    fs::path video(const std::string& name, const char* size, const char* seconds = "1") {
        const auto path = dir / name;
        // The generated picture and tone have no end of their own, so -t sets the length. Lossless
        // H.264 (-qp 0) and uncompressed sound make the source large, which the size comparison in
        // the export test relies on.
        const std::string cmd =
            std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=") + size +
            ":rate=25 -f lavfi -i sine=frequency=440 -t " + seconds +
            " -c:v libx264 -preset ultrafast -qp 0 -c:a pcm_s16le '" + path.string() + "'";
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns a path.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return path;
    }
    // Gives the first video stream's stored size as "width,height", such as "1280,720", or an
    // empty string when ffprobe prints nothing or cannot be started.
    static std::string probe(const fs::path& file) {
        const std::string cmd =
            "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
            file.string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[64] = {};
        if (p) {
            if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
            pclose(p);
        }
        std::string s = buf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    // The top-level boxes of an MPEG-4 file, in order.
    static std::vector<std::string> boxes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> out;
        for (;;) {
            unsigned char header[8];
            if (!in.read(reinterpret_cast<char*>(header), 8)) break;
            // A box starts with a big-endian 32-bit size, which counts the header itself, and a
            // four-letter type. The bytes 00 00 00 20 mean 32, so 24 more are skipped to reach the
            // next box.
            uint64_t size =
                (uint64_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
            out.emplace_back(reinterpret_cast<char*>(header + 4), 4);
            // Size 1 means that the real size follows as 64 bits. The header is then 16 bytes
            // long, all of them already read and so taken off the skip.
            if (size == 1) {
                unsigned char big[8];
                in.read(reinterpret_cast<char*>(big), 8);
                size = 0;
                for (unsigned char b : big) size = (size << 8) | b;
                in.seekg(std::streamoff(size - 16), std::ios::cur);
            } else if (size >= 8) {
                in.seekg(std::streamoff(size - 8), std::ios::cur);
            } else {
                // Size 0 means the box runs to the end of the file, and 2 to 7 cannot even cover
                // the header. Either way the walk ends, with this box's type already in the list.
                break;
            }
        }
        return out;
    }

    // Initialised before the constructor body that creates the folder. The process id keeps test
    // programs running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("velumo-jobs-" + std::to_string(getpid()));
    OcrTextExtraction text;
    FfmpegMediaExport media;
};

TEST_F(FileJobsIntegrationTest, AnRleCompressedBmpIsRead) {
    const auto bmp = rleBmp("rle", "Cafetería de la esquina");
    EXPECT_EQ(text.imageText(bmp), "Cafetería de la esquina");
}

TEST_F(FileJobsIntegrationTest, PdfTextComesFromTheTextLayer) {
    const auto file = pdf("factura.pdf", "Factura número 42\nTotal: 15,50 €", false);
    const auto t = text.pdfText(file);
    EXPECT_NE(t.find("Factura número 42"), std::string::npos) << t;
    EXPECT_NE(t.find("15,50 €"), std::string::npos) << t;
    EXPECT_EQ(t.find('\f'), std::string::npos) << t;  // page ends are line breaks
    // Blank characters and page ends are accepted here, as is an empty string: find_first_not_of
    // gives npos for all of them.
    EXPECT_EQ(
        text.pdfText(pdf("escaneado.pdf", "Solo una imagen", true)).find_first_not_of(" \n\f"),
        std::string::npos);
    EXPECT_EQ(text.pdfText(dir / "no-existe.pdf"), "");
}

TEST_F(FileJobsIntegrationTest, OcrReadsASpanishSentenceLineByLine) {
    const auto file = png("cartel.png", "El señor Muñoz llegó mañana\nCafetería de la esquina");
    const auto t = text.imageText(file);
    // Full equality also checks the line order and that no line break trails the text.
    EXPECT_EQ(t, "El señor Muñoz llegó mañana\nCafetería de la esquina") << t;
}

TEST_F(FileJobsIntegrationTest, AnUndecodableImageHasNoText) {
    std::ofstream(dir / "roto.png") << "esto no es una imagen";
    std::ofstream(dir / "roto.heic") << "tampoco";
    EXPECT_EQ(text.imageText(dir / "roto.png"), "");
    EXPECT_EQ(text.imageText(dir / "roto.heic"), "");
}

TEST_F(FileJobsIntegrationTest, TheExportIsAFastStartMpeg4WithinTheChosenSize) {
    const auto big = video("grande.mov", "1920x1080");
    // An empty optional means no answer yet, which an empty list could not express. The callback
    // writes to this local, so the test waits for it before reading.
    std::optional<std::vector<VideoPreset>> presets;
    media.compatiblePresets(big, [&](auto p) { presets = p; });
    ASSERT_TRUE(runUntil([&] { return presets.has_value(); }));
    EXPECT_EQ(*presets, (std::vector<VideoPreset>{VideoPreset::fullHD1080, VideoPreset::hd720}));

    std::optional<bool> done;
    media.exportVideo(big, dir / ".grande-X.mp4", VideoPreset::hd720, [&](bool ok) { done = ok; });
    ASSERT_TRUE(runUntil([&] { return done.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(*done);
    EXPECT_EQ(probe(dir / ".grande-X.mp4"), "1280,720");
    const auto order = boxes(dir / ".grande-X.mp4");
    const auto moov = std::find(order.begin(), order.end(), "moov");
    const auto mdat = std::find(order.begin(), order.end(), "mdat");
    ASSERT_NE(moov, order.end());
    // Needed for the order check below: with no mdat its iterator would be end(), and moov would
    // still compare as earlier.
    ASSERT_NE(mdat, order.end());
    // With the index (moov) ahead of the media data (mdat), a player can start before it has the
    // whole file.
    EXPECT_LT(moov, mdat);
    EXPECT_LT(fs::file_size(dir / ".grande-X.mp4"), fs::file_size(big));
}

TEST_F(FileJobsIntegrationTest, ASmallVideoIsNotEnlargedAndOddSizesStayEven) {
    const auto small = video("pequeño.mov", "641x361");
    std::optional<std::vector<VideoPreset>> presets;
    media.compatiblePresets(small, [&](auto p) { presets = p; });
    ASSERT_TRUE(runUntil([&] { return presets.has_value(); }));
    // The 720p preset is offered even though the clip is smaller than that.
    EXPECT_EQ(*presets, std::vector<VideoPreset>{VideoPreset::hd720});
    std::optional<bool> done;
    // Asks for a preset larger than the source and not among those offered, so the preset has to
    // act as an upper limit. The odd 641x361 then drops to 640x360.
    media.exportVideo(small, dir / "out.mp4", VideoPreset::fullHD1080, [&](bool ok) { done = ok; });
    ASSERT_TRUE(runUntil([&] { return done.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(*done);
    EXPECT_EQ(probe(dir / "out.mp4"), "640,360");
}

TEST_F(FileJobsIntegrationTest, APortraitClipFitsItsDisplayedOrientation) {
    // As phones record: stored landscape with a 90-degree rotation.
    const auto stored = video("vertical-raw.mov", "1920x1080");
    const auto clip = dir / "vertical.mov";
    // Copying the streams leaves the stored frames at 1920x1080; nothing is encoded again.
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + stored.string() +
                            "' -c copy -metadata:s:v:0 rotate=90 '" + clip.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::optional<bool> done;
    media.exportVideo(clip, dir / "vertical.mp4", VideoPreset::fullHD1080,
                      [&](bool ok) { done = ok; });
    ASSERT_TRUE(runUntil([&] { return done.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(*done);
    // The clip is shown 1080 wide and 1920 high, so it already fits Full HD turned upright. Fitted
    // into a landscape 1920x1080 frame it would shrink to about 608x1080.
    EXPECT_EQ(probe(dir / "vertical.mp4"), "1080,1920");
}

TEST_F(FileJobsIntegrationTest, SomethingThatIsNotAVideoFailsToExport) {
    std::ofstream(dir / "falso.mov") << "no es un vídeo";
    std::optional<std::vector<VideoPreset>> presets;
    media.compatiblePresets(dir / "falso.mov", [&](auto p) { presets = p; });
    ASSERT_TRUE(runUntil([&] { return presets.has_value(); }));
    // An answer did arrive, and it is an empty list.
    EXPECT_TRUE(presets->empty());
    std::optional<bool> done;
    media.exportVideo(dir / "falso.mov", dir / "x.mp4", VideoPreset::hd720,
                      [&](bool ok) { done = ok; });
    ASSERT_TRUE(runUntil([&] { return done.has_value(); }));
    EXPECT_FALSE(*done);
}

// The Archivos section over recognised text: the row shows its job while it runs, and a search
// without accents finds the words with them, marked.
TEST_F(FileJobsIntegrationTest, TheFilesPageFindsRecognisedWordsWithoutTheirAccents) {
    // The executor and the engine are declared before the page so that they are destroyed after
    // it.
    GlibExecutor executor;
    OcrTextExtraction ocr;
    testing::AppPage ui(executor, [&](Platform& p) { p.textExtraction = ocr; });
    ASSERT_TRUE(ui.waitReady());
    // The observer is in place before the file is saved, because the job's text may come and go
    // between two polls. The flag stays true once it has been seen.
    ui.evaluate(
        "document.querySelector('[data-view=archivos]').click();"
        "window.sawJob = false; new MutationObserver(() => { if "
        "(document.getElementById('files').textContent.includes('Extrayendo texto…')) "
        "window.sawJob = true; }).observe(document.getElementById('files'), {subtree: true, "
        "childList: true, characterData: true}); 'ok'");
    const auto image = readFile(png("cartel.png", "La señora Muñoz vive en la Peña"));
    ASSERT_TRUE(image);
    ui.app().files().fileSave({{"name", "cartel.png"}, {"b64", base64::encode(*image)}});
    // The word is not in the file name, so its appearance in the list shows that the recognised
    // text has arrived.
    ASSERT_TRUE(runUntil([&] { return ui.text("files").find("Muñoz") != std::string::npos; },
                         std::chrono::seconds(60)))
        << ui.text("files");
    EXPECT_EQ(ui.evaluate("String(window.sawJob)"), "true");
    EXPECT_NE(ui.text("files").find(" KB · "), std::string::npos) << ui.text("files");

    // Setting a field's value from script fires no event, so the input event is sent by hand. The
    // result is the marked words joined by | and then the number of rows, without the placeholder
    // row. The query is pasted into a quoted script string, so it must hold no quote or backslash.
    const auto search = [&](const std::string& q) {
        return ui.evaluate(
            "(() => { const s = document.getElementById('files-search'); s.value = '" + q +
            "'; s.dispatchEvent(new Event('input')); return Array.from(document.querySelectorAll("
            "'#files mark')).map((m) => m.textContent).join('|') + ' / ' + "
            "document.querySelectorAll('#files li:not(.empty)').length; })()");
    };
    EXPECT_EQ(search("senora munoz"), "señora|Muñoz / 1");
    EXPECT_EQ(search("PENA"), "Peña / 1");
    // This word is in the file name and not in the picture, so names are searched as well.
    EXPECT_EQ(search("cartel"), "cartel / 1");
    // No marks and no rows leave nothing before the slash and a count of 0.
    EXPECT_EQ(search("lisboa"), " / 0");
}

}  // namespace
}  // namespace velumo
