#pragma once
// A local HTTPS server for tests and benchmarks (tests/support/https_server.py), with a
// certificate for 127.0.0.1 from a test authority that only its users trust.

#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>
#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velumo::testing {

namespace fs = std::filesystem;

// A test authority, a certificate for 127.0.0.1 signed by it, and the server.
class HttpsServer {
  public:
    HttpsServer() {
        fs::create_directories(dir);
        const std::string d = dir.string();
        const std::string cmd =
            "cd '" + d +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Velumo Test CA' "
            "-keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 "
            "&& "
            "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out "
            "server.csr "
            ">/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ext.cnf -out server.pem >/dev/null 2>&1";
        certified = std::system(cmd.c_str()) == 0;
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execlp("python3", "python3", VELUMO_SOURCE_DIR "/tests/support/https_server.py",
                     (d + "/server.pem").c_str(), (d + "/server.key").c_str(), nullptr);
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
    ~HttpsServer() {
        ::close(stdin_);
        ::close(stdout_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        fs::remove_all(dir);
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }
    fs::path ca() const { return dir / "ca.pem"; }

    fs::path dir = fs::temp_directory_path() / ("velumo-https-" + std::to_string(getpid()));
    int port = 0;
    bool certified = false;

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int stdin_ = -1;
};

}  // namespace velumo::testing
