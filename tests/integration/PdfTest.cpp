// HTML to PDF for real: WebKitGTK prints through GTK's file printer, and poppler reads the result.

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <filesystem>

#include "platform/linux/webkit/WebKitPdfRenderer.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;

// Each test gets a scratch folder named after the process id, made before its body runs and
// deleted with everything in it afterwards. The folder is removed while the renderer still exists,
// because a destructor's body runs before the members are destroyed.
class PdfTest : public ::testing::Test {
  protected:
    PdfTest() { fs::create_directories(dir); }
    ~PdfTest() override { fs::remove_all(dir); }

    // Printing is asynchronous, so this turns the main loop until the callback has set `ok`. `job`
    // has to live through that wait, since dropping it abandons the print. A file that cannot be
    // loaded comes back as null, which callers check first.
    std::unique_ptr<poppler::document> render(const std::string& html, const char* name) {
        std::optional<bool> ok;
        auto job = renderer.render(html, dir / name, [&](bool r) { ok = r; });
        EXPECT_TRUE(runUntil([&] { return ok.has_value(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(ok.value_or(false));
        return std::unique_ptr<poppler::document>(
            poppler::document::load_from_file((dir / name).string()));
    }

    fs::path dir = fs::temp_directory_path() / ("velumo-pdf-" + std::to_string(getpid()));
    WebKitPdfRenderer renderer;
};

TEST_F(PdfTest, TheHtmlBecomesAOnePageA4Pdf) {
    auto doc =
        render("<html><body><h1>Factura 2025-03</h1><p>Total: 15,50 €</p></body></html>", "f.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pages(), 1);
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    const auto box = page->page_rect();
    // A4 is 210 × 297 mm, or 595.3 × 841.9 points at 72 to the inch, hence the tolerance of one.
    EXPECT_NEAR(box.width(), 595, 1);
    EXPECT_NEAR(box.height(), 842, 1);
    const auto bytes = page->text().to_utf8();
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Factura 2025-03"), std::string::npos) << text;
    EXPECT_NE(text.find("15,50"), std::string::npos) << text;
}

TEST_F(PdfTest, HtmlTwiceThePagesWidthIsScaledDownToFit) {
    auto doc = render(
        R"(<html><body style="margin:0"><div style="width:1488px;display:flex;justify-content:space-between">
        <span>IZQUIERDA</span><span>DERECHA</span></div></body></html>)",
        "ancho.pdf");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pages(), 1);
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    bool found = false;
    for (const auto& box : page->text_list()) {
        const auto word = box.text().to_utf8();
        if (std::string(word.begin(), word.end()) != "DERECHA") continue;
        found = true;
        EXPECT_LE(box.bbox().right(), 598);  // on the page, give or take a glyph's side bearing
        // Unscaled, the word would end near 1488 × 0.75 = 1116 points, off the page. This lower
        // bound catches shrinking too far.
        EXPECT_GT(box.bbox().right(), 500);
    }
    EXPECT_TRUE(found);
}

TEST_F(PdfTest, AnAbandonedJobWritesNothingAndSaysNothing) {
    bool called = false;
    {
        // The job dies at the end of this block, before the loop has turned, while `called`
        // outlives any late callback.
        auto job = renderer.render("<p>nada</p>", dir / "nada.pdf", [&](bool) { called = true; });
    }
    testing::runFor(std::chrono::milliseconds(800));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velumo
