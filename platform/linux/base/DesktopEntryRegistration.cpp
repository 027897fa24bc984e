#include "platform/linux/base/DesktopEntryRegistration.h"

#include <glib.h>

#include <cstdio>
#include <sstream>

#include "core/AtomicFile.h"
#include "core/XdgDirs.h"

namespace velumo {

namespace fs = std::filesystem;

namespace {

void logFailure(const std::string& why) {
    std::fprintf(stderr, "No se pudo instalar Velumo: %s\n", why.c_str());
}

// A desktop entry's Exec value for a path: quoted, with the characters Exec reserves escaped.
std::string execQuoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// The shipped entry with its Exec lines pointing at this build's program, the build's name, and
// the marker.
std::optional<std::string> buildEntry(const fs::path& shipped, const fs::path& program) {
    const auto text = readFile(shipped);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string out;
    bool inAction = false;  // in a group after the main one (an action's own name)
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Exec=velumo"))
            line = "Exec=" + execQuoted(program.string()) + line.substr(11);
        if (line.starts_with("Name=") && !inAction)
            line = std::string("Name=") + DesktopEntryRegistration::kBuildName;
        if (line.starts_with("[")) inAction = line != "[Desktop Entry]";
        out += line + "\n";
        if (line == "[Desktop Entry]")
            out += std::string(DesktopEntryRegistration::kMarker) + "=true\n";
    }
    return out;
}

bool isOurs(const fs::path& entry) {
    const auto text = readFile(entry);
    return text && text->find(std::string("\n") + DesktopEntryRegistration::kMarker + "=true") !=
                       std::string::npos;
}

// The desktop reads its list again (its file monitors do it too where there are some).
void updateApplicationList(const fs::path& applications) {
    if (gchar* tool = g_find_program_in_path("update-desktop-database")) {
        const std::string folder = applications.string();
        gchar* argv[] = {tool, const_cast<gchar*>(folder.c_str()), nullptr};
        g_spawn_async(nullptr, argv, nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr);
        g_free(tool);
    }
}

}  // namespace

void DesktopEntryRegistration::installIntoApplications() {
    const fs::path applications = xdg::dataHome() / "applications";
    std::error_code ec;
    // A build's entry under the installed program's ID would hide the package's.
    const fs::path stale = applications / kEntryName;
    const bool removed = isOurs(stale) && fs::remove(stale, ec);
    if (!layout_.buildTree) {  // an installed program is in the list already
        if (removed) updateApplicationList(applications);
        return;
    }
    const fs::path target = applications / kBuildEntryName;
    if (fs::exists(target, ec) && !isOurs(target)) return;  // another program's entry

    const auto entry = buildEntry(layout_.desktopEntry(), layout_.executable);
    if (!entry) return logFailure("no se encuentra " + layout_.desktopEntry().string());
    fs::create_directories(applications, ec);
    if (auto error = atomicWrite(target, *entry)) return logFailure(error.message());

    const fs::path icons = xdg::dataHome() / "icons/hicolor";
    for (const char* icon : {"scalable/apps/velumo.svg", "symbolic/apps/velumo-symbolic.svg"}) {
        const auto bytes = readFile(layout_.iconFolder() / "hicolor" / icon);
        if (!bytes) continue;
        fs::create_directories((icons / icon).parent_path(), ec);
        if (auto error = atomicWrite(icons / icon, *bytes)) logFailure(error.message());
    }
    updateApplicationList(applications);
}

}  // namespace velumo
