/*
 * Keeps settings in an ordered map that tests can fill and inspect directly; its transparent
 * comparator lets value and remove search by string_view without building a string.
 */
#pragma once
// Settings held in memory.

#include <map>
#include <string>

#include "platform/Settings.h"

namespace velumo::fakes {

class MemorySettings final : public Settings {
  public:
    std::optional<SettingValue> value(std::string_view key) const override {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, SettingValue v) override {
        values[std::string(key)] = std::move(v);
        // Counts calls, so storing an unchanged value still adds one; remove does not count.
        ++writes;
    }
    void remove(std::string_view key) override {
        if (auto it = values.find(key); it != values.end()) values.erase(it);
    }
    std::map<std::string, SettingValue, std::less<>> values;
    int writes = 0;
};

}  // namespace velumo::fakes
