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

// Puts the data file just written in place as Copias/datos-<today>.json unless that exists (a
// link to it where the file system allows: the data file is only ever replaced, never rewritten),
// then removes the oldest "datos-" files beyond fourteen. Every failure is ignored.
void writeDailyCopy(const std::filesystem::path& dataFile, const std::filesystem::path& dataFolder,
                    WallTime now);

}  // namespace velumo
