#pragma once
// The permission bits of files and folders, for tests of who may read what Velumo writes.

#include <sys/stat.h>

#include <filesystem>

namespace velumo::testing {

// The mode of `path` (permission bits only), or -1 when it does not exist.
inline int modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Sets the process's umask to the usual 022 for one test, and puts the old one back.
class UsualUmask {
  public:
    UsualUmask() : old_(::umask(022)) {}
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;
    ~UsualUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

}  // namespace velumo::testing
