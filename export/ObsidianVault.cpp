/*
 * Connects a folder of Markdown notes to the page through four operations: pick it, read it, write
 * notes into it, forget it. They share one piece of state, the path in the "obsVault" setting;
 * without it obsRead answers "off" and obsWrite does nothing. A successful pick or write ends in
 * obsRead, so the page gets a fresh listing. Reading walks the folder on the background queue and
 * pushes its answer from the main thread, while obsWrite does its file work on the main thread.
 */
#include "export/ObsidianVault.h"

#include <sys/stat.h>

#include <chrono>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Graphemes.h"
#include "core/Json.h"
#include "core/Text.h"

namespace velumo {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWriteError = "No se ha podido escribir en la carpeta de Obsidian.";

// Horizontal white space: tabs and the Unicode space separators (not line breaks).
size_t spaceAt(const std::string& s, size_t i) {
    static const std::string_view kSpaces[] = {" ",
                                               "\t",
                                               "\xC2\xA0",
                                               "\xE1\x9A\x80",
                                               "\xE2\x80\x80",
                                               "\xE2\x80\x81",
                                               "\xE2\x80\x82",
                                               "\xE2\x80\x83",
                                               "\xE2\x80\x84",
                                               "\xE2\x80\x85",
                                               "\xE2\x80\x86",
                                               "\xE2\x80\x87",
                                               "\xE2\x80\x88",
                                               "\xE2\x80\x89",
                                               "\xE2\x80\x8A",
                                               "\xE2\x80\xAF",
                                               "\xE2\x81\x9F",
                                               "\xE3\x80\x80"};
    // The result is a length in bytes, which tells the caller how far to move: 1 for a tab, 2 for
    // U+00A0, 3 for U+3000.
    for (auto sp : kSpaces)
        if (s.compare(i, sp.size(), sp) == 0) return sp.size();
    return 0;
}

std::string trimHorizontal(const std::string& s) {
    size_t begin = 0;
    while (begin < s.size()) {
        const size_t n = spaceAt(s, begin);
        if (!n) break;
        begin += n;
    }
    size_t end = s.size();
    for (bool trimmed = true; trimmed && end > begin;) {
        trimmed = false;
        // The listed spaces take one to three bytes, so the end is tested at those distances. The
        // match must have exactly that length, so that it stops at `end`.
        for (size_t len : {1, 2, 3}) {
            if (end - begin >= len && spaceAt(s, end - len) == len) {
                end -= len;
                trimmed = true;
                break;
            }
        }
    }
    return s.substr(begin, end - begin);
}

double modifiedMillis(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
        return double(st.st_mtim.tv_sec) * 1000.0 + double(st.st_mtim.tv_nsec) / 1e6;
    // A file that cannot be examined, for example one removed since it was listed, counts as
    // modified now.
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool isInside(const fs::path& path, const fs::path& folder) {
    // Compares component by component, so "/v/Notes2" is not inside "/v/Notes". Both paths must be
    // resolved beforehand, as ".." is compared like an ordinary name.
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

}  // namespace

void ObsidianVault::registerOps(Dispatcher& d) {
    d.addMainOp("obsPick", [this](const auto&) { obsPick(); });
    d.addMainOp("obsRead", [this](const auto&) { obsRead(); });
    d.addMainOp("obsWrite", [this](const auto& m) { obsWrite(m); });
    d.addMainOp("obsOff", [this](const auto&) { obsOff(); });
}

std::string ObsidianVault::noteFileName(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (std::string_view("/\\:*?\"<>|#^[]").find(c) != std::string_view::npos) c = ' ';
    s = trimHorizontal(s);
    if (s.empty()) s = "Sin título";
    // Shown in the vault (no hidden file, no ".."), and within the file system's 255 bytes.
    s = text::withoutLeadingDots(graphemes::prefix(s, 120));
    // Three bytes are kept for ".md". A title of 120 four-byte emoji takes 480 bytes; it is cut to
    // 63 of them, 252 bytes, which makes 255 with the extension.
    return graphemes::prefixWithinBytes(s, text::kMaxNameBytes - 3) + ".md";
}

bj::object ObsidianVault::readVault(const fs::path& vault) {
    const fs::path root = fs::absolute(vault).lexically_normal();
    fs::path shown = root;
    if (shown.filename().empty()) shown = shown.parent_path();  // a trailing slash
    const std::string vaultName = shown.filename().string();
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return {{"error", "No encuentro la carpeta " + vaultName + ". Vuelve a elegirla."}};

    // Links may point anywhere: only what lies inside the vault itself is read.
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    bj::array notes;
    // Folders that may not be opened are passed over instead of ending the walk.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
        end;
    // Calls in the body also set `ec`, but increment sets it anew before the test, so trouble with
    // one entry does not stop the walk. If increment itself fails, the notes found so far are
    // returned.
    for (; !ec && it != end; it.increment(ec)) {
        // The limit counts notes kept, not entries visited.
        if (notes.size() >= kMaxNotes) break;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.starts_with(".")) {
            // Without this the walk would skip the hidden folder's own entry but still go down
            // into it.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(ec)) {
            const fs::path target = fs::weakly_canonical(path, ec);
            // Compared with the resolved root, because the vault's own path may run through a
            // link.
            if (ec || !isInside(target, realRoot)) {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
        }
        // A folder named "x.md" is no note, but the walk still goes down into it.
        if (text::lowerExtension(path) != "md" || !it->is_regular_file(ec)) continue;

        // The id is the path within the vault: "Diario/Mayo.md" has the folder "Diario". A note at
        // the top has no parent and shows the vault's name instead.
        const std::string id = path.lexically_relative(root).generic_string();
        const std::string parent = fs::path(id).parent_path().generic_string();
        std::string body = readFile(path).value_or("");
        // A note that is not UTF-8 stays in the list with an empty body. The limit counts
        // user-perceived characters, not bytes.
        body = json::isValidUtf8(body) ? graphemes::prefix(body, kBodyLength) : "";
        notes.push_back(bj::object{{"id", id},
                                   {"title", path.stem().string()},
                                   {"body", std::move(body)},
                                   {"folder", parent.empty() ? vaultName : parent},
                                   {"updated", modifiedMillis(path)}});
    }
    return {{"vault", vaultName}, {"path", root.string()}, {"notes", std::move(notes)}};
}

void ObsidianVault::obsPick() {
    d_.dialogs.chooseFolder("Elige la carpeta de tu bóveda de Obsidian", "Conectar",
                            [this](std::optional<fs::path> folder) {
                                // A cancelled dialog leaves an earlier choice of vault as it was.
                                if (!folder) {
                                    d_.push.push({{"obsCancel", true}});
                                    return;
                                }
                                // Stored first, because obsRead takes the path from the setting.
                                d_.settings.set("obsVault", folder->string());
                                obsRead();
                            });
}

void ObsidianVault::obsRead() {
    VELUMO_ASSERT_MAIN(d_.executor);
    const auto vault = d_.settings.string("obsVault");
    if (!vault) {
        d_.push.push({{"obs", {{"off", true}}}});
        return;
    }
    // The job holds its own copy of the path, so a setting changed meanwhile does not affect a
    // walk under way.
    inFlight_.add(runThenAnswer(
        d_.executor.background(Priority::userInitiated), d_.executor.main(),
        [path = fs::path(*vault)] { return readVault(path); },
        [this](bj::object read) {
            d_.push.push({{"obs", std::move(read)}});
        }));
}

void ObsidianVault::obsWrite(const bj::object& message) {
    VELUMO_ASSERT_MAIN(d_.executor);
    const auto vault = d_.settings.string("obsVault");
    if (!vault) return;
    const fs::path folder = fs::path(*vault) / "Velumo";
    std::error_code ec;
    // Created before the check, since resolvesInside is false for a folder that does not exist.
    fs::create_directories(folder, ec);
    // The notes go into the vault only: a "Velumo" that is a link to elsewhere is refused.
    if (ec || !fs::is_directory(folder, ec) || !resolvesInside(folder, *vault)) {
        d_.push.push({{"obs", {{"error", kWriteError}}}});
        return;
    }
    const auto files = readField<ArrayOfObjects>(message, "files", {});
    // The first failure ends the loop: if the third of five notes fails, the first two stay on
    // disk and the page gets the error, without "obsWritten".
    for (const auto& f : files.value) {
        const auto& note = f.as_object();
        const auto title = readField<std::string>(note, "name", "Sin título");
        // A NUL would cut the name short: such a title is refused, as the files library does.
        if (title.find('\0') != std::string::npos ||
            atomicWrite(folder / noteFileName(title), readField<std::string>(note, "text", ""))) {
            d_.push.push({{"obs", {{"error", kWriteError}}}});
            return;
        }
    }
    d_.push.push({{"obsWritten", int64_t(files.value.size())}});
    // A second push follows the count, with a listing that includes the notes just written.
    obsRead();
}

void ObsidianVault::obsOff() {
    // Forgets the path and touches no file. The page gets the same answer as from obsRead without
    // a vault.
    d_.settings.remove("obsVault");
    d_.push.push({{"obs", {{"off", true}}}});
}

}  // namespace velumo
