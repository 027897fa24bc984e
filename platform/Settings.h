#pragma once
// The user's settings: typed values under string keys. A key can be absent, or present with a
// type other than the one a reader asks for; the typed readers give nullopt in both cases, and
// value() tells them apart. Main thread only.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velumo {

struct Bytes {
    std::string bytes;
    bool operator==(const Bytes&) const = default;
};

using SettingValue = std::variant<bool, std::string, Bytes>;

class Settings {
  public:
    virtual ~Settings() = default;
    virtual std::optional<SettingValue> value(std::string_view key) const = 0;
    virtual void set(std::string_view key, SettingValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    std::optional<bool> boolean(std::string_view key) const { return typed<bool>(key); }
    std::optional<std::string> string(std::string_view key) const {
        return typed<std::string>(key);
    }
    std::optional<std::string> data(std::string_view key) const {
        auto d = typed<Bytes>(key);
        return d ? std::optional<std::string>(std::move(d->bytes)) : std::nullopt;
    }

  private:
    template <class T>
    std::optional<T> typed(std::string_view key) const {
        auto v = value(key);
        if (!v) return std::nullopt;
        if (auto* t = std::get_if<T>(&*v)) return std::move(*t);
        return std::nullopt;
    }
};

}  // namespace velumo
