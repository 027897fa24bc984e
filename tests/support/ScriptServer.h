#pragma once
// A local test server written in Python (tests/support/*.py): started with its arguments, it
// prints its port on its first line and runs until its standard input closes.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace velumo::testing {

class ScriptServer {
  public:
    ScriptServer(const std::string& script, std::vector<std::string> arguments) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>("python3"),
                                    const_cast<char*>(script.c_str())};
            for (auto& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        char buf[16] = {};
        ssize_t n;
        do {  // a signal (a child of the test ending) may interrupt the wait
            n = ::read(out[0], buf, sizeof buf - 1);
        } while (n < 0 && errno == EINTR);
        // Kept open while the server runs: it may still be writing the end of its line.
        stdout_ = out[0];
        port = n > 0 ? std::atoi(buf) : 0;
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;
    ~ScriptServer() {
        ::close(stdin_);
        ::close(stdout_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    int port = 0;

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int stdin_ = -1;
};

}  // namespace velumo::testing
