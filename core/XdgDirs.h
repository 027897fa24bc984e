#pragma once
// The user's base folders, read from HOME and the XDG variables at every call (never cached),
// so that tests can run in a temporary home.

#include <filesystem>

namespace velumo::xdg {

std::filesystem::path home();
std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path cacheHome();   // $XDG_CACHE_HOME or ~/.cache

}  // namespace velumo::xdg
