#pragma once
// A local HTTPS server for tests and benchmarks (tests/support/https_server.py), with a
// certificate for 127.0.0.1 from a test authority that only its users trust.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ScriptServer.h"
#include "tests/support/TestAuthority.h"

namespace velumo::testing {

namespace fs = std::filesystem;

// A test authority, a certificate for 127.0.0.1 signed by it, and the server.
class HttpsServer {
  public:
    HttpsServer() {
        fs::create_directories(dir);
        const std::string d = dir.string();
        certified = makeTestCertificates(dir);
        server_ = std::make_unique<ScriptServer>(
            VELUMO_SOURCE_DIR "/tests/support/https_server.py",
            std::vector<std::string>{d + "/server.pem", d + "/server.key"});
        port = server_->port;
    }
    ~HttpsServer() {
        server_.reset();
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
    std::unique_ptr<ScriptServer> server_;
};

}  // namespace velumo::testing
