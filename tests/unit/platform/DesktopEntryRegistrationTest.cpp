/*
 * Checks what a program run from a build tree writes into the person's applications folder, and
 * what an installed one leaves alone. The fixture lays out a source and a build tree under a
 * temporary home. InstallLayout::of tells from the program's path which kind it is, and
 * DesktopEntryRegistration acts on that layout. The program files themselves are never created,
 * since only their paths matter here.
 */
#include "platform/linux/base/DesktopEntryRegistration.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/AtomicFile.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

class DesktopEntryRegistrationTest : public ::testing::Test {
  protected:
    DesktopEntryRegistrationTest() {
        // A source tree with the shipped entry and icon, and a build tree configured from it.
        fs::create_directories(source / "resources/icons/hicolor/scalable/apps");
        // Each temporary stream closes at the end of its statement, so the text is on disk before
        // the code under test reads it. The folder has to exist by then, because a stream does not
        // create one.
        std::ofstream(source / "resources/org.velumo.Velumo.desktop")
            << "[Desktop Entry]\nType=Application\nName=Velumo\nExec=velumo\nIcon=velumo\n"
               "Actions=apuntar;\n\n[Desktop Action apuntar]\nName=Apuntar en Velumo\n"
               "Exec=velumo apuntar\n";
        std::ofstream(source / "resources/icons/hicolor/scalable/apps/velumo.svg") << "<svg/>";
        fs::create_directories(build / "bench");
        // CMAKE_HOME_DIRECTORY is what leads from the build tree back to the source tree; the two
        // are siblings, so neither path gives the other.
        std::ofstream(build / "CMakeCache.txt")
            << "CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_HOME_DIRECTORY:INTERNAL=" << source.string()
            << "\n";
    }
    // A missing entry reads as an empty string, so the searches below fail their expectations
    // instead of the test crashing.
    std::string entry() { return readFile(entryPath).value_or(""); }

    // Must stay the first member: the paths below are initialised from it in the order of
    // declaration.
    testing::TempHome home;
    const fs::path source = home.path() / "src";
    // The space in the name is deliberate: it makes the quotes around the path in Exec necessary.
    const fs::path build = home.path() / "mi build";
    const fs::path applications = home.path() / ".local/share/applications";
    const fs::path entryPath = applications / "org.velumo.Velumo.Devel.desktop";
    const fs::path packageEntry = applications / "org.velumo.Velumo.desktop";
};

TEST_F(DesktopEntryRegistrationTest, TheLayoutComesFromWhereTheProgramIs) {
    const auto inBuild = InstallLayout::of(build / "velumo");
    ASSERT_TRUE(inBuild.buildTree);
    EXPECT_EQ(inBuild.pageFolder(), source / "resources");
    EXPECT_EQ(inBuild.webExtensionFolder(), build / "webext");
    // bench has no CMakeCache.txt of its own, so the build tree must be found in a folder further
    // up.
    EXPECT_EQ(InstallLayout::of(build / "bench/velumo_start_probe").buildTree, build);
    // Without a build tree the folder above bin is the prefix: /opt/otro/bin/velumo gives
    // /opt/otro, and share, lib and bin are taken from there.
    const auto installed = InstallLayout::of("/opt/otro/bin/velumo");
    EXPECT_FALSE(installed.buildTree);
    EXPECT_EQ(installed.pageFolder(), "/opt/otro/share/velumo");
    EXPECT_EQ(installed.webExtensionFolder(), "/opt/otro/lib/velumo/webext");
    EXPECT_EQ(installed.notesProgram(), "/opt/otro/bin/velumo-notas");
}

TEST_F(DesktopEntryRegistrationTest, ABuildWritesItsOwnEntryAndReplacesOnlyItsOwn) {
    DesktopEntryRegistration(InstallLayout::of(build / "velumo")).installIntoApplications();
    const std::string first = entry();
    // The marker comes right after the group's header. It is what later runs go by when they
    // decide whether an entry may be replaced or removed.
    EXPECT_NE(first.find("[Desktop Entry]\nX-Velumo-Build=true\n"), std::string::npos);
    // Its own name; the actions keep theirs.
    EXPECT_NE(first.find("\nName=Velumo (desarrollo)\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nName=Apuntar en Velumo\n"), std::string::npos) << first;
    EXPECT_FALSE(fs::exists(packageEntry));
    EXPECT_NE(first.find("Exec=\"" + (build / "velumo").string() + "\"\n"), std::string::npos);
    // The action's argument stays outside the quotes; inside them it would become part of the
    // program's path.
    EXPECT_NE(first.find("Exec=\"" + (build / "velumo").string() + "\" apuntar\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(home.path() / ".local/share/icons/hicolor/scalable/apps/velumo.svg"));

    // A second run (another build) replaces its own entry.
    const fs::path other = home.path() / "otra";
    fs::create_directories(other);
    // The copied cache makes this folder a build tree of the same source, so only the program's
    // path differs between the two entries.
    fs::copy_file(build / "CMakeCache.txt", other / "CMakeCache.txt");
    DesktopEntryRegistration(InstallLayout::of(other / "velumo")).installIntoApplications();
    EXPECT_NE(entry().find("Exec=\"" + (other / "velumo").string() + "\""), std::string::npos);

    // Another program's entry of that name stays as it is.
    const std::string foreign = "[Desktop Entry]\nType=Application\nName=Otro\nExec=otro\n";
    // Opening the stream empties the file first, so the build's marker is gone and the entry
    // counts as someone else's.
    std::ofstream(entryPath) << foreign;
    DesktopEntryRegistration(InstallLayout::of(build / "velumo")).installIntoApplications();
    EXPECT_EQ(entry(), foreign);
}

TEST_F(DesktopEntryRegistrationTest, AnInstalledProgramWritesNothing) {
    DesktopEntryRegistration(InstallLayout::of("/usr/bin/velumo")).installIntoApplications();
    EXPECT_FALSE(fs::exists(entryPath));
    EXPECT_FALSE(fs::exists(packageEntry));
}

// An entry that an older build left under the package's ID hides the package's own entry: any
// program removes it, and only when it carries the build's marker.
TEST_F(DesktopEntryRegistrationTest, ABuildsEntryUnderThePackagesIdIsRemoved) {
    const std::string stale =
        "[Desktop Entry]\nX-Velumo-Build=true\nType=Application\n"
        "Name=Velumo\nExec=\"/home/ana/velumo/build/velumo\"\n";
    const std::string own = "[Desktop Entry]\nType=Application\nName=Mi Velumo\nExec=velumo\n";
    struct Case {
        const char* what;
        fs::path program;
        std::string before;
        bool kept;
    };
    // The order matters: the build cases run first and write the entry at entryPath, which the
    // installed cases must then leave alone for the last check to hold.
    for (const auto& c : {Case{"build, stale", build / "velumo", stale, false},
                          Case{"build, the person's own", build / "velumo", own, true},
                          Case{"installed, stale", "/usr/bin/velumo", stale, false},
                          Case{"installed, the person's own", "/usr/bin/velumo", own, true}}) {
        fs::create_directories(applications);
        std::ofstream(packageEntry) << c.before;
        DesktopEntryRegistration(InstallLayout::of(c.program)).installIntoApplications();
        // readFile gives nullopt for a missing file, so one comparison covers both outcomes: the
        // entry kept with the same text, or the entry gone.
        EXPECT_EQ(readFile(packageEntry), c.kept ? std::optional(c.before) : std::nullopt)
            << c.what;
    }
    // The build's own entry, under its own ID, stays when the installed program runs.
    EXPECT_TRUE(fs::exists(entryPath));
}

}  // namespace
}  // namespace velumo
