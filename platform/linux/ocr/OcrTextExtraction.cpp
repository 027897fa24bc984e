/*
 * Turns PDFs and pictures into plain UTF-8 text. PDFs give up their embedded text page by page;
 * pictures pass through a chain of readers that all end in a Leptonica image, which the calling
 * thread's own Tesseract engine then reads line by line. A file that cannot be opened or decoded
 * yields an empty string, the same answer as a file without text. The engine is loaded at a
 * thread's first picture and reused for its later ones.
 */
#include "platform/linux/ocr/OcrTextExtraction.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>

#include "core/Text.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace velumo {
namespace {

// pixDestroy wants the address of a pointer so that it can null it; the by-value parameter
// provides one.
struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// HEIC through libheif, as 8-bit RGB.
PixPtr readHeic(const std::filesystem::path& file) {
    // Every failure returns null, which sends the caller on to gdk-pixbuf. The owners are declared
    // in the order context, handle, image, so they are released in reverse.
    heif_context* ctx = heif_context_alloc();
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(ctx, &heif_context_free);
    if (heif_context_read_from_file(ctx, file.c_str(), nullptr).code != heif_error_Ok)
        return nullptr;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(ctx, &handle).code != heif_error_Ok) return nullptr;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> ownedHandle(
        handle, &heif_image_handle_release);
    heif_image* image = nullptr;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return nullptr;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> ownedImage(image,
                                                                          &heif_image_release);
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (!data || w <= 0 || h <= 0) return nullptr;
    PixPtr pix(pixCreate(w, h, 32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows may be padded, so `stride` and not w * 3 leads to the next one. With w = 5 and
            // a stride of 16, pixel (2, 1) starts at byte 1 * 16 + 2 * 3 = 22.
            const uint8_t* p = data + y * stride + x * 3;
            pixSetRGBPixel(pix.get(), x, y, p[0], p[1], p[2]);
        }
    return pix;
}

// What Leptonica cannot read (RLE-compressed BMP, among others) through gdk-pixbuf's loaders.
PixPtr readWithPixbuf(const std::filesystem::path& file) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pixbuf) return nullptr;
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> owned(pixbuf, &g_object_unref);
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf),
              stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    if (!data || w <= 0 || h <= 0 || channels < 3 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        return nullptr;
    PixPtr pix(pixCreate(w, h, 32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Stepping by `channels` passes over an alpha byte when there is one; transparency is
            // dropped, not blended.
            const guchar* p = data + y * stride + x * channels;
            pixSetRGBPixel(pix.get(), x, y, p[0], p[1], p[2]);
        }
    return pix;
}

// The returned engine belongs to the calling thread: don't delete it or hand it to another thread.
// `failed` remembers an unsuccessful load, so a thread without usable language data doesn't try
// again for each picture.
tesseract::TessBaseAPI* workerTesseract() {
    thread_local std::unique_ptr<tesseract::TessBaseAPI> api;
    thread_local bool failed = false;
    if (!api && !failed) {
        api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(nullptr, OcrTextExtraction::kLanguages, tesseract::OEM_LSTM_ONLY) != 0) {
            api.reset();
            failed = true;
        } else if (!std::getenv("VELUMO_DEBUG")) {
            api->SetVariable("debug_file", "/dev/null");
        }
    }
    return api.get();
}

}  // namespace

// The final 0 of setenv keeps a value already present in the environment. Both settings apply to
// the whole process, not just to this object.
OcrTextExtraction::OcrTextExtraction() {
    // The workers run in parallel already: Tesseract's own threads would only compete with them.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    // Leptonica's and Tesseract's notes on every image stay out of the program's error output.
    if (!std::getenv("VELUMO_DEBUG")) setMsgSeverity(L_SEVERITY_NONE);
}

std::string OcrTextExtraction::pdfText(const std::filesystem::path& file) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
    if (!doc || doc->is_locked()) return "";
    std::string text;
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        const auto bytes = page->text().to_utf8();
        // The break goes in even if the earlier pages were blank. Two pages "A\f" and "B\f" are
        // joined as "A\f\nB\f" and end up as "A\n\nB\n"; a page that cannot be created adds
        // nothing.
        if (i > 0) text += '\n';
        text.append(bytes.begin(), bytes.end());
    }
    // Pages end with a form feed: a line break in the text.
    std::replace(text.begin(), text.end(), '\f', '\n');
    return text;
}

std::string OcrTextExtraction::imageText(const std::filesystem::path& file) {
    // The extension picks the first reader; release() gives both branches the same raw pointer
    // type, and `pix` takes ownership of either.
    PixPtr pix(text::lowerExtension(file) == "heic" ? readHeic(file).release()
                                                    : pixRead(file.c_str()));
    if (!pix) pix = readWithPixbuf(file);
    if (!pix) return "";
    tesseract::TessBaseAPI* api = workerTesseract();
    if (!api) return "";
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(pix.get());
    std::string text;
    if (api->Recognize(nullptr) == 0) {
        // The iterator points into the engine's results, so it must be gone before Clear() below;
        // the scope of this block ensures that.
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            bool first = true;
            do {
                std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!line) continue;
                std::string s = line.get();
                while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
                // `continue` in a do-while still evaluates the condition, so Next() advances past
                // blank lines. "Hola \n", " \n" and "Bob\n" give "Hola\nBob".
                if (s.empty()) continue;
                if (!first) text += '\n';
                text += s;
                first = false;
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
    }
    // Frees this picture's image and results but keeps the loaded languages for the thread's next
    // picture.
    api->Clear();
    return text;
}

}  // namespace velumo
