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
#include <sstream>
#include <string>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "platform/linux/base/DesktopEntryRegistration.h"
#include "platform/linux/ocr/OcrTextExtraction.h"
#include "store/DataFolder.h"
#include "tests/support/Waits.h"

// Last: GLib's headers.
#include <gio/gdesktopappinfo.h>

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

fs::path temporaryFolder() {
    std::string t = (fs::temp_directory_path() / "velumo-install-XXXXXX").string();
    return ::mkdtemp(t.data());
}

class InstallTest : public ::testing::Test {
  protected:
    InstallTest() : dir(temporaryFolder()) {}
    ~InstallTest() override { fs::remove_all(dir); }

    // The Debian package, built once for the suite.
    static const fs::path& deb() {
        if (deb_.empty() && run("cd '" + debFolder_.string() +
                                "' && cpack -G DEB --config '" VELUMO_BUILD_DIR
                                "/CPackConfig.cmake' >/dev/null 2>&1") == 0)
            for (const auto& e : fs::directory_iterator(debFolder_))
                if (e.path().extension() == ".deb") deb_ = e.path();
        return deb_;
    }
    static void SetUpTestSuite() { debFolder_ = temporaryFolder(); }
    static void TearDownTestSuite() { fs::remove_all(debFolder_); }

    const fs::path dir;
    static inline fs::path debFolder_, deb_;
};

// The applications folder of the person's own entries.
fs::path userApplications() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
}

// What the desktop finds under a desktop ID, with the system's entries in `systemData` (as
// XDG_DATA_DIRS) and its programs on the PATH: "file|Name|Exec", or "" when nothing. Asked in a
// process of its own, since GIO reads the folders once.
std::string resolve(const std::string& id, const fs::path& systemData) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("XDG_DATA_DIRS", systemData.c_str(), 1);
        const std::string path = (systemData.parent_path() / "bin").string() + ":" +
                                 (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
        std::string out;
        if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) {
            out = std::string(g_desktop_app_info_get_filename(info)) + "|" +
                  g_app_info_get_name(G_APP_INFO(info)) + "|" +
                  g_app_info_get_commandline(G_APP_INFO(info));
            g_object_unref(info);
        }
        const ssize_t written = ::write(fds[1], out.data(), out.size());
        ::_exit(written == ssize_t(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buf[1024];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST_F(InstallTest, AnInstallationMovedToAnotherPrefixShowsItsPageAndItsBridgeWorks) {
    ASSERT_EQ(run("DESTDIR='" + (dir / "stage").string() +
                  "' cmake --install '" VELUMO_BUILD_DIR "' --prefix /usr --strip >/dev/null"),
              0);
    // Moved away from the prefix it was installed for.
    const fs::path prefix = dir / "otro sitio";
    fs::rename(dir / "stage/usr", prefix);
    for (const char* file :
         {"bin/velumo", "bin/velumo-notas", "lib/velumo/webext/libvelumo-webext.so",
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

    // An entry that an older build left under the package's desktop ID (it carries the build's
    // marker) would hide the installed program's: the program removes it.
    fs::create_directories(userApplications());
    std::ofstream(userApplications() / "org.velumo.Velumo.desktop")
        << "[Desktop "
           "Entry]\nX-Velumo-Build=true\nType=Application\nName=Velumo\nExec=\"" VELUMO_BUILD_DIR
           "/velumo\"\n";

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
    // A second after its start, the program looks at the application list.
    const bool staleRemoved =
        stored && testing::waitFor(
                      [] { return !fs::exists(userApplications() / "org.velumo.Velumo.desktop"); });
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(staleRemoved);
    // An installed program does not put a developer's entry into the menu, and took the stale
    // one away.
    EXPECT_FALSE(fs::exists(userApplications() / "org.velumo.Velumo.desktop"));
    EXPECT_FALSE(fs::exists(userApplications() / "org.velumo.Velumo.Devel.desktop"));
}

// The package's entry and a build tree's each answer to their own desktop ID: a build run before
// the package is installed, and an older build's entry under the package's ID, hide nothing; the
// build's entry outlives the package's removal.
TEST_F(InstallTest, ThePackageAndABuildTreeEachHaveTheirOwnDesktopId) {
    ASSERT_FALSE(deb().empty());
    const fs::path root = dir / "root";
    ASSERT_EQ(run("dpkg-deb -x '" + deb().string() + "' '" + root.string() + "'"), 0);
    const fs::path system = root / "usr/share";
    const std::string build = VELUMO_BUILD_DIR "/velumo";

    fs::create_directories(userApplications());
    std::ofstream(userApplications() / "org.velumo.Velumo.desktop")
        << "[Desktop Entry]\nX-Velumo-Build=true\nType=Application\nName=Velumo\nExec=\"" << build
        << "\"\n";
    DesktopEntryRegistration(InstallLayout::of(build)).installIntoApplications();
    // Installed: the program's start from the package takes nothing away from the build.
    DesktopEntryRegistration(InstallLayout::of(root / "usr/bin/velumo")).installIntoApplications();

    EXPECT_EQ(resolve("org.velumo.Velumo.desktop", system),
              (system / "applications/org.velumo.Velumo.desktop").string() + "|Velumo|velumo");
    EXPECT_EQ(resolve("org.velumo.Velumo.Devel.desktop", system),
              (userApplications() / "org.velumo.Velumo.Devel.desktop").string() +
                  "|Velumo (desarrollo)|\"" + build + "\"");
    // The package removed: its ID finds nothing, the build's stays.
    fs::remove_all(root);
    EXPECT_EQ(resolve("org.velumo.Velumo.desktop", system), "");
    EXPECT_NE(resolve("org.velumo.Velumo.Devel.desktop", system), "");
}

TEST_F(InstallTest, TheDebianPackageHasTheFilesAndPassesLintian) {
    ASSERT_FALSE(deb().empty());
    const std::string contents = output("dpkg-deb --contents '" + deb().string() + "'");
    for (const char* file :
         {"./usr/bin/velumo", "./usr/bin/velumo-notas",
          "./usr/lib/velumo/webext/libvelumo-webext.so",
          "./usr/lib/velumo/modules/libvelumo-ocr.so", "./usr/lib/velumo/modules/libvelumo-eds.so",
          "./usr/lib/velumo/modules/libvelumo-mail.so",
          "./usr/lib/velumo/modules/libvelumo-http.so", "./usr/share/velumo/index.html",
          "./usr/share/velumo/js/main.js", "./usr/share/applications/org.velumo.Velumo.desktop",
          "./usr/share/metainfo/org.velumo.Velumo.metainfo.xml", "./usr/share/doc/velumo/copyright",
          "./usr/share/man/man1/velumo.1.gz", "./usr/share/man/man1/velumo-notas.1.gz"})
        EXPECT_NE(contents.find(file), std::string::npos) << file;
    const std::string control =
        output("dpkg-deb --field '" + deb().string() + "' Depends Recommends");
    EXPECT_NE(control.find("libwebkit2gtk-4.1"), std::string::npos)
        << control;                                                         // from the libraries
    EXPECT_NE(control.find("libtesseract"), std::string::npos) << control;  // of the modules
    EXPECT_NE(control.find("evolution-data-server"), std::string::npos) << control;
    // The data of every language the OCR asks for.
    std::istringstream languages(OcrTextExtraction::kLanguages);
    for (std::string language; std::getline(languages, language, '+');)
        EXPECT_NE(control.find("tesseract-ocr-" + language), std::string::npos) << control;
    // The description is the text as written: no list separator of the build's.
    const std::string description = output("dpkg-deb --field '" + deb().string() + "' Description");
    EXPECT_EQ(description.find(';'), std::string::npos) << description;
    // No errors and no warnings; the manual pages read without complaint.
    const std::string report =
        output("lintian --no-tag-display-limit '" + deb().string() + "' 2>&1");
    EXPECT_EQ(report.find("\nE: "), std::string::npos) << report;
    EXPECT_FALSE(report.starts_with("E: ")) << report;
    EXPECT_EQ(report.find("W: "), std::string::npos) << report;
    for (const char* page : {"velumo", "velumo-notas"})
        EXPECT_EQ(output("cd '" + dir.string() + "' && dpkg-deb --fsys-tarfile '" + deb().string() +
                         "' | tar -xO ./usr/share/man/man1/" + page +
                         ".1.gz | gunzip | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 "
                         "-l - 2>&1 >/dev/null"),
                  "")
            << page;
}

}  // namespace
}  // namespace velumo
