#pragma once
// The desktop's document portal, started by a test program's own session bus, mounts a file
// system in that program's runtime folder; ended with the rest, it leaves the mount behind,
// which keeps the folder from being removed.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace velumo::testing {

inline void unmountDocumentPortal(const std::filesystem::path& runtimeFolder) {
    const std::string doc = (runtimeFolder / "doc").string();
    std::ifstream mounts("/proc/mounts");
    bool mounted = false;
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
        mounted = mounted || point == doc;
    if (!mounted) return;
    for (const char* program : {"fusermount3", "fusermount", "umount"}) {
        const std::string flags = std::string_view(program) == "umount" ? "-l" : "-uz";
        std::vector<std::string> args = {program, flags, doc};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int status = -1;
        if (::posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) == 0 &&
            ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return;
    }
}

}  // namespace velumo::testing
