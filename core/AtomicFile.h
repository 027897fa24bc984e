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

std::error_code atomicWrite(const std::filesystem::path& target, std::string_view bytes);

// Copies `source` over `target` with the same guarantees (the target is never missing).
std::error_code atomicCopy(const std::filesystem::path& source,
                           const std::filesystem::path& target);

// The whole content of a regular file, or nullopt.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace velumo
