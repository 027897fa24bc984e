// The desktop's own services, for real, in the test session's temporary home.

#include <gtest/gtest.h>

#include <fstream>

#include "core/XdgDirs.h"
#include "platform/linux/GioWorkspace.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

TEST(Workspace, TrashMovesTheFileToTheFreedesktopTrashWithItsInfo) {
    const fs::path folder = xdg::dataHome() / "Velumo/Archivos";
    fs::create_directories(folder);
    std::ofstream(folder / "informe viejo.pdf") << "%PDF";
    GioWorkspace workspace;
    ASSERT_TRUE(workspace.trash(folder / "informe viejo.pdf"));
    EXPECT_FALSE(fs::exists(folder / "informe viejo.pdf"));
    const fs::path trash = xdg::dataHome() / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files/informe viejo.pdf"));
    std::ifstream info(trash / "info/informe viejo.pdf.trashinfo");
    std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(text.find("Path="), std::string::npos);
    EXPECT_NE(text.find("DeletionDate="), std::string::npos);
    EXPECT_FALSE(workspace.trash(folder / "no existe.pdf"));
}

}  // namespace
}  // namespace velumo
