#include "store/DataFolder.h"

#include "core/XdgDirs.h"

namespace velumo {

std::filesystem::path dataFolderURL() {
    auto folder = xdg::dataHome() / "Velumo";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::filesystem::path dataFileURL() {
    return dataFolderURL() / "datos.json";
}

}  // namespace velumo
