/*
 * Copies dropped image files into the images folder and tells the page how each one went. The
 * extension is checked on the main thread, the copy runs on the background pool, and the outcome
 * comes back to the main thread as one push per file. Copies may finish in another order than they
 * were dropped, so the req is what ties an answer to its tile.
 */
#include "capture/ImageDrops.h"

#include "core/Text.h"
#include "core/Uuid.h"

namespace velumo {

namespace fs = std::filesystem;

ImageDrops::ImageDrops(Deps deps)
    : executor_(deps.executor), push_(deps.push), imagesFolder_(std::move(deps.imagesFolder)) {}

bool ImageDrops::isImage(const fs::path& file) {
    const std::string ext = text::lowerExtension(file);
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

// Images and reqs are paired by index: with three images and two reqs, the third image is neither
// copied nor answered.
void ImageDrops::save(const std::vector<fs::path>& images, const std::vector<std::string>& reqs) {
    VELUMO_ASSERT_MAIN(executor_);
    // Resolved once here, because the callback belongs to the main thread; the jobs carry the
    // resulting path.
    const fs::path folder = imagesFolder_();
    const auto failed = [this](const std::string& req) {
        push_.push({{"imgSaved", {{"req", req}, {"error", "No he podido guardar la imagen"}}}});
    };
    for (size_t i = 0; i < images.size() && i < reqs.size(); ++i) {
        if (!isImage(images[i])) {
            failed(reqs[i]);
            continue;
        }
        std::string ext = text::lowerExtension(images[i]);
        // One spelling for JPEG files: "Foto.JPEG" is saved as a new name ending in ".jpg".
        if (ext == "jpeg") ext = "jpg";
        // A copy under a fresh name, as a pasted image is written: the original stays where it is.
        inFlight_.add(runThenAnswer(
            executor_.background(Priority::userInitiated), executor_.main(),
            [folder, source = images[i], ext]() -> std::string {
                std::error_code ec;
                fs::create_directories(folder, ec);
                const std::string name = uuid::lower() + "." + ext;
                // An empty name stands for failure. A folder that could not be created shows up
                // here too, as the copy into it fails and sets `ec` instead of throwing.
                return fs::copy_file(source, folder / name, fs::copy_options::none, ec) ? name : "";
            },
            [this, failed, req = reqs[i]](std::string name) {
                if (name.empty()) return failed(req);
                push_.push({{"imgSaved", {{"req", req}, {"file", name}}}});
            }));
    }
}

}  // namespace velumo
