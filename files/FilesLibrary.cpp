/*
 * Serves the page's requests about the files folder: lists it, copies, saves, opens and trashes
 * files in it, and starts the compression and text jobs for what is new. Requests enter through
 * the ops on the main thread; long copies run on a background queue and hand the added paths back
 * to the main thread. There the old index entries of those names go first, then the jobs start,
 * then the list is pushed. The folder is looked up in the settings on each use, so work that
 * crosses threads captures it once and keeps to it.
 */
#include "files/FilesLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Base64.h"
#include "core/Graphemes.h"
#include "core/Text.h"
#include "files/TextExtractor.h"
#include "files/VideoCompressor.h"
#include "store/DataFolder.h"

namespace velumo {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

double nowMillis() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Creates nothing: the name is taken only once the caller has written the file, so a caller adding
// several files must write each one before asking for the next name. With "foto.jpg" and "foto
// 2.jpg" present, "foto.jpg" gives "foto 3.jpg".
fs::path uniqueFileIn(const fs::path& folder, const std::string& name) {
    auto dot = name.rfind('.');
    // The count includes the dot: an extension of up to 31 bytes is kept, a longer one is treated
    // as part of the base. This bounds the tail that is subtracted from the name limit below.
    if (dot != std::string::npos && name.size() - dot > 32)
        dot = std::string::npos;  // no extension
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    // Within the file system's 255 bytes, cut at a character boundary, the extension kept.
    const auto fitted = [&](const std::string& suffix) {
        // For "informe.pdf" and the suffix " 2" the tail is " 2.pdf", 6 bytes, and the base may
        // use the limit less 6. A name that ends in a dot has an empty extension and loses the
        // dot.
        const std::string tail = suffix + (ext.empty() ? "" : "." + ext);
        return graphemes::prefixWithinBytes(base, text::kMaxNameBytes - tail.size()) + tail;
    };
    fs::path candidate = folder / fitted("");
    std::error_code ec;
    // The status of the link itself is asked for, so a link whose target is gone still counts as a
    // taken name.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder / fitted(" " + std::to_string(n));
    return candidate;
}

// The compressor and the extractor receive this library while index_ is not yet built; the
// extractor's constructor only stores the reference.
FilesLibrary::FilesLibrary(Deps deps, std::optional<Jobs> jobs)
    : d_(deps),
      compressor_(std::make_unique<VideoCompressor>(
          VideoCompressor::Deps{d_.media, d_.workspace, d_.push, *this})),
      extractor_(std::make_unique<TextExtractor>(
          TextExtractor::Deps{d_.executor, d_.textExtraction, *this})),
      index_(d_.executor.main()) {
    // Given jobs replace the own ones as a whole. A function left empty in them switches that job
    // off, since each is tested before it is called.
    jobs_ =
        jobs ? std::move(*jobs)
             : Jobs{.compressVideo = [this](const fs::path& f) { compressor_->compressVideo(f); },
                    .extractText = [this](const fs::path& f) { extractor_->extractText(f); },
                    .scanFolderForText = [this] { extractor_->scanFolderForText(); }};
}

// Defined here because the unique_ptr members need the complete types of the compressor and the
// extractor, which the header only declares.
FilesLibrary::~FilesLibrary() = default;

void FilesLibrary::registerOps(Dispatcher& d) {
    d.addMainOp("filesList", [this](const auto&) { pushFilesList(); });
    d.addMainOp("filesPick", [this](const auto&) { filesPick(); });
    d.addMainOp("filesReset", [this](const auto&) { filesReset(); });
    d.addMainOp("filesReveal", [this](const auto&) { filesReveal(); });
    d.addMainOp("filesPrefs", [this](const auto& m) { filesPrefs(m); });
    d.addMainOp("filesAdd", [this](const auto&) { filesAdd(); });
    d.addMainOp("fileSave", [this](const auto& m) { fileSave(m); });
    d.addMainOp("fileOpen", [this](const auto& m) { fileOpen(m); });
    d.addMainOp("fileReveal", [this](const auto& m) { fileReveal(m); });
    d.addMainOp("fileTrash", [this](const auto& m) { fileTrash(m); });
    d.addMainOp("save", [this](const auto& m) { save(m); });
}

fs::path FilesLibrary::filesFolderURL() const {
    if (auto custom = d_.settings.string("filesDir")) return *custom;
    return dataFolderURL() / "Archivos";
}

// A sibling of the files folder, so it moves along with a folder the user chose.
fs::path FilesLibrary::imagesFolderURL() const {
    return filesFolderURL().parent_path() / "Inspiración";
}

// Accepts a single path component: a slash or ".." could lead out of the files folder, and a NUL
// would cut the path short in system calls. Whether the file exists is not checked.
std::optional<fs::path> FilesLibrary::fileURLForName(const std::optional<std::string>& name) const {
    if (!name || name->empty() || *name == "." || *name == ".." ||
        name->find('/') != std::string::npos || name->find('\0') != std::string::npos)
        return std::nullopt;
    return filesFolderURL() / *name;
}

fs::path FilesLibrary::uniqueFileURL(const std::string& name) const {
    return uniqueFileIn(filesFolderURL(), name);
}

bj::object FilesLibrary::filesList() {
    const fs::path folder = filesFolderURL();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A reference into the index, not a copy, so nothing in the loop below may change index_ or
    // read another folder through it.
    const bj::object& index = index_.read(folder);

    bj::array files;
    // Each entry is read relative to the open folder: at 50,000 files a path built and walked
    // again for every stat cost as much as the listing itself.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    // A folder that cannot be opened leaves dir null, and the list goes out empty.
    while (dir) {
        const dirent* e = ::readdir(dir.get());
        if (!e) break;
        const std::string_view name = e->d_name;
        if (name.starts_with(".")) continue;
        if (e->d_type == DT_DIR) continue;
        // Links are followed here: a link to a folder passes the d_type test above and is dropped
        // by the S_ISDIR test. An entry whose stat fails, such as a link without a target, stays
        // listed with size 0 and the present time.
        struct stat st {};
        const bool known = ::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) == 0;
        if (known && S_ISDIR(st.st_mode)) continue;
        bj::object entry{
            {"name", name},
            {"size", known ? int64_t(st.st_size) : int64_t(0)},
            {"mod", known ? double(st.st_mtim.tv_sec) * 1000.0 + double(st.st_mtim.tv_nsec) / 1e6
                          : nowMillis()},
        };
        if (const auto* text = index.if_contains(name); text && !text->as_string().empty())
            entry["text"] = graphemes::prefix(text->as_string(), kListedTextLength);
        // The map's transparent comparison lets the string_view be looked up without building a
        // string for each file.
        if (auto job = working_.find(name); job != working_.end()) entry["job"] = job->second;
        files.push_back(std::move(entry));
    }
    return {{"files", std::move(files)},
            {"filesDir", folder.string()},
            {"filesCustom", d_.settings.string("filesDir").has_value()},
            {"filesBusy", filesBusy_}};
}

void FilesLibrary::pushFilesList() {
    VELUMO_ASSERT_MAIN(d_.executor);
    d_.push.push(filesList());
}

void FilesLibrary::setIndexedText(const std::string& name, const std::string& text) {
    VELUMO_ASSERT_MAIN(d_.executor);
    index_.set(filesFolderURL(), name, text);
}

void FilesLibrary::processNewFiles(const std::vector<fs::path>& files) {
    VELUMO_ASSERT_MAIN(d_.executor);
    for (const auto& file : files) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        const auto ext = text::lowerExtension(file);
        const bool video = ext == "mp4" || ext == "mov" || ext == "m4v";
        // The limit is exclusive: a video of exactly 100,000,000 bytes is left alone. A size that
        // cannot be read only rules out compression; the text job is still asked for. Both
        // settings count as on until they are set.
        if (video && !ec && size > kCompressAbove &&
            d_.settings.boolean("filesCompress").value_or(true) && jobs_.compressVideo)
            jobs_.compressVideo(file);
        if (d_.settings.boolean("filesOCR").value_or(true) && jobs_.extractText)
            jobs_.extractText(file);
    }
}

void FilesLibrary::filesPick() {
    d_.dialogs.chooseFolder(
        "Elige dónde guarda Velumo tus archivos (por ejemplo, una carpeta que se sincroniza con "
        "tu nube)",
        "Usar esta carpeta", [this](std::optional<fs::path> folder) {
            // A cancelled dialog changes nothing. A chosen folder only changes the setting; files
            // in the previous folder are not moved.
            if (!folder) return;
            d_.settings.set("filesDir", folder->string());
            pushFilesList();
        });
}

void FilesLibrary::filesReset() {
    d_.settings.remove("filesDir");
    pushFilesList();
}

void FilesLibrary::filesReveal() {
    d_.workspace.openFile(filesFolderURL());
}

// Each field is optional, and an absent one leaves its setting as it was.
void FilesLibrary::filesPrefs(const bj::object& message) {
    if (auto compress = readField<bool>(message, "compress"))
        d_.settings.set("filesCompress", *compress);
    if (auto ocr = readField<bool>(message, "ocr")) {
        d_.settings.set("filesOCR", *ocr);
        // Files added while extraction was off have had no text job, so switching it on looks
        // through the whole folder.
        if (*ocr && jobs_.scanFolderForText) jobs_.scanFolderForText();
    }
    pushFilesList();
}

void FilesLibrary::filesAdd() {
    d_.dialogs.openFiles(true, "Añadir a Velumo", [this](std::vector<std::string> chosen) {
        if (chosen.empty()) return;
        // Copies can be large: they run off the main thread, in the panel's order, into the
        // folder as it is now; the list and the jobs follow on the main thread.
        const fs::path folder = filesFolderURL();
        inFlight_.add(runThenAnswer(
            d_.executor.background(Priority::userInitiated), d_.executor.main(),
            [folder, chosen] {
                std::error_code ec;
                fs::create_directories(folder, ec);
                std::vector<fs::path> added;
                for (const auto& source : chosen) {
                    const fs::path target =
                        uniqueFileIn(folder, fs::path(source).filename().string());
                    // With copy_options::none an existing target is an error, not overwritten. A
                    // source that fails is left out and the rest go on.
                    if (fs::copy_file(source, target, fs::copy_options::none, ec))
                        added.push_back(target);
                }
                return added;
            },
            [this, folder](std::vector<fs::path> added) {
                // The captured folder is used because the setting may have changed during the
                // copy.
                for (const auto& file : added) index_.remove(folder, file.filename().string());
                // The jobs first: the list that shows the new files shows them busy.
                processNewFiles(added);
                pushFilesList();
            }));
    });
}

void FilesLibrary::fileSave(const bj::object& message) {
    std::string name = readField<std::string>(message, "name", "");
    if (name.empty() || name.find('\0') != std::string::npos) return;
    const auto bytes = base64::decodeStrict(readField<std::string>(message, "b64", ""));
    if (!bytes) return;
    std::error_code ec;
    fs::create_directories(filesFolderURL(), ec);
    // Slashes become dashes before the path is built, so "a/b.txt" is saved as "a-b.txt" and not
    // in a subfolder.
    std::replace(name.begin(), name.end(), '/', '-');
    // filesList skips names that begin with a dot, so such a file would be saved but not shown.
    name = text::withoutLeadingDots(name);  // saved, and so listed
    const fs::path target = uniqueFileURL(name);
    // A true result is an error.
    if (atomicWrite(target, *bytes)) {
        pushFilesList();  // nothing new: no entry, no job
        return;
    }
    // A text of a file that had this name before is not this file's.
    index_.remove(target.parent_path(), target.filename().string());
    processNewFiles({target});
    pushFilesList();
}

void FilesLibrary::addDropped(std::vector<fs::path> sources) {
    VELUMO_ASSERT_MAIN(d_.executor);
    if (sources.empty()) return;
    // One queue for every drop: drops made one after the other are added in that order, and two
    // copies never pick the same free name.
    const fs::path folder = filesFolderURL();
    // Large files take a while: the page shows the library busy meanwhile.
    ++filesBusy_;
    // Pushed before the copy is queued, so that the page shows the raised count at once.
    pushFilesList();
    inFlight_.add(runThenAnswer(
        d_.executor.serial("velumo.archivos"), d_.executor.main(),
        [folder, sources = std::move(sources)] {
            std::error_code ec;
            fs::create_directories(folder, ec);
            std::vector<fs::path> added;
            for (const auto& source : sources) {
                // Only regular files (or links to them): a folder or a pipe is not copied.
                if (!fs::is_regular_file(source, ec)) continue;
                const std::string name = text::withoutLeadingDots(source.filename().string());
                const fs::path target = uniqueFileIn(folder, name);
                if (fs::copy_file(source, target, fs::copy_options::none, ec))
                    added.push_back(target);
            }
            return added;
        },
        [this, folder](std::vector<fs::path> added) {
            // Pairs with the increment made when the drop arrived, and comes before the push so
            // that the list carries the lowered count.
            --filesBusy_;
            // A text of a file that had this name before is not this file's.
            for (const auto& file : added) index_.remove(folder, file.filename().string());
            processNewFiles(added);
            pushFilesList();
        }));
}

void FilesLibrary::fileOpen(const bj::object& message) {
    const auto file = fileURLForName(readField<std::string>(message, "name"));
    if (!file) return;
    if (readField<std::string>(message, "mode") == "ql") {
        // When no preview starts, control falls through to opening the file normally. Otherwise
        // the preview's process is brought forward after 400 ms, and the delayed item is held in
        // inFlight_ so that it is cancelled with the library.
        if (auto pid = d_.workspace.startPreview(*file)) {
            inFlight_.add(d_.executor.main().postAfter(
                std::chrono::milliseconds(400),
                [this, pid = *pid] { d_.workspace.activateProcess(pid); }));
            return;
        }
    }
    // The callback keeps its own copy of the name, since file is local to this call.
    d_.workspace.openFile(*file, [this, name = file->filename().string()](bool opened) {
        if (!opened)
            d_.push.push(
                {{"error", "No hay ningún programa en este equipo que abra «" + name + "»."}});
    });
}

void FilesLibrary::fileReveal(const bj::object& message) {
    if (const auto file = fileURLForName(readField<std::string>(message, "name")))
        d_.workspace.revealFile(*file);
}

void FilesLibrary::fileTrash(const bj::object& message) {
    if (const auto file = fileURLForName(readField<std::string>(message, "name"))) {
        // The entry goes only if the file did; after a failed move the text still belongs to a
        // listed file.
        if (d_.workspace.trash(*file))
            index_.remove(file->parent_path(), file->filename().string());
    }
    // Sent even when the name was refused or the move failed, so the page again shows what is on
    // disk.
    pushFilesList();
}

void FilesLibrary::save(const bj::object& message) {
    const std::string filename = readField<std::string>(message, "filename", "velumo.txt");
    const std::string data = readField<std::string>(message, "data", "");
    std::string proposed = fs::path(filename).filename().string();
    // A path that ends in a slash has no file name: "informes/" proposes "informes".
    if (proposed.empty()) proposed = fs::path(filename).parent_path().filename().string();
    // The target may be anywhere the user chooses, so neither the index nor the list is touched.
    d_.dialogs.saveFile(proposed, "", [this, data](std::optional<fs::path> target) {
        if (!target) return;
        if (auto error = atomicWrite(*target, data))
            d_.dialogs.showError("No se ha podido guardar «" + target->filename().string() + "».",
                                 error.message());
        else
            d_.push.push({{"toast", "Guardado en «" + target->filename().string() + "»"}});
    });
}

}  // namespace velumo
