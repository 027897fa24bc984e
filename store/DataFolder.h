#pragma once
// Where the page's data lives: $XDG_DATA_HOME/Velumo (by default ~/.local/share/Velumo).

#include <filesystem>

namespace velumo {

// The data folder, created (with its parents) and kept to its owner at each call; a failure to
// create it is ignored.
std::filesystem::path dataFolderURL();

// The data file, datos.json in the data folder.
std::filesystem::path dataFileURL();

}  // namespace velumo
