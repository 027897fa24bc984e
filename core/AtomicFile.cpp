/*
 * Replaces whole files by writing under a random temporary name and renaming over the target.
 * atomicWrite and atomicWriteVia meet in writeThroughTemp, whose order gives the guarantee: write,
 * set the mode, sync and close the temporary file, rename it, sync the target's folder. atomicCopy
 * first tries a hard link in place of a written file and otherwise reads the source and calls
 * atomicWrite. The names tempNameIn builds are the ones sweepTemporaryFiles looks for, so the two
 * must change together.
 */
#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "core/Uuid.h"

namespace velumo {
namespace {

// Call this straight after the failed call: a close or unlink in between may overwrite errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Owns a file descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives up ownership, so that a caller can check close's result itself and the destructor does
    // not close the same number again.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::string randomSuffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(10, 'x');
    // The array's size counts its closing NUL, hence the minus one: indices run from 0 to 35.
    for (char& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

std::error_code writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked: when 4 of 10 are taken, the next round starts at
        // the remaining 6. EINTR means that nothing was taken, so the same call is repeated.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// A short name of fixed length, whatever the target's: a target name of up to 255 bytes still
// has a temporary name that fits.
std::filesystem::path tempNameIn(const std::filesystem::path& folder) {
    return folder / (std::string(kTempPrefix) + randomSuffix() + std::string(kTempSuffix));
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    // Inode numbers are unique only within one device, so both numbers must match.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A rename changes the folder's entries, not the file's data, so the folder needs a sync of its
// own.
std::error_code syncFolder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return lastError();
    if (::fsync(dir.get()) != 0) return lastError();
    return {};
}

constexpr mode_t kOwnerFile = 0600;

// The mode of an existing file or folder, or nullopt.
std::optional<mode_t> modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

// The mode an owner-only file at `target` gets: 0600, narrowed by the one it replaces.
mode_t ownerOnlyModeFor(const std::filesystem::path& target) {
    const auto existing = modeOf(target);
    // The mask can take permissions away but not add them: 0440 gives 0400, 0755 gives 0600.
    return existing ? *existing & kOwnerFile : kOwnerFile;
}

// Makes `folder` and what is missing above it, each 0700; existing ones are left as they are.
std::error_code makeMissingFolders(const std::filesystem::path& folder) {
    // The empty path ends the recursion for a relative folder: "a/b" asks for "a", whose parent is
    // empty.
    if (folder.empty() || modeOf(folder)) return {};
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (auto ec = makeMissingFolders(folder.parent_path())) return ec;
    // EEXIST is no failure: another process may have made the folder since the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    return {};
}

}  // namespace

namespace {

std::error_code writeThroughTemp(const std::filesystem::path& tempFolder,
                                 const std::filesystem::path& target, std::string_view bytes,
                                 Access access) {
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    const auto temp = tempNameIn(tempFolder);
    const bool ownerOnly = access == Access::ownerOnly;
    // O_EXCL fails on a name already in use instead of overwriting that file. An owner-only file
    // starts at 0600, so others cannot read it even while it is being written.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 ownerOnly ? kOwnerFile : 0644));
    if (fd.get() < 0) return lastError();
    std::error_code ec = writeAll(fd.get(), bytes);
    if (!ec && ownerOnly) {
        // Narrower than a new file: the person made the one it replaces so.
        const mode_t mode = ownerOnlyModeFor(target);
        // Set before the rename, so the target does not appear with a wider mode first.
        if (mode != kOwnerFile && ::fchmod(fd.get(), mode) != 0) ec = lastError();
    }
    // The data must reach the disk before the target's name points to it; otherwise a crash could
    // leave that name on an empty or partial file.
    if (!ec && ::fdatasync(fd.get()) != 0) ec = lastError();
    if (!ec && ::close(fd.release()) != 0) ec = lastError();
    if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = lastError();
    // The rename is the last step that sets this error, so the old target is still in place here.
    if (ec) {
        ::unlink(temp.c_str());
        return ec;
    }
    // An error from here comes after the rename: the target already has the new bytes, but the
    // change may not survive a crash.
    return syncFolder(folder);
}

}  // namespace

std::error_code atomicWrite(const std::filesystem::path& target, std::string_view bytes,
                            Access access) {
    return writeThroughTemp(target.has_parent_path() ? target.parent_path() : ".", target, bytes,
                            access);
}

std::error_code atomicWriteVia(const std::filesystem::path& tempFolder,
                               const std::filesystem::path& target, std::string_view bytes) {
    return writeThroughTemp(tempFolder, target, bytes, Access::shared);
}

std::error_code durableAppend(const std::filesystem::path& target, std::string_view bytes) {
    Fd fd(::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return lastError();
    struct stat st {};
    // The size before the append is where a failed one is cut off: if 20 of 50 bytes reach a
    // 100-byte file, it goes back to 100.
    if (::fstat(fd.get(), &st) != 0) return lastError();
    std::error_code ec = writeAll(fd.get(), bytes);
    if (!ec && ::fsync(fd.get()) != 0) ec = lastError();
    if (ec && ::ftruncate(fd.get(), st.st_size) != 0) {
        // Left as it is: a last line without its end is not read as one.
    }
    if (!ec && ::close(fd.release()) != 0) ec = lastError();
    return ec;
}

bool sameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

std::error_code atomicCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                           bool sync, Access access) {
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    // Already the same file (a rename between two links of one file does nothing and would leave
    // the temporary link behind).
    if (sameFile(source, target)) return {};
    const auto temp = tempNameIn(folder);
    // A link has the source's mode: a copy when the target needs another one.
    const bool linkable = access == Access::shared || modeOf(source) == ownerOnlyModeFor(target);
    // A failed link, for instance across file systems, falls through to the copy below.
    if (linkable && ::link(source.c_str(), temp.c_str()) == 0) {
        const bool renamed = ::rename(temp.c_str(), target.c_str()) == 0;
        // The error is taken before unlink can change errno.
        const auto ec = renamed ? std::error_code() : lastError();
        ::unlink(temp.c_str());  // gone after a rename that took effect; removed otherwise
        if (ec) return ec;
        return sync ? syncFolder(folder) : std::error_code();
    }
    auto bytes = readFile(source);
    if (!bytes) return std::make_error_code(std::errc::io_error);
    // This path syncs the folder even when `sync` is false, because atomicWrite does.
    return atomicWrite(target, *bytes, access);
}

std::error_code makePrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return makeMissingFolders(folder);
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    const mode_t mode = st.st_mode & 07777, narrowed = mode & ~mode_t(077);
    // chmod is skipped when the mode already fits, since it would fail for a folder that someone
    // else owns.
    if (narrowed != mode && ::chmod(folder.c_str(), narrowed) != 0) return lastError();
    return {};
}

void sweepTemporaryFiles(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The exact length, 4 + 10 + 4 = 18, spares other files that merely share the prefix and
        // suffix.
        const bool ours = name.starts_with(kTempPrefix) && name.ends_with(kTempSuffix) &&
                          name.size() == kTempPrefix.size() + 10 + kTempSuffix.size();
        // The names of earlier versions: ".<target>.<10 characters>.tmp".
        const bool older = name.starts_with(".datos") && name.ends_with(".tmp") &&
                           name.size() > 16 && name[name.size() - 15] == '.';
        // A failed removal does not end the sweep: increment sets `ec` anew before the loop tests
        // it.
        if (ours || older) std::filesystem::remove(it->path(), ec);
    }
}

bool resolvesInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (ec) return false;
    const auto base = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    // Compares whole path components, so "/a/bc" is not inside "/a/b". The folder itself counts as
    // inside.
    auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    return b == base.end();
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string out;
    // The size is a hint for the allocation; the loop reads to the end even if the file has grown.
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string writeUnderNewName(const std::filesystem::path& folder, std::string_view ext,
                              std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string name = uuid::lower() + "." + std::string(ext);
    // An error code is true on failure. A folder that could not be created also shows up here, as
    // a failed write.
    return atomicWrite(folder / name, bytes) ? "" : name;
}

}  // namespace velumo
