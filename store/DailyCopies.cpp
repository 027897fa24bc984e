/*
 * Keeps dated copies of the data file with no record besides their names: the date from localDate
 * shows whether today's copy exists and also gives the order for pruning.
 */
#include "store/DailyCopies.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/AtomicFile.h"

namespace velumo {

std::string localDate(WallTime when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

void writeDailyCopy(const std::filesystem::path& dataFile, const std::filesystem::path& dataFolder,
                    WallTime now) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = dataFolder / "Copias";
    makePrivateFolder(folder);

    const fs::path today = folder / ("datos-" + localDate(now) + ".json");
    if (!fs::exists(today, ec)) atomicCopy(dataFile, today, /*syncFolder=*/true, Access::ownerOnly);

    std::vector<std::string> names;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const auto& entry : it) {
        auto name = entry.path().filename().string();
        if (name.starts_with("datos-")) names.push_back(std::move(name));
    }
    if (names.size() <= kDailyCopiesKept) return;
    // Dates written as yyyy-MM-dd sort by age as plain text, oldest first. With 16 names the loop
    // removes indexes 0 and 1, since 1 + 14 < 16 but 2 + 14 is not.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + kDailyCopiesKept < names.size(); ++i) fs::remove(folder / names[i], ec);
}

}  // namespace velumo
