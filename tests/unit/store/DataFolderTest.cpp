/*
 * Checks where the data folder lands for different XDG_DATA_HOME values, and that asking for a
 * path also creates the folder.
 */
#include "store/DataFolder.h"

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, FollowsXdgDataHomeAndIsCreated) {
    testing::TempHome home;
    const auto custom = home.path() / "otro/sitio";
    home.set("XDG_DATA_HOME", custom);
    EXPECT_EQ(dataFolderURL(), custom / "Velumo");
    EXPECT_TRUE(fs::is_directory(custom / "Velumo"));
    EXPECT_EQ(dataFileURL(), custom / "Velumo/datos.json");
}

TEST(DataFolder, DefaultsToLocalShareAndIgnoresRelativeXdgPaths) {
    testing::TempHome home;
    home.unset("XDG_DATA_HOME");
    EXPECT_EQ(dataFolderURL(), home.path() / ".local/share/Velumo");
    // The XDG specification tells programs to ignore relative paths here.
    home.set("XDG_DATA_HOME", "relativo");
    EXPECT_EQ(dataFolderURL(), home.path() / ".local/share/Velumo");
}

TEST(DataFolder, IsRecreatedAfterBeingDeleted) {
    testing::TempHome home;
    // The inner call makes the folder first, so there is something to delete.
    fs::remove_all(dataFolderURL());
    EXPECT_FALSE(fs::exists(home.dataFolder()));
    // Called only for its side effect of making the folder again.
    dataFileURL();
    EXPECT_TRUE(fs::is_directory(home.dataFolder()));
}

}  // namespace
}  // namespace velumo
