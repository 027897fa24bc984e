#pragma once
// The merge of the page's data between machines: pure, no files and no threads. Each change to
// the data is one record (a line of a device's change file) stamped by a hybrid logical clock;
// the merged data is a function of the set of records alone, so two machines that hold the same
// records hold the same data, whatever the order in which the records reached them.
//
// The page's collections merge item by item by their ids: each record names the version it
// replaced (`prev`), so the versions of one item form a tree whose leaves are its heads. The
// newest head is shown; a head that is a removal wins over older edits; an edit that lost to a
// newer edit made elsewhere since the two machines last met is kept as a copy of the item,
// marked "cambiado también en <equipo>". Other keys (settings) merge whole, newest wins.
// Not thread-safe: one owner at a time (the sync queue).

#include <boost/json.hpp>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velumo::sync {

namespace bj = boost::json;

// A moment of the hybrid logical clock: wall milliseconds, a counter for events within one
// millisecond (or behind a clock that went back), and the device, which makes it unique.
struct Stamp {
    int64_t ms = 0;
    uint32_t n = 0;
    std::string device;
    auto operator<=>(const Stamp&) const = default;
};

// The device's clock: never goes back, and after witnessing another device's stamp it ticks
// past it, so a change made after reading another is newer than it even when the other
// machine's clock runs hours ahead.
class Clock {
  public:
    explicit Clock(std::string device) : device_(std::move(device)) {}
    Stamp tick(int64_t wallMs);
    void witness(const Stamp& seen);
    const std::string& device() const { return device_; }

  private:
    std::string device_;
    int64_t ms_ = 0;
    uint32_t n_ = 0;
};

struct Change {
    Stamp stamp;
    std::string name;                // the device's name for people ("Portátil de Ana")
    std::string key;                 // the storage key
    std::string item;                // the item's id in a collection; empty for a whole key
    std::optional<Stamp> prev;       // the version this one replaced
    std::optional<Stamp> born;       // when the item first appeared (collections)
    std::optional<bj::value> value;  // nullopt: removed; a whole key holds its text as a string
};

// A stamp with its device, [ms, n, device], as records and device files hold it; and back,
// nullopt for a value that is not one.
bj::array stampJson(const Stamp& stamp);
std::optional<Stamp> stampFrom(const bj::value& value);

// One line of a change file (no newline), and back; nullopt for a line that is not a change.
std::string encode(const Change& change);
std::optional<Change> decode(std::string_view line);

// A collection of the page, kept under one storage key.
struct Collection {
    enum class Shape { list, map };  // an array of items with an id field, or an object by key
    // Oldest first, newest first, or the last changed first (by the shown version's stamp).
    enum class Order { oldestFirst, newestFirst, lastChangedFirst };
    std::string_view key;
    Shape shape;
    std::string_view idField;     // list: the items' id
    std::string_view labelField;  // the text that names the item, where a copy says so
    Order order;
};
const std::vector<Collection>& collections();
const Collection* collectionOf(std::string_view key);

// The marking of a kept copy.
std::string copyNote(std::string_view deviceName);

class Model {
  public:
    explicit Model(std::string device, std::string name);

    // Adds records from any device (one already held is skipped); the keys whose merged value
    // may have changed.
    std::set<std::string> add(std::vector<Change> changes);
    // The records that turn `before` (the value the page changed, nullopt: absent) into
    // `after` for `key`, stamped now; they are added too.
    std::vector<Change> record(const std::string& key, const std::optional<std::string>& before,
                               const std::optional<std::string>& after, int64_t wallMs);

    // The merged value of `key` as a storage value (nullopt: absent), from every record, or only
    // from those that `only` accepts.
    std::optional<std::string> value(const std::string& key) const;
    std::optional<std::string> valueOf(const std::string& key,
                                       const std::function<bool(const Change&)>& only) const;
    // The keys that records name.
    std::vector<std::string> keys() const;
    // Copies kept by conflicts that the merged data holds now: key, the copy's label.
    std::vector<std::pair<std::string, std::string>> copies() const;
    // This device's records not superseded by any record held: what a snapshot keeps.
    std::vector<Change> ownHeads() const;
    // Every record held of `device`, oldest first.
    std::vector<Change> recordsOf(const std::string& device) const;
    // The newest stamp held from each device.
    std::map<std::string, Stamp> latest() const;
    size_t size() const { return held_.size(); }

    Clock& clock() { return clock_; }

    struct Resolved;

  private:
    struct Item {
        std::vector<std::shared_ptr<const Change>> changes;
    };
    struct Key {
        std::map<std::string, Item> items;
    };
    std::optional<bj::value> merged(const std::string& key,
                                    const std::function<bool(const Change&)>* only,
                                    std::vector<std::pair<std::string, std::string>>* copies) const;

    std::string device_;
    std::string name_;
    Clock clock_;
    std::set<Stamp> held_;
    std::map<std::string, Key> keys_;
};

// Semantic equality of two storage values (JSON compared as values, else as text).
bool sameValue(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace velumo::sync
