#include "platform/linux/DesktopEntryRegistration.h"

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
        std::ofstream(source / "resources/org.velumo.Velumo.desktop")
            << "[Desktop Entry]\nType=Application\nName=Velumo\nExec=velumo\nIcon=velumo\n"
               "Actions=apuntar;\n\n[Desktop Action apuntar]\nName=Apuntar en Velumo\n"
               "Exec=velumo apuntar\n";
        std::ofstream(source / "resources/icons/hicolor/scalable/apps/velumo.svg") << "<svg/>";
        fs::create_directories(build / "bench");
        std::ofstream(build / "CMakeCache.txt")
            << "CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_HOME_DIRECTORY:INTERNAL=" << source.string()
            << "\n";
    }
    std::string entry() { return readFile(entryPath).value_or(""); }

    testing::TempHome home;
    const fs::path source = home.path() / "src";
    const fs::path build = home.path() / "mi build";
    const fs::path entryPath = home.path() / ".local/share/applications/org.velumo.Velumo.desktop";
};

TEST_F(DesktopEntryRegistrationTest, TheLayoutComesFromWhereTheProgramIs) {
    const auto inBuild = InstallLayout::of(build / "velumo");
    ASSERT_TRUE(inBuild.buildTree);
    EXPECT_EQ(inBuild.pageFolder(), source / "resources");
    EXPECT_EQ(inBuild.webExtensionFolder(), build / "webext");
    EXPECT_EQ(InstallLayout::of(build / "bench/velumo_start_probe").buildTree, build);
    const auto installed = InstallLayout::of("/opt/otro/bin/velumo");
    EXPECT_FALSE(installed.buildTree);
    EXPECT_EQ(installed.pageFolder(), "/opt/otro/share/velumo");
    EXPECT_EQ(installed.webExtensionFolder(), "/opt/otro/lib/velumo");
    EXPECT_EQ(installed.notesProgram(), "/opt/otro/bin/velumo-notas");
}

TEST_F(DesktopEntryRegistrationTest, ABuildWritesItsOwnEntryAndReplacesOnlyItsOwn) {
    DesktopEntryRegistration(InstallLayout::of(build / "velumo")).installIntoApplications();
    const std::string first = entry();
    EXPECT_NE(first.find("[Desktop Entry]\nX-Velumo-Build=true\n"), std::string::npos);
    EXPECT_NE(first.find("Exec=\"" + (build / "velumo").string() + "\"\n"), std::string::npos);
    EXPECT_NE(first.find("Exec=\"" + (build / "velumo").string() + "\" apuntar\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(home.path() / ".local/share/icons/hicolor/scalable/apps/velumo.svg"));

    // A second run (another build) replaces its own entry.
    const fs::path other = home.path() / "otra";
    fs::create_directories(other);
    fs::copy_file(build / "CMakeCache.txt", other / "CMakeCache.txt");
    DesktopEntryRegistration(InstallLayout::of(other / "velumo")).installIntoApplications();
    EXPECT_NE(entry().find("Exec=\"" + (other / "velumo").string() + "\""), std::string::npos);

    // Another program's entry of that name stays as it is.
    const std::string foreign = "[Desktop Entry]\nType=Application\nName=Otro\nExec=otro\n";
    std::ofstream(entryPath) << foreign;
    DesktopEntryRegistration(InstallLayout::of(build / "velumo")).installIntoApplications();
    EXPECT_EQ(entry(), foreign);
}

TEST_F(DesktopEntryRegistrationTest, AnInstalledProgramWritesNothing) {
    DesktopEntryRegistration(InstallLayout::of("/usr/bin/velumo")).installIntoApplications();
    EXPECT_FALSE(fs::exists(entryPath));
}

}  // namespace
}  // namespace velumo
