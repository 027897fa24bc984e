#pragma once
// One machine of the sync tests: the sync peer program (SyncPeer.cpp) with its own HOME, XDG
// folders and session bus, on the test's display. Scripts go to its page one at a time and
// their answers come back; stopping it closes its input, which quits it as Salir does. The
// process group is ended in the destructor; the HOME stays until its owner removes it, so that
// a peer can be started again on the same data.
//
// Not thread-safe: one test thread drives it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"
#include "tests/support/DocumentPortal.h"
#include "tests/support/Patience.h"

namespace velumo::testing {

class SyncPeerProcess {
  public:
    SyncPeerProcess(std::filesystem::path home, std::string program)
        : home_(std::move(home)), program_(std::move(program)) {
        for (const char* dir : {".local/share", ".config", ".cache", "runtime"})
            std::filesystem::create_directories(home_ / dir);
        ::chmod((home_ / "runtime").c_str(), 0700);
    }
    SyncPeerProcess(const SyncPeerProcess&) = delete;
    SyncPeerProcess& operator=(const SyncPeerProcess&) = delete;
    ~SyncPeerProcess() {
        if (pid_ > 0) {
            closeInput();
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            unmountDocumentPortal(home_ / "runtime");
        }
        if (output_ >= 0) ::close(output_);
    }

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path log() const { return home_ / "peer.log"; }
    std::filesystem::path dataFolder() const { return home_ / ".local/share/Velumo"; }
    std::filesystem::path settingsFile() const { return home_ / ".config/velumo/ajustes.json"; }
    bool running() const { return pid_ > 0; }

    // Starts the program; true once its page is ready.
    bool start(std::chrono::milliseconds limit = 3 * kPatience) {
        if (running()) return true;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, in[0], 0);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_addopen(&files, 2, log().c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> args = {"dbus-run-session", "--", program_};
        std::vector<std::string> env = {
            "HOME=" + home_.string(),
            "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
            "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
            "GDK_BACKEND=x11",
            "NO_AT_BRIDGE=1",
            "LANG=C.UTF-8",
            // GTK, fontconfig and the engines keep caches for the process's life; a sanitizer's
            // report ends the program at once, with a failing status.
            "ASAN_OPTIONS=detect_leaks=0",
            "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1",
        };
        for (const char* name : {"PATH", "DISPLAY", "TZ", "TMPDIR"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int spawned =
            ::posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        ::close(in[0]);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(in[1]);
            ::close(out[0]);
            return false;
        }
        pid_ = pid;
        input_ = in[1];
        output_ = out[0];
        buffered_.clear();
        return readLine(limit) == "ready";
    }

    // Evaluates a script (one line) in the page; its string result, nullopt for any other
    // result, an error or no answer.
    std::optional<std::string> eval(std::string script,
                                    std::chrono::milliseconds limit = kPatience) {
        if (!running()) return std::nullopt;
        for (char& c : script)
            if (c == '\n') c = ' ';
        script += '\n';
        for (size_t sent = 0; sent < script.size();) {
            const ssize_t n = ::write(input_, script.data() + sent, script.size() - sent);
            if (n <= 0) return std::nullopt;
            sent += size_t(n);
        }
        const auto line = readLine(limit);
        if (!line || *line == "null") return std::nullopt;
        const auto value = json::parse(*line);
        if (!value || !value->is_string()) return std::nullopt;
        return std::string(value->as_string());
    }

    // Quits the program as Salir does and waits until it has ended; its exit status, or -1.
    int stop(std::chrono::milliseconds limit = 2 * kPatience) {
        if (!running()) return -1;
        closeInput();
        int status = 0;
        const bool ended =
            pollUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        ::kill(-pid_, SIGKILL);  // the services its bus started, or the program itself
        if (!ended) ::waitpid(pid_, &status, 0);
        pid_ = -1;
        unmountDocumentPortal(home_ / "runtime");
        ::close(output_);
        output_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static constexpr std::string_view kPrefix = "peer: ";

    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t at; (at = buffered_.find('\n')) != std::string::npos;) {
                std::string line = buffered_.substr(0, at);
                buffered_.erase(0, at + 1);
                // The program's own lines; the services of its bus print there too.
                if (line.starts_with(kPrefix)) return line.substr(kPrefix.size());
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{.fd = output_, .events = POLLIN, .revents = 0};
            const int ready = ::poll(&fd, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char buffer[65536];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            buffered_.append(buffer, size_t(n));
        }
    }

    std::filesystem::path home_;
    std::string program_;
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string buffered_;
};

}  // namespace velumo::testing
