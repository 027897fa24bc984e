/*
 * Settings live in memory as one JSON object: the constructor fills it from the file, reads decode
 * straight from it, and a change updates it and then writes the whole object out before returning.
 * To a caller, a missing key and a stored value of an unexpected shape look the same.
 */
#include "platform/linux/base/FileSettings.h"

#include <ctime>

#include "core/AtomicFile.h"
#include "core/Base64.h"
#include "core/Json.h"
#include "core/XdgDirs.h"

namespace velumo {
namespace {

namespace bj = boost::json;

// Accepts the shapes that encode() makes: {"data": "AQI="} gives the bytes 1 and 2, while a
// number, or an object with a second key, gives nullopt.
std::optional<SettingValue> decode(const bj::value& v) {
    if (v.is_bool()) return v.get_bool();
    if (v.is_string()) return std::string(v.get_string());
    if (const auto* obj = v.if_object(); obj && obj->size() == 1) {
        if (const auto* data = obj->if_contains("data"); data && data->is_string()) {
            auto bytes = base64::decodeStrict(data->get_string());
            if (bytes) return Bytes{std::move(*bytes)};
        }
    }
    return std::nullopt;
}

bj::value encode(const SettingValue& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* s = std::get_if<std::string>(&v)) return bj::string(*s);
    return bj::object{{"data", base64::encode(std::get<Bytes>(v).bytes)}};
}

std::string timestamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

FileSettings::FileSettings(std::filesystem::path file) : file_(std::move(file)) {
    load();
}

std::filesystem::path FileSettings::defaultPath() {
    return xdg::configHome() / "velumo" / "ajustes.json";
}

void FileSettings::load() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    auto text = readFile(file_);
    std::optional<bj::value> parsed = text ? json::parse(*text) : std::nullopt;
    // A failed read, a failed parse and valid JSON that is not an object, such as [1], all fall
    // through to the move below.
    if (parsed && parsed->is_object()) {
        values_ = std::move(parsed->get_object());
        return;
    }
    // Unreadable or not settings: keep it for the user, start empty.
    auto aside = file_;
    aside += ".corrupto-" + timestamp();
    std::filesystem::rename(file_, aside, ec);
}

std::optional<SettingValue> FileSettings::value(std::string_view key) const {
    const auto* v = values_.if_contains(key);
    if (!v) return std::nullopt;
    return decode(*v);
}

void FileSettings::set(std::string_view key, SettingValue value) {
    values_[key] = encode(value);
    write();
}

void FileSettings::remove(std::string_view key) {
    // erase() returns 0 for an absent key, which then costs no write.
    if (values_.erase(key)) write();
}

void FileSettings::write() const {
    makePrivateFolder(file_.parent_path());
    // Entries that decode() refuses are still in values_, so they survive changes to other keys.
    atomicWrite(file_, json::compact(values_), Access::ownerOnly);
}

}  // namespace velumo
