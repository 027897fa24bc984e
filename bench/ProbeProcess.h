#pragma once
// A probe program (the start probes) run as a child with its output on a pipe, ended with
// SIGTERM when it has not ended by itself.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumo::bench {

class ProbeProcess {
  public:
    // `env`: variables set for the child only.
    ProbeProcess(const char* program, const std::vector<std::pair<const char*, const char*>>& env) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        started = std::chrono::steady_clock::now();
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            for (const auto& [name, value] : env) ::setenv(name, value, 1);
            ::execl(program, program, nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~ProbeProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // Its next line of output, or nullopt when it ends first or `timeout` passes.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto at = buffer_.find('\n'); at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return std::nullopt;
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(n));
        }
    }

    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;  // just before the fork

  private:
    int out_ = -1;
    std::string buffer_;
};

}  // namespace velumo::bench
