/*
 * Finds the home folder and places the data, configuration and cache folders under it unless an
 * absolute path in the environment overrides them.
 */
#include "core/XdgDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace velumo::xdg {
namespace {

// The XDG rules ignore relative paths.
std::filesystem::path fromEnv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') return v;
    return home() / fallback;
}

}  // namespace

std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    if (h && h[0]) return h;
    // An unset or empty HOME falls back to the user database entry, then to "/".
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path dataHome() {
    return fromEnv("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path configHome() {
    return fromEnv("XDG_CONFIG_HOME", ".config");
}
std::filesystem::path cacheHome() {
    return fromEnv("XDG_CACHE_HOME", ".cache");
}

}  // namespace velumo::xdg
