#pragma once
// Where the program's own files are, found from where the program itself is: beside an
// installed program (PREFIX/bin/velumo with PREFIX/share/velumo and PREFIX/lib/velumo), or, for
// a program run from its CMake build tree, the build's folders and the source tree that the
// build's CMakeCache.txt names. No path of the build is compiled in, so an installation can be
// moved to another prefix.

#include <filesystem>
#include <optional>

namespace velumo {

struct InstallLayout {
    std::filesystem::path executable;
    std::optional<std::filesystem::path> buildTree = {};  // when run from a build tree
    std::filesystem::path sourceTree = {};                // with buildTree

    static InstallLayout of(const std::filesystem::path& executable);
    static InstallLayout current();  // of the running program

    std::filesystem::path pageFolder() const;  // the folder of index.html
    std::filesystem::path iconFolder() const;  // an icon theme folder (hicolor/…)
    std::filesystem::path webExtensionFolder() const;
    std::filesystem::path moduleFolder() const;  // the modules loaded on first use
    std::filesystem::path notesProgram() const;
    std::filesystem::path desktopEntry() const;  // the desktop entry shipped with the program
};

}  // namespace velumo
