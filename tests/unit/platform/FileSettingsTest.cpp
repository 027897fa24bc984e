/*
 * Checks the settings kept as a JSON file in the config folder: what comes back after a restart,
 * what counts as absent, and what happens to a damaged file and to file modes. A restart is played
 * by building another FileSettings on the same path, which has only the file to go by. Each set
 * must therefore have reached the disk when it returns.
 */
#include "platform/linux/base/FileSettings.h"

#include <gtest/gtest.h>

#include "core/AtomicFile.h"
#include "tests/support/FileModes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

class FileSettingsTest : public ::testing::Test {
  protected:
    testing::TempHome home;
    // Comes after home, since the default path lies inside the temporary home, which must exist
    // first.
    fs::path file = FileSettings::defaultPath();
};

TEST_F(FileSettingsTest, LivesInTheConfigFolder) {
    EXPECT_EQ(file, home.path() / ".config/velumo/ajustes.json");
}

TEST_F(FileSettingsTest, EachTypeSurvivesARestart) {
    {
        FileSettings s(file);
        s.set("menubar", false);
        s.set("filesDir", std::string("/tmp/Archivos"));
        // The length is given because the bytes hold a NUL: without it the string would end after
        // "\x89PNG", 4 bytes instead of 6.
        s.set("dockIcon", Bytes{std::string("\x89PNG\0\x01", 6)});
    }
    FileSettings s(file);
    EXPECT_EQ(s.boolean("menubar"), false);
    EXPECT_EQ(s.string("filesDir"), "/tmp/Archivos");
    EXPECT_EQ(s.data("dockIcon"), std::string("\x89PNG\0\x01", 6));
}

TEST_F(FileSettingsTest, AbsentAndOtherTypeAreToldApart) {
    FileSettings s(file);
    s.set("menubar", std::string("no"));
    EXPECT_FALSE(s.boolean("menubar"));
    // value tells whether the key is there at all, whatever its type; boolean is empty both for a
    // missing key and for another type.
    EXPECT_TRUE(s.value("menubar"));
    EXPECT_FALSE(s.value("dock"));
    EXPECT_FALSE(s.boolean("dock"));
    s.remove("menubar");
    EXPECT_FALSE(s.value("menubar"));
    EXPECT_EQ(FileSettings(file).value("menubar"), std::nullopt);
}

TEST_F(FileSettingsTest, CorruptFileCountsAsEmptyAndIsKeptAside) {
    fs::create_directories(file.parent_path());
    // atomicWrite returns an error, so false means that the file was written.
    ASSERT_FALSE(atomicWrite(file, "{\"menubar\": fal"));
    FileSettings s(file);
    EXPECT_FALSE(s.value("menubar"));
    // The write must not destroy the damaged text: it is found below, byte for byte, under another
    // name.
    s.set("dock", true);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        if (e.path().filename().string().starts_with("ajustes.json.corrupto-")) {
            ++aside;
            EXPECT_EQ(readFile(e.path()), "{\"menubar\": fal");
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(FileSettings(file).boolean("dock"), true);
}

TEST_F(FileSettingsTest, ValuesOfUnknownShapeReadAsAbsent) {
    fs::create_directories(file.parent_path());
    // Neither a number nor bad base64 spoils the rest: "c" is still read from the same file.
    ASSERT_FALSE(atomicWrite(file, R"({"a":12,"b":{"data":"no base64!"},"c":true})"));
    FileSettings s(file);
    EXPECT_FALSE(s.value("a"));
    EXPECT_FALSE(s.value("b"));
    EXPECT_EQ(s.boolean("c"), true);
}

TEST_F(FileSettingsTest, WritesReplaceTheFileAtomically) {
    FileSettings s(file);
    s.set("newCal", std::string("Trabajo"));
    const auto inode = fs::status(file).type();
    EXPECT_EQ(inode, fs::file_type::regular);
    s.set("newCal", std::string("Casa"));
    EXPECT_EQ(readFile(file), R"({"newCal":"Casa"})");
    // No temporary files are left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

// The settings are the person's alone, whatever an earlier version left, unless the person made
// the file stricter still.
TEST_F(FileSettingsTest, TheFileAndItsFolderAreTheOwnersOnly) {
    testing::UsualUmask umask;
    struct Case {
        int folder, file;  // the modes before (-1: none)
        int folderAfter, fileAfter;
    };
    for (const auto& c : std::vector<Case>{
             {-1, -1, 0700, 0600},
             {0755, 0644, 0700, 0600},  // an earlier version's
             {0700, 0400, 0700, 0400},
         }) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.folder << " " << c.file);
        // Each case starts without the folder, so no mode is left over from the one before.
        fs::remove_all(file.parent_path());
        if (c.folder >= 0) {
            fs::create_directories(file.parent_path());
            ASSERT_EQ(::chmod(file.parent_path().c_str(), mode_t(c.folder)), 0);
        }
        if (c.file >= 0) {
            ASSERT_FALSE(atomicWrite(file, R"({"dock":false})"));
            // Set explicitly, because the mode of a newly written file also depends on the umask.
            ASSERT_EQ(::chmod(file.c_str(), mode_t(c.file)), 0);
        }
        // The file held false, so reading true back proves that the write went through, even for
        // the read-only 0400 file, whose mode must survive it.
        FileSettings(file).set("dock", true);
        EXPECT_EQ(FileSettings(file).boolean("dock"), true);
        EXPECT_EQ(testing::modeOf(file.parent_path()), c.folderAfter);
        EXPECT_EQ(testing::modeOf(file), c.fileAfter);
    }
}

}  // namespace
}  // namespace velumo
