/*
 * Turns the edits of several devices into one value per key, from nothing but their stamped
 * records. Model::record compares what a page held with what it made and stamps a change for each
 * item that differs; encode and decode carry changes as JSON text; Model::add takes in those read
 * back or made here. Model::value rebuilds a key from its records at each call, so nothing merged
 * is stored. Within an item, a change names the version it replaced: resolve picks the newest
 * version that nothing replaced, and resolveKey makes copies of the edits that lost.
 */
#include "sync/SyncMerge.h"

#include <algorithm>

#include "core/Json.h"

namespace velumo::sync {

namespace {

// A record's own stamp goes without its device, which stands in "d"; a stamp that may name another
// device's version needs it as third element.
bj::array stampArray(const Stamp& s, bool withDevice) {
    bj::array a{s.ms, s.n};
    if (withDevice) a.emplace_back(s.device);
    return a;
}

// Reads both forms: a third element wins over the device passed in. A stamp left without a device
// is refused, and so is a negative counter, which would wrap round in the unsigned cast.
std::optional<Stamp> readStamp(const bj::value* v, const std::string* device) {
    if (!v || !v->is_array()) return std::nullopt;
    const bj::array& a = v->get_array();
    if (a.size() < 2 || !a[0].is_int64() || !a[1].is_int64() || a[1].get_int64() < 0)
        return std::nullopt;
    Stamp s{a[0].get_int64(), uint32_t(a[1].get_int64()), device ? *device : ""};
    if (a.size() >= 3) {
        if (!a[2].is_string()) return std::nullopt;
        s.device = std::string(a[2].get_string());
    }
    if (s.device.empty()) return std::nullopt;
    return s;
}

// FNV-1a, for the id of an item that has none: the same on every machine.
std::string hashId(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id = "#";
    // Highest four bits first and leading zeros kept, so the id is 17 characters long whatever the
    // hash.
    for (int i = 60; i >= 0; i -= 4) id += kDigits[(h >> i) & 15];
    return id;
}

std::string shortDevice(const std::string& device) {
    return device.substr(0, 8);
}

// The lowest digit comes first, hence the insertion at the front: 1295 gives "zz". Zero and below
// give "0", since a stamp read from a record may hold a negative time.
std::string base36(int64_t v) {
    if (v <= 0) return "0";
    std::string out;
    while (v > 0) {
        out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
        v /= 36;
    }
    return out;
}

using Items = std::vector<std::pair<std::string, bj::value>>;

// The items of a collection's value in their order; nullopt when it is not of its shape.
std::optional<Items> itemsOf(const Collection& c, const std::optional<std::string>& text) {
    // An absent value is an empty collection, unlike text that does not parse: record can then see
    // a first write as new items and a cleared key as removals.
    if (!text) return Items{};
    auto v = json::parse(*text);
    if (!v) return std::nullopt;
    Items items;
    if (c.shape == Collection::Shape::map) {
        if (!v->is_object()) return std::nullopt;
        for (auto& [k, item] : v->get_object()) items.emplace_back(std::string(k), item);
        return items;
    }
    if (!v->is_array()) return std::nullopt;
    std::set<std::string> ids;
    for (auto& item : v->get_array()) {
        std::string id;
        const bj::value* field =
            item.is_object() ? item.get_object().if_contains(c.idField) : nullptr;
        // An id that is not a string counts as none. The hash covers the whole item, so changing
        // an item without an id reads as one item removed and another one made.
        if (field && field->is_string())
            id = std::string(field->get_string());
        else
            id = hashId(json::compact(item));
        if (!ids.insert(id).second) continue;  // a repeated id: its first item stands
        items.emplace_back(std::move(id), item);
    }
    return items;
}

}  // namespace

// Stamps rise even when the wall clock stands still or goes back. After 1000/0, a tick at 990
// gives 1000/1 and a tick at 1005 gives 1005/0.
Stamp Clock::tick(int64_t wallMs) {
    if (wallMs > ms_) {
        ms_ = wallMs;
        n_ = 0;
    } else {
        ++n_;
    }
    return {ms_, n_, device_};
}

// Keeps the clock from falling behind a stamp it has seen, so that an edit made after reading a
// record is stamped later than it. At 1900/0, having seen 2000/3, a tick at wall time 1950 gives
// 2000/4.
void Clock::witness(const Stamp& seen) {
    if (seen.ms > ms_) {
        ms_ = seen.ms;
        n_ = seen.n;
    } else if (seen.ms == ms_) {
        n_ = std::max(n_, seen.n);
    }
}

bj::array stampJson(const Stamp& stamp) {
    return stampArray(stamp, true);
}

// There is no device to fall back on here, so an array of two elements is refused.
std::optional<Stamp> stampFrom(const bj::value& value) {
    return readStamp(&value, nullptr);
}

// A field left out has a meaning: no "v" is a removal (a JSON null is still a value), no "i" is a
// key kept whole, no "p" is a version that replaced nothing, and no "b" is a birth at the record's
// own stamp, or none.
std::string encode(const Change& c) {
    bj::object o;
    o["t"] = stampArray(c.stamp, false);
    o["d"] = c.stamp.device;
    o["e"] = c.name;
    o["k"] = c.key;
    if (!c.item.empty()) o["i"] = c.item;
    if (c.prev) o["p"] = stampJson(*c.prev);
    if (c.born && *c.born != c.stamp) o["b"] = stampJson(*c.born);
    if (c.value) o["v"] = *c.value;
    return json::compact(o);
}

std::optional<Change> decode(std::string_view line) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) return std::nullopt;
    const bj::object& o = v->get_object();
    const auto str = [&](const char* f) -> std::optional<std::string> {
        const bj::value* x = o.if_contains(f);
        if (!x || !x->is_string()) return std::nullopt;
        return std::string(x->get_string());
    };
    auto device = str("d");
    auto key = str("k");
    if (!device || !key || device->empty()) return std::nullopt;
    auto stamp = readStamp(o.if_contains("t"), &*device);
    if (!stamp) return std::nullopt;
    Change c;
    c.stamp = *stamp;
    c.name = str("e").value_or("");
    c.key = *key;
    c.item = str("i").value_or("");
    // An unreadable "p" refuses the whole record. Taken without it, the change would seem to
    // replace nothing, and the version it was made from would turn up again as a rival edit.
    if (o.contains("p")) {
        c.prev = stampFrom(o.at("p"));
        if (!c.prev) return std::nullopt;
    }
    // An unreadable "b" is let go: the birth then falls back to the version's own stamp, which
    // affects the item's place in the order and not its content.
    if (o.contains("b")) c.born = stampFrom(o.at("b"));
    if (const bj::value* x = o.if_contains("v")) c.value = *x;
    // A change without an item holds text or is a removal; valueOf relies on this when it takes a
    // plain key's value as a string.
    if (c.item.empty() && c.value && !c.value->is_string()) return std::nullopt;
    return c;
}

// Keys listed here are merged item by item; any other key is merged as one text. In a map the
// object's own key is the item's id, so the id field is empty.
const std::vector<Collection>& collections() {
    using S = Collection::Shape;
    using O = Collection::Order;
    static const std::vector<Collection> kCollections = {
        {"velumo.tareas", S::list, "id", "texto", O::oldestFirst},
        {"velumo.notas", S::list, "id", "titulo", O::lastChangedFirst},
        {"velumo.tablero", S::list, "id", "titulo", O::newestFirst},
        {"velumo.tableros", S::list, "id", "titulo", O::oldestFirst},
        {"velumo.lugares", S::map, "", "name", O::oldestFirst},
    };
    return kCollections;
}

// Null means a key merged whole. The pointer leads into a static list and stays valid while the
// program runs.
const Collection* collectionOf(std::string_view key) {
    for (const auto& c : collections())
        if (c.key == key) return &c;
    return nullptr;
}

// Built from the name in the losing record and not from this machine's, so that devices holding
// the same record make the same copy.
std::string copyNote(std::string_view deviceName) {
    return "cambiado también en " + std::string(deviceName.empty() ? "otro equipo" : deviceName);
}

// Texts that differ in spacing or in the order of object fields are the same value. An absent
// value equals only another absent one, not an empty text.
bool sameValue(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    if (*a == *b) return true;
    auto va = json::parse(*a);
    auto vb = json::parse(*b);
    return va && vb && *va == *vb;
}

// One item as the records show it: the versions considered, the shown one and those kept as
// copies.
struct Model::Resolved {
    std::vector<std::shared_ptr<const Change>> changes;
    std::shared_ptr<const Change> winner;
    std::vector<std::shared_ptr<const Change>> losers;  // edits that lost to a newer one
    // A winner without a value is a removal, so the item is known but not shown.
    bool alive() const { return winner && winner->value.has_value(); }
    // Needs a winner. Later versions carry the first one's birth along, which keeps an edited item
    // in its place.
    Stamp born() const { return winner->born.value_or(winner->stamp); }
};

namespace {

// Two devices that edit A (stamp 100) into B (200) and C (210) both name A as replaced. B and C
// are then the heads, C wins and B becomes a loser. A replaced stamp whose record is not held
// matches nothing and does no harm.
void resolve(Model::Resolved& r) {
    std::set<Stamp> superseded;
    for (const auto& c : r.changes)
        if (c->prev) superseded.insert(*c->prev);
    std::vector<std::shared_ptr<const Change>> heads;
    for (const auto& c : r.changes)
        if (!superseded.contains(c->stamp)) heads.push_back(c);
    // Cleared because resolveKey may resolve the same id again with more versions.
    r.winner = nullptr;
    r.losers.clear();
    for (const auto& h : heads)
        if (!r.winner || h->stamp > r.winner->stamp) r.winner = h;
    // A removal shown wins over the older edits; an edit shown keeps the others that differ,
    // unless one holds what an earlier version held and was since replaced.
    if (!r.winner || !r.winner->value) return;
    // Compares values, not stamps: if X was replaced by a newer Y, another head that also holds X
    // brings nothing that was not already edited away, and gets no copy.
    const auto replaced = [&](const bj::value& v) {
        return std::any_of(r.changes.begin(), r.changes.end(), [&](const auto& c) {
            return superseded.contains(c->stamp) && c->value && *c->value == v;
        });
    };
    for (const auto& h : heads)
        if (h != r.winner && h->value && *h->value != *r.winner->value && !replaced(*h->value))
            r.losers.push_back(h);
}

}  // namespace

Model::Model(std::string device, std::string name)
    : device_(device), name_(std::move(name)), clock_(std::move(device)) {}

// A stamp identifies a record, so one read twice counts once. Returns the keys that gained a
// record, and so may need merging again.
std::set<std::string> Model::add(std::vector<Change> changes) {
    std::set<std::string> touched;
    for (auto& c : changes) {
        if (!held_.insert(c.stamp).second) continue;
        // This device's own records count too: read back after a start, they move the clock past
        // the stamps it gave before.
        clock_.witness(c.stamp);
        touched.insert(c.key);
        // Copied out first, because the change is moved from in the statement that looks its item
        // up.
        const std::string item = c.item;
        const std::string key = c.key;
        keys_[key].items[item].changes.push_back(std::make_shared<const Change>(std::move(c)));
    }
    return touched;
}

std::vector<std::string> Model::keys() const {
    std::vector<std::string> out;
    for (const auto& [k, _] : keys_) out.push_back(k);
    return out;
}

// The newest stamp held from each device; it does not tell whether older ones are missing.
std::map<std::string, Stamp> Model::latest() const {
    std::map<std::string, Stamp> out;
    for (const auto& s : held_) {
        auto& l = out[s.device];
        if (s > l) l = s;
    }
    return out;
}

// Replacements by any device count, so an edit made elsewhere on top of this device's version
// drops it from the list. Removals that nothing replaced are included.
std::vector<Change> Model::ownHeads() const {
    std::vector<Change> out;
    for (const auto& [key, k] : keys_) {
        for (const auto& [id, item] : k.items) {
            std::set<Stamp> superseded;
            for (const auto& c : item.changes)
                if (c->prev) superseded.insert(*c->prev);
            for (const auto& c : item.changes)
                if (c->stamp.device == device_ && !superseded.contains(c->stamp)) out.push_back(*c);
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Change& a, const Change& b) { return a.stamp < b.stamp; });
    return out;
}

std::vector<Change> Model::recordsOf(const std::string& device) const {
    std::vector<Change> out;
    for (const auto& [key, k] : keys_)
        for (const auto& [id, item] : k.items)
            for (const auto& c : item.changes)
                if (c->stamp.device == device) out.push_back(*c);
    // The records were gathered by key and item, so they must be sorted to come out in the order
    // they were made.
    std::sort(out.begin(), out.end(),
              [](const Change& a, const Change& b) { return a.stamp < b.stamp; });
    return out;
}

// Every item of a key resolved, kept copies included (a copy is an item of its own, whose first
// version is the edit that lost; it may be changed and removed like any other).
static std::map<std::string, Model::Resolved> resolveKey(
    const Collection* coll,
    const std::map<std::string, std::vector<std::shared_ptr<const Change>>>& explicitChanges) {
    std::map<std::string, Model::Resolved> out;
    std::map<std::string, std::vector<std::shared_ptr<const Change>>> virtuals;
    // Work list of ids to resolve. It grows as losing edits make copies, and a copy with rival
    // edits can make copies of its own.
    std::set<std::string> pending;
    for (const auto& [id, cs] : explicitChanges) pending.insert(id);
    while (!pending.empty()) {
        const std::string id = *pending.begin();
        pending.erase(pending.begin());
        Model::Resolved& r = out[id];
        r.changes.clear();
        // A copy's versions come from two sides: the losing edit, worked out again each time, and
        // the records of later changes to the copy. Both must be there for a change to replace the
        // edit it started from.
        if (auto it = explicitChanges.find(id); it != explicitChanges.end()) r.changes = it->second;
        if (auto it = virtuals.find(id); it != virtuals.end())
            r.changes.insert(r.changes.end(), it->second.begin(), it->second.end());
        resolve(r);
        // A key merged whole keeps no copies: the newest head wins and the others are not shown.
        if (!coll) continue;
        for (const auto& loser : r.losers) {
            // Made from the losing record alone, so machines agree on the copy without writing
            // anything. Item "t1" losing an edit of device "abcdef123456" at 200 ms gives
            // "t1~abcdef12-5k".
            const std::string copyId =
                id + "~" + shortDevice(loser->stamp.device) + "-" + base36(loser->stamp.ms);
            auto copy = std::make_shared<Change>(*loser);
            copy->item = copyId;
            // The replaced version belongs to the original item; here the edit is the first
            // version. It keeps its stamp, which later changes to the copy name as replaced, and
            // its birth, which sorts it next to an original with the same birth.
            copy->prev.reset();
            const std::string note = copyNote(loser->name);
            if (copy->value->is_object()) {
                bj::object& o = copy->value->get_object();
                // A list item carries its id inside. With the original's id left there, itemsOf
                // would take the copy for a repeat and drop it when the page writes the list back.
                if (coll->shape == Collection::Shape::list) o[coll->idField] = copyId;
                if (bj::value* label = o.if_contains(coll->labelField); label && label->is_string())
                    *label = std::string(label->get_string()) + " (" + note + ")";
                o["conflicto"] = note;
            }
            auto& v = virtuals[copyId];
            // Resolving an id again finds the same losers; without this check the copy would gain
            // the same version twice.
            const bool known = std::any_of(v.begin(), v.end(),
                                           [&](const auto& c) { return c->stamp == copy->stamp; });
            if (known) continue;
            v.push_back(std::move(copy));
            pending.insert(copyId);
        }
    }
    return out;
}

// The filter applies before resolving, so a version whose replacement is filtered out becomes a
// head again. Gives nullopt for a key without records left.
std::optional<bj::value> Model::merged(
    const std::string& key, const std::function<bool(const Change&)>* only,
    std::vector<std::pair<std::string, std::string>>* copies) const {
    const auto k = keys_.find(key);
    if (k == keys_.end()) return std::nullopt;
    std::map<std::string, std::vector<std::shared_ptr<const Change>>> explicitChanges;
    for (const auto& [id, item] : k->second.items)
        for (const auto& c : item.changes)
            if (!only || (*only)(*c)) explicitChanges[id].push_back(c);
    if (explicitChanges.empty()) return std::nullopt;
    const Collection* coll = collectionOf(key);
    auto resolved = resolveKey(coll, explicitChanges);
    if (!coll) {
        const auto& r = resolved[""];
        if (!r.alive()) return std::nullopt;
        return *r.winner->value;
    }
    // Points into resolved, which must outlive it and stay unchanged. With all items removed, the
    // collection comes out empty rather than absent.
    std::vector<std::pair<std::string, const Resolved*>> alive;
    for (const auto& [id, r] : resolved)
        if (r.alive()) alive.emplace_back(id, &r);
    const auto order = coll->order;
    // Equal stamps fall back to the id, so the order does not hang on how the records arrived.
    std::stable_sort(alive.begin(), alive.end(), [order](const auto& a, const auto& b) {
        const Resolved& x = *a.second;
        const Resolved& y = *b.second;
        switch (order) {
            case Collection::Order::oldestFirst:
                return x.born() != y.born() ? x.born() < y.born() : a.first < b.first;
            case Collection::Order::newestFirst:
                return x.born() != y.born() ? y.born() < x.born() : a.first < b.first;
            case Collection::Order::lastChangedFirst:
                return x.winner->stamp != y.winner->stamp ? y.winner->stamp < x.winner->stamp
                                                          : a.first < b.first;
        }
        return false;
    });
    if (copies) {
        for (const auto& [id, r] : alive) {
            const bj::value& v = *r->winner->value;
            // The mark lies in the item itself, so an edited copy is still listed until the field
            // or the item goes.
            if (!v.is_object() || !v.get_object().contains("conflicto")) continue;
            const bj::value* label = v.get_object().if_contains(coll->labelField);
            copies->emplace_back(
                key, label && label->is_string() ? std::string(label->get_string()) : id);
        }
    }
    if (coll->shape == Collection::Shape::map) {
        bj::object o;
        for (const auto& [id, r] : alive) o[id] = *r->winner->value;
        return o;
    }
    bj::array a;
    for (const auto& [id, r] : alive) a.push_back(*r->winner->value);
    return a;
}

std::optional<std::string> Model::value(const std::string& key) const {
    // An empty filter reaches merged as null, which takes all records.
    return valueOf(key, {});
}

std::optional<std::string> Model::valueOf(const std::string& key,
                                          const std::function<bool(const Change&)>& only) const {
    auto v = merged(key, only ? &only : nullptr, nullptr);
    if (!v) return std::nullopt;
    if (!collectionOf(key)) return std::string(v->get_string());
    return json::compact(*v);
}

std::vector<std::pair<std::string, std::string>> Model::copies() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : collections()) merged(std::string(c.key), nullptr, &out);
    return out;
}

// Here before is what the page held, which may be older than the merged value. The changes are
// already in the model on return; the caller gets them to pass on, and gets none when nothing
// differs.
std::vector<Change> Model::record(const std::string& key, const std::optional<std::string>& before,
                                  const std::optional<std::string>& after, int64_t wallMs) {
    std::vector<Change> out;
    const Collection* coll = collectionOf(key);
    std::map<std::string, std::vector<std::shared_ptr<const Change>>> explicitChanges;
    if (auto k = keys_.find(key); k != keys_.end())
        for (const auto& [id, item] : k->second.items) explicitChanges[id] = item.changes;
    // Copies are resolved as well, so that a change to one finds the version it replaces.
    const auto resolved = resolveKey(coll, explicitChanges);
    // The version the page changed: the newest record with the value it had, else the one shown.
    const auto prevFor = [&](const std::string& id, const bj::value* had) -> std::optional<Stamp> {
        const auto r = resolved.find(id);
        if (r == resolved.end() || !r->second.winner) return std::nullopt;
        const Change* best = r->second.winner.get();
        bool found = false;
        // The page may not have seen the newest version. If it turns A into C while B has already
        // arrived from elsewhere, C must name A: B then stays a head and is kept as a copy, where
        // naming B would have replaced it unseen.
        if (had)
            for (const auto& c : r->second.changes)
                if (c->value && *c->value == *had && (!found || c->stamp > best->stamp)) {
                    best = c.get();
                    found = true;
                }
        return best->stamp;
    };
    // An item that was removed and comes back under the same id keeps its old birth, and with it
    // its place.
    const auto bornOf = [&](const std::string& id) -> std::optional<Stamp> {
        const auto r = resolved.find(id);
        if (r == resolved.end() || !r->second.winner) return std::nullopt;
        return r->second.born();
    };
    const auto make = [&](std::string item, std::optional<bj::value> value,
                          std::optional<Stamp> prev, std::optional<Stamp> born) {
        Change c;
        // One tick for each change, so the order of the calls to make is the order of the stamps.
        c.stamp = clock_.tick(wallMs);
        c.name = name_;
        c.key = key;
        c.item = std::move(item);
        c.prev = std::move(prev);
        c.born = born ? born : std::optional<Stamp>(c.stamp);
        c.value = std::move(value);
        out.push_back(std::move(c));
    };
    if (!coll) {
        if (before == after) return {};
        std::optional<bj::value> had;
        // Wrapped as a JSON string, the kind that records of plain keys hold; otherwise prevFor
        // would find no equal value.
        if (before) had = bj::string(*before);
        make("", after ? std::optional<bj::value>(bj::string(*after)) : std::nullopt,
             prevFor("", had ? &*had : nullptr), std::nullopt);
        // A key merged whole has no order to keep, so the birth that make filled in is dropped.
        out.back().born.reset();
    } else {
        auto now = itemsOf(*coll, after);
        if (!now) return {};  // not of the collection's shape: kept on this machine only
        // An earlier value of the wrong shape counts as empty, so the items now there are recorded
        // and no removals are made.
        Items was = itemsOf(*coll, before).value_or(Items{});
        std::map<std::string, const bj::value*> wasById;
        for (const auto& [id, v] : was) wasById.emplace(id, &v);
        std::set<std::string> nowIds;
        for (const auto& [id, v] : *now) nowIds.insert(id);
        // Stamped in an order that the collection's own order gives back.
        const bool reverse =
            coll->shape == Collection::Shape::list && coll->order != Collection::Order::oldestFirst;
        // For a newest-first list of new items c, b, a, the stamps go to a, b, c in turn; c is the
        // youngest and comes first again.
        if (reverse) std::reverse(now->begin(), now->end());
        for (auto& [id, v] : *now) {
            const auto w = wasById.find(id);
            const bj::value* had = w == wasById.end() ? nullptr : w->second;
            // Items are compared by value and not by position, so moving them about makes no
            // record.
            if (had && *had == v) continue;
            make(id, std::move(v), prevFor(id, had), bornOf(id));
        }
        for (const auto& [id, v] : was) {
            if (nowIds.contains(id)) continue;
            const auto r = resolved.find(id);
            // An item already removed, or one the model never had, needs no removal.
            if (r == resolved.end() || !r->second.alive()) continue;
            make(id, std::nullopt, prevFor(id, &v), bornOf(id));
        }
    }
    // Adds a copy, as the list itself is returned. Their stamps are now held, so reading these
    // records back from a file changes nothing.
    add(std::vector<Change>(out));
    return out;
}

}  // namespace velumo::sync
