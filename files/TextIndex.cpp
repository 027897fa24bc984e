/*
 * Serves one folder's index from a cache that is parsed again when the folder or the file's
 * identity changes, with unwritten changes laid on top. Setting and removing change the cache and
 * the pending map together and arm one delayed write, which merges the pending entries into what
 * the file holds by then.
 */
#include "files/TextIndex.h"

#include <sys/stat.h>

#include "core/AtomicFile.h"
#include "core/Json.h"

namespace velumo {

namespace bj = boost::json;

TextIndex::~TextIndex() {
    // The delayed write captures `this`, so it is cancelled before the last flush.
    flushItem_.cancel();
    flush();
}

std::optional<TextIndex::Identity> TextIndex::identify(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size,
                    (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

bj::object TextIndex::parse(const std::filesystem::path& file) {
    if (auto bytes = readFile(file)) {
        auto value = json::parse(*bytes);
        if (value && json::isObjectOfStrings(*value)) return std::move(value->get_object());
    }
    return {};
}

const bj::object& TextIndex::read(const std::filesystem::path& folder) {
    const auto file = folder / kFileName;
    const auto id = identify(file);
    // A missing file has no identity, and two missing ones compare equal, so its empty index is
    // cached too.
    if (!cachedFolder_.empty() && folder == cachedFolder_ && id == cachedFrom_) return cached_;
    cachedFolder_ = folder;
    cachedFrom_ = id;
    cached_ = id ? parse(file) : bj::object{};
    // A fresh parse knows nothing of unwritten changes; they are applied again here.
    if (auto it = pending_.find(folder); it != pending_.end())
        for (const auto& entry : it->second) {
            if (entry.value().is_null())
                cached_.erase(entry.key());
            else
                cached_[entry.key()] = entry.value();
        }
    return cached_;
}

void TextIndex::set(const std::filesystem::path& folder, const std::string& name,
                    const std::string& text) {
    // Makes `cached_` the index of this folder before it is changed.
    read(folder);
    cached_[name] = text;
    pending_[folder][name] = text;
    // A write already waiting takes this entry along and is not put off, so a steady stream cannot
    // delay it.
    if (flushItem_.valid() && !flushItem_.settled()) return;
    flushItem_ = main_.postAfter(kWriteDelay, [this] { flush(); });
}

void TextIndex::remove(const std::filesystem::path& folder, const std::string& name) {
    read(folder);
    // An unknown name causes no write.
    if (!cached_.erase(name)) return;
    pending_[folder][name] = nullptr;
    if (flushItem_.valid() && !flushItem_.settled()) return;
    flushItem_ = main_.postAfter(kWriteDelay, [this] { flush(); });
}

void TextIndex::flush() {
    for (auto& [folder, entries] : pending_) {
        const auto file = folder / kFileName;
        // What is on disk now, so that a change made meanwhile by someone else is kept.
        bj::object index = parse(file);
        for (const auto& entry : entries) {
            if (entry.value().is_null())
                index.erase(entry.key());
            else
                index[entry.key()] = entry.value();
        }
        if (atomicWrite(file, json::compact(index))) continue;
        if (folder == cachedFolder_) {
            cached_ = std::move(index);
            cachedFrom_ = identify(file);
        }
    }
    // Entries of every folder go, whatever their write returned.
    pending_.clear();
}

}  // namespace velumo
