#include "files/TextIndex.h"

#include <sys/stat.h>

#include "core/AtomicFile.h"
#include "core/Json.h"

namespace velumo {

std::optional<TextIndex::Identity> TextIndex::identify(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Identity{file, st.st_dev, st.st_ino, st.st_size,
                    (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

const boost::json::object& TextIndex::read(const std::filesystem::path& folder) {
    const auto file = folder / kFileName;
    const auto id = identify(file);
    if (id && id == cachedFrom_) return cached_;
    cached_.clear();
    cachedFrom_.reset();
    if (!id) return cached_;
    if (auto bytes = readFile(file)) {
        auto value = json::parse(*bytes);
        if (value && json::isObjectOfStrings(*value)) cached_ = std::move(value->get_object());
    }
    cachedFrom_ = id;
    return cached_;
}

void TextIndex::set(const std::filesystem::path& folder, const std::string& name,
                    const std::string& text) {
    boost::json::object index = read(folder);
    index[name] = text;
    const auto file = folder / kFileName;
    if (atomicWrite(file, json::compact(index))) return;
    cached_ = std::move(index);
    cachedFrom_ = identify(file);
}

}  // namespace velumo
