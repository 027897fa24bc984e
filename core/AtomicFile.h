#pragma once
// Durable file writes: a temporary file in the target's folder, fsync, rename, fsync of the folder.
// A reader never sees a half-written file, and after a crash the target holds either the old or
// the new bytes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velumo {

// The temporary names of atomicWrite and atomicCopy: ".vl-" + 10 characters + ".tmp", in the
// target's folder.
inline constexpr std::string_view kTempPrefix = ".vl-";
inline constexpr std::string_view kTempSuffix = ".tmp";

// Who may read what atomicWrite and atomicCopy put in place. `shared`: a new file's usual mode
// (0644 less the umask), for the person's own documents and what other programs read.
// `ownerOnly`: 0600, for the person's data, settings and caches; a file that it replaces keeps
// its mode only where that mode is stricter (0400 stays 0400, 0644 becomes 0600).
enum class Access { shared, ownerOnly };

std::error_code atomicWrite(const std::filesystem::path& target, std::string_view bytes,
                            Access access = Access::shared);

// atomicWrite with its temporary file in `tempFolder`, which must be on the target's file system
// (a rename does not cross file systems: EXDEV). For a folder that other programs copy between
// machines: the temporary file never appears there.
std::error_code atomicWriteVia(const std::filesystem::path& tempFolder,
                               const std::filesystem::path& target, std::string_view bytes);

// Appends `bytes` to `target` (made when missing) and syncs it: a failed append is cut off again,
// so that the file ends as before or with all of them.
std::error_code durableAppend(const std::filesystem::path& target, std::string_view bytes);

// Whether two existing paths lie on one file system.
bool sameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b);

// Puts the content of `source` in place of `target` with the same guarantees: the target is never
// missing. Meant for files that are only ever replaced, never rewritten in place: it shares the
// source's data through a hard link when it can, and copies it otherwise.
// `syncFolder` false leaves the folder's fsync to a later write in the same folder, whose own
// fsync then makes both lasting. A link shares the source's mode, so with `ownerOnly` it is used
// only when that mode is the one the target should have.
std::error_code atomicCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                           bool syncFolder = true, Access access = Access::shared);

// Makes `folder` and whatever is missing above it, each new folder 0700 (as the XDG base
// directories ask); an existing `folder` is narrowed to its owner (0755 becomes 0700, 0500 stays),
// the folders above it are left as they are.
std::error_code makePrivateFolder(const std::filesystem::path& folder);

// Writes `bytes` as a new file of `folder` (made when missing) named by a fresh lower-case UUID
// and ".`ext`"; the name, or empty when the write failed.
std::string writeUnderNewName(const std::filesystem::path& folder, std::string_view ext,
                              std::string_view bytes);

// Removes the temporary files that writes interrupted by a crash left in `folder`.
void sweepTemporaryFiles(const std::filesystem::path& folder);

// Whether `path`, with every symbolic link resolved, lies inside `folder` (also resolved); false
// when either does not exist.
bool resolvesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The whole content of a regular file, or nullopt.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace velumo
