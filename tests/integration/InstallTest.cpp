// The install tree and the packages: installed into a temporary DESTDIR, moved to another
// prefix and run under Xvfb; the desktop entry and the metainfo validated; the Debian package
// built, listed and checked with lintian.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "store/DataFolder.h"
#include "tests/support/Waits.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

// The command's exit status.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class InstallTest : public ::testing::Test {
  protected:
    InstallTest() {
        std::string t = (fs::temp_directory_path() / "velumo-install-XXXXXX").string();
        dir = ::mkdtemp(t.data());
    }
    ~InstallTest() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(InstallTest, AnInstallationMovedToAnotherPrefixShowsItsPageAndItsBridgeWorks) {
    ASSERT_EQ(run("DESTDIR='" + (dir / "stage").string() +
                  "' cmake --install '" VELUMO_BUILD_DIR "' --prefix /usr --strip >/dev/null"),
              0);
    // Moved away from the prefix it was installed for.
    const fs::path prefix = dir / "otro sitio";
    fs::rename(dir / "stage/usr", prefix);
    for (const char* file :
         {"bin/velumo", "bin/velumo-notas", "lib/velumo/libvelumo-webext.so",
          "lib/velumo/modules/libvelumo-eds.so", "lib/velumo/modules/libvelumo-ocr.so",
          "lib/velumo/modules/libvelumo-mail.so", "lib/velumo/modules/libvelumo-http.so",
          "share/velumo/index.html", "share/velumo/js/main.js",
          "share/applications/org.velumo.Velumo.desktop",
          "share/metainfo/org.velumo.Velumo.metainfo.xml",
          "share/icons/hicolor/scalable/apps/velumo.svg",
          "share/icons/hicolor/symbolic/apps/velumo-symbolic.svg"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    EXPECT_EQ(run("desktop-file-validate '" +
                  (prefix / "share/applications/org.velumo.Velumo.desktop").string() + "'"),
              0);
    EXPECT_EQ(
        run("appstreamcli validate --no-net '" +
            (prefix / "share/metainfo/org.velumo.Velumo.metainfo.xml").string() + "' >/dev/null"),
        0);
    // The installed (stripped) binary names no folder of the build or the source.
    EXPECT_EQ(run("grep -q -F '" VELUMO_BUILD_DIR "/' '" + (prefix / "bin/velumo").string() + "'"),
              1);

    // The bundled page turns a text from the command line into a task, which it stores: the
    // page was found, its bridge and the web extension work, and the data reaches the disk.
    fs::remove_all(dataFolderURL());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("VELUMO_PAGE_DIR");
        const std::string program = (prefix / "bin/velumo").string();
        ::execl(program.c_str(), program.c_str(), "apuntar", "Instalado y movido", nullptr);
        ::_exit(127);
    }
    const bool stored = testing::waitFor([] {
        const auto text = readFile(dataFileURL());
        return text && text->find("Instalado y movido") != std::string::npos;
    });
    // The page reads the agenda at start: the calendar module is found in the moved prefix.
    const std::string module = (prefix / "lib/velumo/modules/libvelumo-eds.so").string();
    const bool loaded =
        stored && testing::waitFor([&] {
            std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
            return std::string(std::istreambuf_iterator<char>(maps), {}).find(module) !=
                   std::string::npos;
        });
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(loaded);
    // An installed program does not put a developer's entry into the menu.
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_DATA_HOME")) /
                            "applications/org.velumo.Velumo.desktop"));
}

TEST_F(InstallTest, TheDebianPackageHasTheFilesAndPassesLintian) {
    ASSERT_EQ(
        run("cd '" + dir.string() +
            "' && cpack -G DEB --config '" VELUMO_BUILD_DIR "/CPackConfig.cmake' >/dev/null 2>&1"),
        0);
    fs::path deb;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty());
    const std::string contents = output("dpkg-deb --contents '" + deb.string() + "'");
    for (const char* file :
         {"./usr/bin/velumo", "./usr/bin/velumo-notas", "./usr/lib/velumo/libvelumo-webext.so",
          "./usr/lib/velumo/modules/libvelumo-ocr.so", "./usr/lib/velumo/modules/libvelumo-eds.so",
          "./usr/lib/velumo/modules/libvelumo-mail.so",
          "./usr/lib/velumo/modules/libvelumo-http.so", "./usr/share/velumo/index.html",
          "./usr/share/velumo/js/main.js", "./usr/share/applications/org.velumo.Velumo.desktop",
          "./usr/share/metainfo/org.velumo.Velumo.metainfo.xml",
          "./usr/share/doc/velumo/copyright"})
        EXPECT_NE(contents.find(file), std::string::npos) << file;
    const std::string control =
        output("dpkg-deb --field '" + deb.string() + "' Depends Recommends");
    EXPECT_NE(control.find("libwebkit2gtk-4.1"), std::string::npos)
        << control;                                                         // from the libraries
    EXPECT_NE(control.find("libtesseract"), std::string::npos) << control;  // of the modules
    EXPECT_NE(control.find("evolution-data-server"), std::string::npos) << control;
    EXPECT_NE(control.find("tesseract-ocr-spa"), std::string::npos) << control;
    const std::string report = output("lintian --no-tag-display-limit '" + deb.string() + "' 2>&1");
    EXPECT_EQ(report.find("\nE: "), std::string::npos) << report;
    EXPECT_FALSE(report.starts_with("E: ")) << report;
}

}  // namespace
}  // namespace velumo
