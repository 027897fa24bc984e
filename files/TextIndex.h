#pragma once
// The hidden text index .velumo-texto.json of the files folder: file name to extracted text.
// A missing, unreadable or malformed index reads as empty. The parsed index is kept while the
// file on disk is unchanged, so that listing a folder does not parse a large index each time.
// Main thread only.

#include <sys/types.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>

namespace velumo {

class TextIndex {
public:
    static constexpr const char* kFileName = ".velumo-texto.json";

    // The index of `folder`, read again only when its file changed.
    const boost::json::object& read(const std::filesystem::path& folder);
    // Sets one entry and rewrites the index atomically; failures are ignored.
    void set(const std::filesystem::path& folder, const std::string& name, const std::string& text);

private:
    struct Identity {
        std::filesystem::path path;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtimeNs = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identify(const std::filesystem::path& file);

    std::optional<Identity> cachedFrom_;
    boost::json::object cached_;
};

}  // namespace velumo
