#pragma once
// A real Dovecot IMAP server on 127.0.0.1 for tests and benchmarks: its own configuration in a
// temporary folder, TLS from a test authority that only its users trust (implicit TLS on one
// port, STARTTLS on another), a password file and one Maildir per user, seeded by the test.

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Patience.h"
#include "tests/support/TestAuthority.h"

namespace velumo::testing {

namespace fs = std::filesystem;

class ImapServer {
  public:
    ImapServer() {
        std::string templ = (fs::temp_directory_path() / "velumo-imap-XXXXXX").string();
        dir = ::mkdtemp(templ.data());
        ::chmod(dir.c_str(), 0755);  // the server's own users pass through
        certified = makeTestCertificates(dir);
        imapsPort = freePort();
        imapPort = freePort();
        fs::create_directories(dir / "run");
        fs::create_directories(dir / "state");
        std::ofstream(dir / "passwd").close();
    }
    ImapServer(const ImapServer&) = delete;
    ImapServer& operator=(const ImapServer&) = delete;
    ~ImapServer() {
        stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void addUser(const std::string& user, const std::string& password) {
        std::ofstream(dir / "passwd", std::ios::app) << user << ":{PLAIN}" << password << "\n";
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir(user) / sub);
        own(dir / "mail");
    }
    fs::path maildir(const std::string& user) const { return dir / "mail" / user / "Maildir"; }

    // Puts a message into the user's inbox as received at `received` (0: the epoch), with the
    // Maildir flags given ("S" seen, "F" flagged). Messages are numbered in the order given.
    fs::path deliver(const std::string& user, const std::string& raw, std::time_t received,
                     const std::string& flags = "") {
        char name[64];
        const int n = ++delivered_;
        std::snprintf(name, sizeof name, "%010d.M%dP1.velumo:2,%s", n, n, flags.c_str());
        const fs::path file = maildir(user) / "cur" / name;
        {
            std::ofstream out(dir / "tmp-message", std::ios::binary);
            out << raw;
        }
        ::utimbuf times{received, received};
        ::utime((dir / "tmp-message").c_str(), &times);
        own(dir / "tmp-message");
        fs::rename(dir / "tmp-message", file);
        return file;
    }

    bool start() {
        writeConfig();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);                     // with its login and mail processes, ended as one
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // and never outliving the test
            ::execlp("dovecot", "dovecot", "-F", "-c", (dir / "dovecot.conf").c_str(), nullptr);
            ::_exit(127);
        }
        // Ready once both ports take connections; a server that ended will not be.
        bool ended = false;
        pollUntil([&] {
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            return ended || (accepts(imapsPort) && accepts(imapPort));
        });
        if (ended) pid_ = -1;
        return !ended && accepts(imapsPort) && accepts(imapPort);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        // Its login and mail processes end with it; the ports are free once they have.
        if (!pollUntil([this] { return !accepts(imapsPort) && !accepts(imapPort); }))
            std::fprintf(stderr, "ImapServer: its ports still take connections after %lld s\n",
                         static_cast<long long>(kPatience.count()));
    }

    // The running server gives `user`'s inbox UIDs from `uid` on, for the messages that arrive
    // from now on (doveadm; its inbox is opened first, so that it has a UID validity).
    bool setNextUid(const std::string& user, uint32_t uid) const {
        const std::string doveadm = "doveadm -c '" + (dir / "dovecot.conf").string() + "' ";
        const std::string quiet = " >>'" + (dir / "log").string() + "' 2>&1";
        return std::system(
                   (doveadm + "mailbox status -u '" + user + "' uidnext INBOX" + quiet).c_str()) ==
                   0 &&
               std::system((doveadm + "mailbox update --min-next-uid " + std::to_string(uid) +
                            " -u '" + user + "' INBOX" + quiet)
                               .c_str()) == 0;
    }

    fs::path ca() const { return dir / "ca.pem"; }
    std::string log() const {
        std::ifstream in(dir / "log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir;
    int imapsPort = 0;
    int imapPort = 0;
    bool certified = false;

  private:
    static int freePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }
    static bool accepts(int port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }
    // As root, Dovecot's login processes and the mail run as its own users, which own the mail.
    bool root() const { return ::geteuid() == 0; }
    void own(const fs::path& p) const {
        if (!root()) return;
        const passwd* pw = ::getpwnam("dovecot");
        if (!pw) return;
        if (fs::is_directory(p))
            for (const auto& e : fs::recursive_directory_iterator(p))
                ::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
        ::lchown(p.c_str(), pw->pw_uid, pw->pw_gid);
    }
    void writeConfig() const {
        const std::string d = dir.string();
        std::string user, group;
        if (root()) {
            user = "dovecot";
            group = "dovecot";
        } else {
            user = ::getpwuid(::geteuid())->pw_name;
            group = ::getgrgid(::getegid())->gr_name;
        }
        std::ofstream c(dir / "dovecot.conf");
        c << "protocols = imap\nlisten = 127.0.0.1\n"
          << "base_dir = " << d << "/run\nstate_dir = " << d << "/state\n"
          << "log_path = " << d << "/log\ninfo_log_path = " << d << "/log\n"
          << "ssl = yes\nssl_cert = <" << d << "/server.pem\nssl_key = <" << d << "/server.key\n"
          << "auth_mechanisms = plain login\ndisable_plaintext_auth = yes\n"
          << "default_internal_user = " << user << "\ndefault_internal_group = " << group << "\n"
          << "first_valid_uid = 1\n"
          << "default_login_user = " << (root() ? "dovenull" : user) << "\n"
          << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "/passwd\n}\n"
          << "userdb {\n  driver = static\n  args = uid=" << user << " gid=" << group
          << " home=" << d << "/mail/%u\n}\n"
          << "mail_location = maildir:" << d << "/mail/%u/Maildir\n"
          << "service imap-login {\n  chroot =\n"
          << "  inet_listener imap {\n    port = " << imapPort << "\n  }\n"
          << "  inet_listener imaps {\n    port = " << imapsPort << "\n    ssl = yes\n  }\n}\n"
          << "service anvil {\n  chroot =\n}\n";
    }

    pid_t pid_ = -1;
    int delivered_ = 0;
};

}  // namespace velumo::testing
