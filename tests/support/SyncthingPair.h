#pragma once
// Two real Syncthing instances (Debian's `syncthing`) that keep one folder in step between them,
// for tests of what two machines see through a folder sync. Everything stays on 127.0.0.1: the
// configuration is written before the first start with global and local discovery, relays, NAT
// traversal, usage and crash reporting and upgrades off, and each instance knows the other only
// by its id at tcp://127.0.0.1:<port>. Each has its own home under one temporary folder, removed
// with the pair; the processes are ended in the destructor.
//
// Not thread-safe: one test thread drives the pair. Every wait is on a condition, with
// kPatience (or more) as the guard against a hang.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Json.h"
#include "tests/support/Patience.h"

extern char** environ;

namespace velumo::testing {

namespace syncthing_detail {

namespace fs = std::filesystem;

// A port on 127.0.0.1 that nothing listens on now (the kernel's choice, let go at once), and
// none handed out before in this process, so that the ports of one pair never coincide.
inline int freeLoopbackPort() {
    static std::set<int> handed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(s);
        if (port > 0 && handed.insert(port).second) return port;
    }
    return 0;
}

// One HTTP/1.0 request to 127.0.0.1:port (the answer ends with the connection, never chunked):
// the body of a 200 answer, nullopt otherwise (not listening yet, refused, another status).
inline std::optional<std::string> http(int port, const std::string& method,
                                       const std::string& target, const std::string& apiKey) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return std::nullopt;
    timeval limit{.tv_sec = 120, .tv_usec = 0};  // a scan may take a while on a busy machine
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = method + " " + target +
                                    " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nX-API-Key: " + apiKey + "\r\nContent-Length: 0\r\n\r\n";
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            std::array<char, 16384> buffer;
            for (ssize_t n; (n = ::recv(s, buffer.data(), buffer.size(), 0)) > 0;)
                answer.append(buffer.data(), size_t(n));
        }
    }
    ::close(s);
    const size_t head = answer.find("\r\n\r\n");
    if (head == std::string::npos || answer.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    const size_t space = answer.find(' ');
    if (space == std::string::npos || answer.compare(space + 1, 3, "200") != 0) return std::nullopt;
    return answer.substr(head + 4);
}

// Runs a program with its own environment, output into `log`. It stays in the test's process
// group, so that a test runner that ends the test's group ends it too.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const fs::path& log) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &files, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string randomKey() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string key;
    for (int i = 0; i < 32; ++i) key += kLetters[pick(device)];
    return key;
}

// A number member of a JSON object, or -1.
inline double number(const boost::json::value& v, const char* key) {
    const auto* object = v.if_object();
    const auto* member = object ? object->if_contains(key) : nullptr;
    if (!member) return -1;
    if (member->is_int64()) return double(member->as_int64());
    if (member->is_uint64()) return double(member->as_uint64());
    if (member->is_double()) return member->as_double();
    return -1;
}

inline std::string string(const boost::json::value& v, const char* key) {
    const auto* object = v.if_object();
    const auto* member = object ? object->if_contains(key) : nullptr;
    return member && member->is_string() ? std::string(member->as_string()) : std::string();
}

}  // namespace syncthing_detail

// One Syncthing instance: its home (configuration, keys, database, log) and the folder it keeps.
class SyncthingInstance {
  public:
    SyncthingInstance(const std::filesystem::path& root, const std::string& name)
        : name_(name), home_(root / name / "home"), folder_(root / name / "carpeta") {
        namespace d = syncthing_detail;
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(folder_ / ".stfolder");
        apiKey_ = d::randomKey();
        guiPort_ = d::freeLoopbackPort();
        syncPort_ = d::freeLoopbackPort();
        // The keys only; the configuration is written afterwards, before the first start.
        const pid_t pid = d::spawn({"syncthing", "generate", "--home=" + home_.string(),
                                    "--no-default-folder", "--skip-port-probing"},
                                   environment(), log());
        int status = -1;
        if (pid > 0) ::waitpid(pid, &status, 0);
        const std::string config = d::readAll(home_ / "config.xml");
        const size_t at = config.find("<device id=\"");
        if (status == 0 && at != std::string::npos)
            deviceId_ = config.substr(at + 12, config.find('"', at + 12) - at - 12);
    }
    SyncthingInstance(const SyncthingInstance&) = delete;
    SyncthingInstance& operator=(const SyncthingInstance&) = delete;
    ~SyncthingInstance() { stop(); }

    const std::string& name() const { return name_; }
    const std::string& deviceId() const { return deviceId_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path log() const { return home_ / "syncthing.log"; }
    int guiPort() const { return guiPort_; }
    int syncPort() const { return syncPort_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // The whole configuration: this device and `peer` by id, at their loopback ports only, and
    // one folder shared by both, watched for changes and rescanned often.
    void configure(const SyncthingInstance& peer, const std::string& folderId) {
        const auto device = [](const SyncthingInstance& d) {
            return "    <device id=\"" + d.deviceId_ + "\" name=\"" + d.name_ +
                   "\" compression=\"metadata\" introducer=\"false\">\n        "
                   "<address>tcp://127.0.0.1:" +
                   std::to_string(d.syncPort_) +
                   "</address>\n        <autoAcceptFolders>false</autoAcceptFolders>\n    "
                   "</device>\n";
        };
        std::ofstream(home_ / "config.xml")
            << "<configuration version=\"36\">\n"
               "    <folder id=\""
            << folderId << "\" label=\"" << folderId << "\" path=\"" << folder_.string()
            << "\" type=\"sendreceive\" rescanIntervalS=\"5\" fsWatcherEnabled=\"true\" "
               "fsWatcherDelayS=\"1\" ignorePerms=\"false\" autoNormalize=\"true\">\n"
               "        <filesystemType>basic</filesystemType>\n"
               "        <device id=\""
            << deviceId_ << "\"></device>\n        <device id=\"" << peer.deviceId_
            << "\"></device>\n"
               "        <minDiskFree unit=\"%\">0</minDiskFree>\n"
               "        <markerName>.stfolder</markerName>\n"
               "    </folder>\n"
            << device(*this) << device(peer)
            << "    <gui enabled=\"true\" tls=\"false\" debugging=\"false\">\n"
               "        <address>127.0.0.1:"
            << guiPort_ << "</address>\n        <apikey>" << apiKey_
            << "</apikey>\n"
               "    </gui>\n"
               "    <options>\n"
               "        <listenAddress>tcp://127.0.0.1:"
            << syncPort_
            << "</listenAddress>\n"
               "        <globalAnnounceServer></globalAnnounceServer>\n"
               "        <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
               "        <localAnnounceEnabled>false</localAnnounceEnabled>\n"
               "        <relaysEnabled>false</relaysEnabled>\n"
               "        <natEnabled>false</natEnabled>\n"
               "        <startBrowser>false</startBrowser>\n"
               "        <urAccepted>-1</urAccepted>\n"
               "        <urSeen>3</urSeen>\n"
               "        <urURL></urURL>\n"
               "        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
               "        <releasesURL></releasesURL>\n"
               "        <crashReportingEnabled>false</crashReportingEnabled>\n"
               "        <crashReportingURL></crashReportingURL>\n"
               "        <announceLANAddresses>false</announceLANAddresses>\n"
               "        <stunKeepaliveStartS>0</stunKeepaliveStartS>\n"
               "        <restartOnWakeup>false</restartOnWakeup>\n"
               "        <reconnectionIntervalS>1</reconnectionIntervalS>\n"
               "        <minHomeDiskFree unit=\"%\">0</minHomeDiskFree>\n"
               "    </options>\n"
               "</configuration>\n";
    }

    // Starts the instance (its configuration written); true once its API answers.
    bool start() {
        namespace d = syncthing_detail;
        if (running()) return true;
        pid_ = d::spawn({"syncthing", "serve", "--home=" + home_.string(), "--no-browser",
                         "--no-restart", "--no-upgrade", "--no-default-folder", "--logflags=3"},
                        environment(), log());
        if (pid_ <= 0) return false;
        return pollUntil([&] { return get("/rest/system/ping").has_value() || !alive(); },
                         2 * kPatience) &&
               alive();
    }

    // Ends the instance (asked first, then made to) and waits until it has.
    void stop() {
        if (!running()) return;
        const pid_t pid = pid_;
        ::kill(pid, SIGTERM);
        if (!pollUntil([&] { return !alive(); }, kPatience)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid_ = -1;
    }

    std::optional<std::string> get(const std::string& target) const {
        return syncthing_detail::http(guiPort_, "GET", target, apiKey_);
    }
    std::optional<std::string> post(const std::string& target) const {
        return syncthing_detail::http(guiPort_, "POST", target, apiKey_);
    }
    std::optional<boost::json::value> getJson(const std::string& target) const {
        const auto body = get(target);
        return body ? json::parse(*body) : std::nullopt;
    }

    // Whether this instance has a connection to the device `id` now.
    bool connectedTo(const std::string& id) const {
        const auto answer = getJson("/rest/system/connections");
        const auto* all = answer && answer->is_object()
                              ? answer->as_object().if_contains("connections")
                              : nullptr;
        const auto* one = all && all->is_object() ? all->as_object().if_contains(id) : nullptr;
        const auto* connected =
            one && one->is_object() ? one->as_object().if_contains("connected") : nullptr;
        return connected && connected->is_bool() && connected->as_bool();
    }

    // The folder's state after a scan of it has ended: idle, nothing to fetch, no errors, and
    // `peer` as up to date as this instance knows. nullopt otherwise; else the global totals,
    // which both sides of a folder in step agree on.
    std::optional<std::string> settled(const std::string& folderId,
                                       const std::string& peerId) const {
        namespace d = syncthing_detail;
        if (!post("/rest/db/scan?folder=" + folderId)) return std::nullopt;
        const auto status = getJson("/rest/db/status?folder=" + folderId);
        if (!status || d::string(*status, "state") != "idle" ||
            d::number(*status, "needTotalItems") != 0 || d::number(*status, "pullErrors") > 0 ||
            d::number(*status, "errors") > 0)
            return std::nullopt;
        const auto peer = getJson("/rest/db/completion?folder=" + folderId + "&device=" + peerId);
        if (!peer || d::number(*peer, "completion") != 100 || d::number(*peer, "needItems") != 0 ||
            d::number(*peer, "needDeletes") != 0)
            return std::nullopt;
        std::string totals;
        for (const char* key : {"globalFiles", "globalDirectories", "globalDeleted", "globalBytes",
                                "localFiles", "localDirectories", "localBytes"})
            totals +=
                std::string(key) + "=" + std::to_string(int64_t(d::number(*status, key))) + " ";
        return totals;
    }

  private:
    // Whether the process still runs; one that has ended is reaped and forgotten.
    bool alive() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }

    // Only what the instance needs, nothing of the test's own environment (no proxy settings).
    // STMONITORED: one process, without the monitor that would start it again as its child in a
    // process group of its own.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {
            "HOME=" + home_.string(), "STNODEFAULTFOLDER=1", "STNOUPGRADE=1", "STNORESTART=1",
            "STMONITORED=yes",        "LANG=C.UTF-8",        "GOMAXPROCS=2"};
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        if (const char* tmp = std::getenv("TMPDIR")) env.push_back(std::string("TMPDIR=") + tmp);
        return env;
    }

    std::string name_;
    std::filesystem::path home_, folder_;
    std::string apiKey_, deviceId_;
    int guiPort_ = 0, syncPort_ = 0;
    pid_t pid_ = -1;
};

// Two instances, "a" and "b", sharing the folder "velumo"; started by the constructor.
class SyncthingPair {
  public:
    static constexpr const char* kFolderId = "velumo";

    SyncthingPair() : root_(makeRoot()), a_(root_, "a"), b_(root_, "b") {
        a_.configure(b_, kFolderId);
        b_.configure(a_, kFolderId);
        started_ = !a_.deviceId().empty() && !b_.deviceId().empty() && a_.start() && b_.start();
    }
    SyncthingPair(const SyncthingPair&) = delete;
    SyncthingPair& operator=(const SyncthingPair&) = delete;
    ~SyncthingPair() {
        a_.stop();
        b_.stop();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Whether both keys were made and both instances answer.
    bool started() const { return started_; }
    SyncthingInstance& side(int i) { return i == 0 ? a_ : b_; }
    const std::filesystem::path& folder(int i) { return side(i).folder(); }

    bool start(int i) { return side(i).start(); }
    void stop(int i) { side(i).stop(); }

    // Until both are connected to each other.
    bool waitConnected(std::chrono::milliseconds limit = 3 * kPatience) {
        return pollUntil(
            [&] { return a_.connectedTo(b_.deviceId()) && b_.connectedTo(a_.deviceId()); }, limit);
    }

    // Until both hold the same folder: each has scanned what is on its disk, fetched everything
    // and sees the other up to date, both agree on the folder's totals, and the files on both
    // disks are the same (names and contents), all at one look.
    bool waitInStep(std::chrono::milliseconds limit = 5 * kPatience) {
        return pollUntil(
            [&] {
                if (!a_.connectedTo(b_.deviceId()) || !b_.connectedTo(a_.deviceId())) return false;
                const auto ta = a_.settled(kFolderId, b_.deviceId());
                const auto tb = ta ? b_.settled(kFolderId, a_.deviceId()) : std::nullopt;
                return ta && tb && *ta == *tb && files(0) == files(1);
            },
            limit);
    }

    // The files of side i's folder by their path in it, with their contents, without
    // Syncthing's own (its marker folder and the temporary files of a transfer).
    std::map<std::string, std::string> files(int i) {
        std::map<std::string, std::string> all;
        std::error_code ec;
        const auto& base = folder(i);
        for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string relative = it->path().lexically_relative(base).string();
            const std::string leaf = it->path().filename().string();
            if (relative.starts_with(".stfolder") || relative.starts_with(".stversions") ||
                leaf.starts_with(".syncthing.") || leaf.starts_with("~syncthing~")) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file()) all[relative] = syncthing_detail::readAll(it->path());
        }
        return all;
    }

    // The sockets of both running instances as `ss -tunapH` lists them (TCP and UDP, listening
    // or connected), one line each.
    std::vector<std::string> sockets() {
        std::set<std::string> pids;
        for (const auto* s : {&a_, &b_})
            if (s->running()) pids.insert("pid=" + std::to_string(s->pid()) + ",");
        const std::filesystem::path out = root_ / "ss.txt";
        const pid_t pid =
            syncthing_detail::spawn({"ss", "-tunapH"}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, out);
        int status = -1;
        if (pid > 0) ::waitpid(pid, &status, 0);
        std::istringstream lines(syncthing_detail::readAll(out));
        std::filesystem::remove(out);
        std::vector<std::string> ours;
        if (status != 0) return ours;
        for (std::string line; std::getline(lines, line);)
            for (const auto& p : pids)
                if (line.find(p) != std::string::npos) ours.push_back(line);
        return ours;
    }

    // Whether a line of sockets() is TCP with 127.0.0.1 on both ends (a listening socket's
    // other end is "0.0.0.0:*").
    static bool onLoopbackOnly(const std::string& line) {
        std::istringstream fields(line);
        std::string netid, state, recvQ, sendQ, local, peer;
        fields >> netid >> state >> recvQ >> sendQ >> local >> peer;
        const auto loopback = [](const std::string& a) { return a.starts_with("127.0.0.1:"); };
        return netid == "tcp" && loopback(local) &&
               (loopback(peer) || (state == "LISTEN" && peer.ends_with(":*")));
    }

  private:
    static std::filesystem::path makeRoot() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "velumo-syncthing-XXXXXX").string();
        return ::mkdtemp(templ.data());
    }

    std::filesystem::path root_;
    SyncthingInstance a_, b_;
    bool started_ = false;
};

}  // namespace velumo::testing
