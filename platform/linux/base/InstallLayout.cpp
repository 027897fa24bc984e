#include "platform/linux/base/InstallLayout.h"

#include <fstream>
#include <string>

namespace velumo {

namespace fs = std::filesystem;

namespace {

// The source tree a build tree was configured from, read from its cache.
std::optional<fs::path> sourceOf(const fs::path& buildTree) {
    std::ifstream cache(buildTree / "CMakeCache.txt");
    static constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.starts_with(key)) return fs::path(line.substr(key.size()));
    return std::nullopt;
}

}  // namespace

InstallLayout InstallLayout::of(const fs::path& executable) {
    InstallLayout layout{.executable = executable};
    // The program, its benchmarks and tests sit at most two folders below the build's top.
    fs::path folder = executable.parent_path();
    for (int up = 0; up < 3 && !folder.empty(); ++up, folder = folder.parent_path()) {
        std::error_code ec;
        if (!fs::exists(folder / "CMakeCache.txt", ec)) continue;
        if (auto source = sourceOf(folder)) {
            layout.buildTree = folder;
            layout.sourceTree = *source;
        }
        break;
    }
    return layout;
}

InstallLayout InstallLayout::current() {
    std::error_code ec;
    return of(fs::read_symlink("/proc/self/exe", ec));
}

fs::path InstallLayout::pageFolder() const {
    if (buildTree) return sourceTree / "resources";
    return executable.parent_path().parent_path() / "share/velumo";
}

fs::path InstallLayout::iconFolder() const {
    return pageFolder() / "icons";
}

fs::path InstallLayout::webExtensionFolder() const {
    if (buildTree) return *buildTree / "webext";
    return executable.parent_path().parent_path() / "lib/velumo/webext";
}

// Not in the web extension's folder, whose every object WebKit loads into its web processes.
fs::path InstallLayout::moduleFolder() const {
    if (buildTree) return *buildTree / "modules";
    return executable.parent_path().parent_path() / "lib/velumo/modules";
}

fs::path InstallLayout::notesProgram() const {
    if (buildTree) return *buildTree / "velumo-notas";
    return executable.parent_path() / "velumo-notas";
}

fs::path InstallLayout::desktopEntry() const {
    if (buildTree) return sourceTree / "resources/org.velumo.Velumo.desktop";
    return executable.parent_path().parent_path() / "share/applications/org.velumo.Velumo.desktop";
}

}  // namespace velumo
