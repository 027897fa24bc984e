#pragma once
// Starting a program from a test: with the test's environment, some names set or unset, and when
// asked in a process group of its own, which killing -pid then ends whole (with the services its
// session bus started).

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumo::testing {

// Names to set, or (nullopt) to unset, in order.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The program's pid, -1 when no process could be made; a program that cannot be run ends with
// status 127.
inline pid_t spawnProgram(std::vector<std::string> argv, const Environment& environment = {},
                          bool ownGroup = false) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (ownGroup) ::setpgid(0, 0);
    for (const auto& [name, value] : environment)
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    ::execvp(args[0], args.data());
    ::_exit(127);
}

}  // namespace velumo::testing
