/*
 * Carries out small page requests by reading their fields and calling the platform or one of the
 * hooks. Most ops end there; prefs() and loginStatus() also push the login item's state back to
 * the page. A field that is absent or of the wrong type usually means no action, but copy() and
 * badge() take it as an empty string.
 */
#include "bridge/SystemActions.h"

#include <array>

#include "bridge/ReadField.h"
#include "core/Url.h"

namespace velumo {

namespace {

constexpr std::array<std::string_view, 7> kOpenableSchemes = {
    "mailto", "tel", "facetime", "https", "sms", "obsidian", "x-apple.systempreferences"};

// A label that is a whole number shows as the count.
std::optional<long long> badgeCount(const std::string& label) {
    // Eighteen digits always fit in a long long, so stoll cannot throw. "007" gives 7; "-3" and
    // "3+" are not counts.
    if (label.empty() || label.size() > 18) return std::nullopt;
    for (char c : label)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stoll(label);
}

}  // namespace

SystemActions::SystemActions(Platform& platform, PushChannel& push, Hooks hooks)
    : platform_(platform), push_(push), hooks_(std::move(hooks)) {}

bool SystemActions::isOpenable(std::string_view url) {
    // The shape is checked first, so a listed scheme alone is not enough.
    if (!url::isWellFormed(url)) return false;
    const auto scheme = url::scheme(url);
    for (auto s : kOpenableSchemes)
        if (scheme == s) return true;
    return false;
}

void SystemActions::openURL(const boost::json::object& message) {
    const auto url = readField<std::string>(message, "url");
    if (url && isOpenable(*url)) platform_.workspace.openURL(*url);
}

void SystemActions::copy(const boost::json::object& message) {
    platform_.clipboard.setText(readField<std::string>(message, "text", ""));
}

// Each field stands alone: one that is absent leaves its setting and its effects as they were.
void SystemActions::prefs(const boost::json::object& message) {
    auto& settings = platform_.settings;
    if (auto v = readField<std::string>(message, "newCal")) settings.set("newCal", *v);
    if (auto v = readField<bool>(message, "menubar")) {
        settings.set("menubar", *v);
        if (*v) {
            hooks_.installStatusItem();
        } else {
            hooks_.removeStatusItem();
            // Removing the status item shows the launcher icon whatever `dock` was stored before.
            // A `dock` field in the same message is applied afterwards, so it has the last word.
            hooks_.setDockIcon(true);
        }
    }
    if (auto v = readField<bool>(message, "dock")) {
        settings.set("dock", *v);
        hooks_.setDockIcon(*v);
        // Posted so that it runs after this handler has returned; the hook is copied, so the task
        // does not depend on this object.
        if (!*v) platform_.executor.main().post([bring = hooks_.bringMainForward] { bring(); });
    }
    if (auto v = readField<bool>(message, "clipNtf")) settings.set("clipNtf", *v);
    if (auto v = readField<bool>(message, "clipAsk")) settings.set("clipAsk", *v);

    const auto login = readField<bool>(message, "login");
    if (!login) return;
    // After a failure the page gets the error first and then the state the login item reports, not
    // the one it asked for.
    if (auto error = platform_.loginItem.setEnabled(*login))
        push_.push({{"error", "No se ha podido cambiar el inicio de sesión: " + *error}});
    push_.push({{"login", platform_.loginItem.enabled()}});
}

void SystemActions::loginStatus() {
    push_.push({{"login", platform_.loginItem.enabled()}, {"menubar", hooks_.statusItemExists()}});
}

// "3" sets the count and empties the title note; "3+" passes no count and becomes the note; an
// empty or missing label leaves neither.
void SystemActions::badge(const boost::json::object& message) {
    const auto label = readField<std::string>(message, "label", "");
    const auto count = badgeCount(label);
    platform_.badge.setCount(count);
    // The launcher shows only counts; any other label goes after the window's title.
    hooks_.setTitleNote(count ? "" : label);
}

void SystemActions::sound(const boost::json::object& message) {
    if (auto name = readField<std::string>(message, "name")) platform_.sounds.play(*name);
}

}  // namespace velumo
