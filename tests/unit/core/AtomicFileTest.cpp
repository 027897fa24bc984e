#include "core/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "tests/support/FileModes.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;

class AtomicFileModes : public ::testing::Test {
  protected:
    // Declared before home, so it is built first and is still there when the folder is removed.
    testing::UsualUmask umask;
    testing::TempHome home;
    // Built from home, and so declared after it.
    const fs::path target = home.path() / "datos.json";
};

// What a write leaves, by who may read it and by the file it replaces (-1: none).
TEST_F(AtomicFileModes, AnOwnerOnlyWriteIsNeverLooserThan0600NorThanTheFileItReplaces) {
    struct Case {
        Access access;
        int before, after;
    };
    // The owner-only results are the old mode masked with 0600: 0640 and 0700 give 0600, 0400
    // stays 0400. A shared write does not inherit the old mode, so 0600 becomes 0644.
    for (const auto& c : std::vector<Case>{
             {Access::ownerOnly, -1, 0600},
             {Access::ownerOnly, 0644, 0600},  // written so by an earlier version
             {Access::ownerOnly, 0666, 0600},
             {Access::ownerOnly, 0640, 0600},
             {Access::ownerOnly, 0400, 0400},  // made stricter by the person: kept
             {Access::ownerOnly, 0600, 0600},
             {Access::ownerOnly, 0700, 0600},
             {Access::shared, -1, 0644},
             {Access::shared, 0600, 0644},
         }) {
        SCOPED_TRACE(::testing::Message() << std::oct << "before " << c.before << " ownerOnly "
                                          << (c.access == Access::ownerOnly));
        fs::remove(target);
        if (c.before >= 0) {
            ASSERT_FALSE(atomicWrite(target, "antes"));
            // Unlike the mode given when a file is created, chmod is not filtered by the umask, so
            // the starting mode is exact.
            ASSERT_EQ(::chmod(target.c_str(), mode_t(c.before)), 0);
        }
        ASSERT_FALSE(atomicWrite(target, "después", c.access));
        EXPECT_EQ(readFile(target), "después");
        EXPECT_EQ(modeOf(target), c.after) << std::oct << modeOf(target);
    }
}

TEST_F(AtomicFileModes, AnOwnerOnlyCopyLinksOnlyASourceOfTheRightMode) {
    const fs::path copy = home.path() / "datos.anterior.json";
    struct Case {
        int source, before, after;
        bool linked;
    };
    // A link is made when the source already has the mode the copy should end with. For 0600 onto
    // 0400 the copy must stay 0400, which a link to a 0600 file cannot give, so the data is
    // copied.
    for (const auto& c : std::vector<Case>{
             {0600, -1, 0600, true},
             {0644, -1, 0600, false},   // a link would share the looser mode
             {0600, 0644, 0600, true},  // replaced by a link of the right mode
             {0600, 0400, 0400, false},
             {0400, 0400, 0400, true},
         }) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.source << " onto " << c.before);
        fs::remove(copy);
        ASSERT_FALSE(atomicWrite(target, "datos"));
        ASSERT_EQ(::chmod(target.c_str(), mode_t(c.source)), 0);
        if (c.before >= 0) {
            ASSERT_FALSE(atomicWrite(copy, "viejo"));
            ASSERT_EQ(::chmod(copy.c_str(), mode_t(c.before)), 0);
        }
        ASSERT_FALSE(atomicCopy(target, copy, true, Access::ownerOnly));
        EXPECT_EQ(readFile(copy), "datos");
        EXPECT_EQ(modeOf(copy), c.after) << std::oct << modeOf(copy);
        // Linked names share one mode, so narrowing the copy through a link would have changed the
        // source too.
        EXPECT_EQ(modeOf(target), c.source) << std::oct << modeOf(target);
        // True when both names lead to the same file on disk, which tells a link from a copy with
        // equal contents.
        EXPECT_EQ(fs::equivalent(target, copy), c.linked);
    }
}

TEST_F(AtomicFileModes, APrivateFolderIsMadeOrNarrowedToItsOwner) {
    const fs::path folder = home.path() / "a/b/Velumo";
    struct Case {
        int before, after;
    };
    // The mode is masked for group and others alone: 01777 becomes 01700, with the sticky bit
    // kept.
    for (const auto& c : std::vector<Case>{
             {-1, 0700},
             {0755, 0700},  // made so by an earlier version
             {0775, 0700},
             {0700, 0700},
             {0500, 0500},  // made stricter by the person: kept
             {01777, 01700},
         }) {
        SCOPED_TRACE(::testing::Message() << std::oct << "before " << c.before);
        // Removes the parents as well, so the case without a folder starts with the whole path
        // missing.
        fs::remove_all(home.path() / "a");
        if (c.before >= 0) {
            fs::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), mode_t(c.before)), 0);
        }
        EXPECT_FALSE(makePrivateFolder(folder));
        EXPECT_EQ(modeOf(folder), c.after) << std::oct << modeOf(folder);
        // What it had to make above it is the owner's too; what was there is left alone.
        if (c.before < 0) {
            EXPECT_EQ(modeOf(home.path() / "a"), 0700);
            EXPECT_EQ(modeOf(home.path() / "a/b"), 0700);
        }
        ::chmod(folder.c_str(), 0700);
    }
    std::ofstream(home.path() / "fichero") << "x";
    // A plain file in the folder's place is reported as an error and not replaced.
    EXPECT_EQ(makePrivateFolder(home.path() / "fichero"), std::errc::not_a_directory);
}

TEST(AtomicFile, AWriteViaAnotherFolderLeavesNoTemporaryFileInEither) {
    testing::TempHome home;
    const fs::path synced = home.path() / "Compartida";
    const fs::path staging = home.path() / "aparte";
    fs::create_directories(synced);
    fs::create_directories(staging);
    ASSERT_TRUE(sameFileSystem(synced, staging));
    ASSERT_FALSE(atomicWriteVia(staging, synced / "a.json", "uno"));
    ASSERT_FALSE(atomicWriteVia(staging, synced / "a.json", "dos"));
    EXPECT_EQ(readFile(synced / "a.json"), "dos");
    EXPECT_EQ(std::distance(fs::directory_iterator(synced), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(staging));
    // A folder that cannot take the temporary file: nothing is put in place.
    EXPECT_TRUE(atomicWriteVia(home.path() / "no-existe", synced / "a.json", "tres"));
    EXPECT_EQ(readFile(synced / "a.json"), "dos");
}

// An append ends whole or not at all: one cut short by a full disk (here a file size limit) is
// taken back, and the lines before it stay.
TEST(AtomicFile, AnAppendIsWholeOrTakenBack) {
    testing::TempHome home;
    const fs::path file = home.path() / "cambios.jsonl";
    ASSERT_FALSE(durableAppend(file, "uno\n"));
    ASSERT_FALSE(durableAppend(file, "dos\n"));
    EXPECT_EQ(readFile(file), "uno\ndos\n");

    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = was;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::error_code ec = durableAppend(file, "una línea larga\n");
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(ec);
    EXPECT_EQ(readFile(file), "uno\ndos\n");
    EXPECT_TRUE(durableAppend(home.path() / "no-existe" / "a.jsonl", "x\n"));
}

}  // namespace
}  // namespace velumo
