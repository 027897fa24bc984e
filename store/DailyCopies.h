#pragma once
// One copy of the data per day on which it changed, for the last fourteen such days, in Copias/.
// The copies are written and pruned, never read. Runs on the data queue only.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Executor.h"

namespace velumo {

inline constexpr size_t kDailyCopiesKept = 14;

// The local date of `when` as yyyy-MM-dd.
std::string localDate(WallTime when);

// Writes Copias/datos-<today>.json unless it exists, then removes the oldest "datos-" files
// beyond fourteen. Every failure is ignored.
void writeDailyCopy(std::string_view json, const std::filesystem::path& dataFolder, WallTime now);

}  // namespace velumo
