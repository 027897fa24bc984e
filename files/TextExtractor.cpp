/*
 * Decides by extension whether a file can yield text, runs the matching engine on the background
 * pool and stores the answer from the main thread. A folder scan skips hidden and already indexed
 * names and sends the rest down the same path. The library hears of a job before it is queued, and
 * of its end before the text is stored; the list is pushed last.
 */
#include "files/TextExtractor.h"

#include <algorithm>
#include <array>

#include "core/Text.h"

namespace velumo {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kImageExtensions = {"png",  "jpg", "jpeg", "heic", "gif",
                                                              "webp", "tif", "tiff", "bmp"};

}  // namespace

TextExtractor::Kind TextExtractor::kindOf(const fs::path& file) {
    // The comparison is on the lower-cased extension, so scan.PDF counts as a PDF.
    const std::string ext = text::lowerExtension(file);
    if (ext == "pdf") return Kind::pdf;
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end())
        return Kind::image;
    return Kind::none;
}

void TextExtractor::extractText(const fs::path& file) {
    VELUMO_ASSERT_MAIN(executor_);
    const Kind kind = kindOf(file);
    if (kind == Kind::none) return;
    const std::string name = file.filename().string();
    files_.jobStarted(name, "texto");
    inFlight_.add(runThenAnswer(
        executor_.background(Priority::utility), executor_.main(),
        [&engines = engines_, file, kind] {
            return kind == Kind::pdf ? text::trimmed(engines.pdfText(file))
                                     : engines.imageText(file);
        },
        [this, name](std::string found) {
            files_.jobEnded(name);
            files_.setIndexedText(name, found);
            files_.pushFilesList();
        }));
}

void TextExtractor::scanFolderForText() {
    VELUMO_ASSERT_MAIN(executor_);
    const fs::path folder = files_.filesFolderURL();
    const auto& index = files_.textIndex();
    std::error_code ec;
    // A folder that cannot be opened, or a step that fails, ends the loop through `ec` instead of
    // throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") || index.contains(name)) continue;
        extractText(it->path());
    }
}

}  // namespace velumo
