#pragma once
// A certificate authority that only the tests trust, and a certificate for 127.0.0.1 signed by
// it: ca.pem, server.pem and server.key in `dir`. False when openssl failed.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velumo::testing {

inline bool makeTestCertificates(const std::filesystem::path& dir) {
    const std::string cmd =
        "cd '" + dir.string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Velumo Test CA' "
        "-keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 "
        "&& openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key "
        "-out server.csr >/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf "
        "&& openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext.cnf -out server.pem >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace velumo::testing
