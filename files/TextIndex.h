#pragma once
// The hidden text index .velumo-texto.json of the files folder: file name to extracted text.
// A missing, unreadable or malformed index reads as empty. The parsed index is kept while the
// file on disk is unchanged, so that listing a folder does not parse a large index each time.
// New entries are visible at once and written together: a burst of results (a folder scan)
// rewrites the file at most twice a second instead of once per result. Main thread only.

#include <sys/types.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/Executor.h"

namespace velumo {

class TextIndex {
  public:
    static constexpr const char* kFileName = ".velumo-texto.json";
    static constexpr auto kWriteDelay = std::chrono::milliseconds(500);

    explicit TextIndex(Queue& mainQueue) : main_(mainQueue) {}
    ~TextIndex();

    // The index of `folder`, with the entries not written yet.
    const boost::json::object& read(const std::filesystem::path& folder);
    // Sets one entry; the file follows within kWriteDelay.
    void set(const std::filesystem::path& folder, const std::string& name, const std::string& text);
    // Drops the entry of a file that is gone or whose name a new file takes.
    void remove(const std::filesystem::path& folder, const std::string& name);
    // Writes every pending entry now; failures are ignored.
    void flush();

  private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtimeNs = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identify(const std::filesystem::path& file);
    static boost::json::object parse(const std::filesystem::path& file);

    Queue& main_;
    std::filesystem::path cachedFolder_;
    std::optional<Identity> cachedFrom_;
    boost::json::object cached_;  // the file's entries with the pending ones applied
    // Entries not written yet; null stands for a removed entry.
    std::map<std::filesystem::path, boost::json::object> pending_;
    WorkItem flushItem_;
};

}  // namespace velumo
