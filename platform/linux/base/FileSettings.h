#pragma once
// Settings kept in one JSON file ($XDG_CONFIG_HOME/velumo/ajustes.json), rewritten atomically at
// every change. Booleans and strings are stored as themselves, data as {"data": "<Base64>"}.
// A file that cannot be read as settings is moved aside (ajustes.json.corrupto-<time>) and the
// settings start empty. Main thread only.

#include <boost/json.hpp>
#include <filesystem>

#include "platform/Settings.h"

namespace velumo {

class FileSettings final : public Settings {
  public:
    explicit FileSettings(std::filesystem::path file);
    static std::filesystem::path defaultPath();

    std::optional<SettingValue> value(std::string_view key) const override;
    void set(std::string_view key, SettingValue value) override;
    void remove(std::string_view key) override;

  private:
    void load();
    void write() const;

    const std::filesystem::path file_;
    boost::json::object values_;
};

}  // namespace velumo
