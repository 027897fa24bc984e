#include "store/DataFolder.h"

#include "core/AtomicFile.h"
#include "core/XdgDirs.h"

namespace velumo {

std::filesystem::path dataFolderURL() {
    auto folder = xdg::dataHome() / "Velumo";
    makePrivateFolder(folder);  // a failure shows at the first write
    return folder;
}

std::filesystem::path dataFileURL() {
    return dataFolderURL() / "datos.json";
}

}  // namespace velumo
