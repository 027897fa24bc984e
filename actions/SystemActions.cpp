/*
 * Answers the page's small requests: a handler reads optional fields from the JSON message and
 * passes them to the platform objects held in d_. registerOps binds the handlers to op names, and
 * its lambdas hold `this`, so the object must outlive the dispatcher's use of them. Settings
 * travel both ways: prefs stores the fields that are present and applies their effects at once,
 * and pushSettings sends the stored values back with defaults filled in. State the platform owns,
 * such as the login item, is asked for anew when it is reported.
 */
#include "actions/SystemActions.h"

#include <array>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/Url.h"

namespace velumo {

namespace {

// Plain http is not in the list, so openURL drops such a link without a reply.
constexpr std::array<std::string_view, 7> kOpenableSchemes = {
    "mailto", "tel", "facetime", "https", "sms", "obsidian", "x-apple.systempreferences"};

// A label that is a whole number shows as the count.
std::optional<long long> badgeCount(const std::string& label) {
    // Eighteen digits fit in a long long, so stoll below cannot overflow and throw; an empty label
    // would make it throw too.
    if (label.empty() || label.size() > 18) return std::nullopt;
    // stoll alone would read "3 new" as 3 and accept "-3"; here both stay text.
    for (char c : label)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stoll(label);
}

}  // namespace

void SystemActions::registerOps(Dispatcher& d) {
    d.addMainOp("openURL", [this](const auto& m) { openURL(m); });
    d.addMainOp("copy", [this](const auto& m) { copy(m); });
    d.addMainOp("prefs", [this](const auto& m) { prefs(m); });
    d.addMainOp("loginStatus", [this](const auto&) { loginStatus(); });
    d.addMainOp("settings", [this](const auto&) { pushSettings(); });
    d.addMainOp("badge", [this](const auto& m) { badge(m); });
    d.addMainOp("sound", [this](const auto& m) { sound(m); });
}

bool SystemActions::isOpenable(std::string_view url) {
    if (!url::isWellFormed(url)) return false;
    const auto scheme = url::scheme(url);
    for (auto s : kOpenableSchemes)
        if (scheme == s) return true;
    return false;
}

void SystemActions::openURL(const boost::json::object& message) {
    // Accents and spaces are written as a URL writes them before the scheme is checked.
    const auto url = readField<std::string>(message, "url");
    // The encoded form is the one checked and also the one opened, so the check covers the exact
    // string handed to the system.
    const auto link = url ? url::encoded(*url) : std::nullopt;
    if (link && isOpenable(*link)) d_.workspace.openURL(*link);
}

void SystemActions::copy(const boost::json::object& message) {
    // A message without text sets an empty string.
    d_.clipboard.setText(readField<std::string>(message, "text", ""));
}

void SystemActions::prefs(const boost::json::object& message) {
    auto& settings = d_.settings;
    if (auto v = readField<std::string>(message, "newCal")) settings.set("newCal", *v);
    if (auto v = readField<bool>(message, "menubar")) {
        settings.set("menubar", *v);
        // Without the status item the launcher icon is what remains to reach the program by, so it
        // is turned on.
        if (*v) {
            d_.installStatusItem();
        } else {
            d_.removeStatusItem();
            d_.setDockIcon(true);
        }
    }
    if (auto v = readField<bool>(message, "dock")) {
        settings.set("dock", *v);
        d_.setDockIcon(*v);
        // Posted, not called, so that it runs after this handler has returned. The task holds its
        // own copy of the function, and inFlight_ cancels it if this object goes first.
        if (!*v) inFlight_.add(d_.main.post([bring = d_.bringMainForward] { bring(); }));
    }
    if (auto v = readField<bool>(message, "clipNtf")) settings.set("clipNtf", *v);
    if (auto v = readField<bool>(message, "clipAsk")) settings.set("clipAsk", *v);
    // The local language model's server and model; empty: the usual local servers, their first.
    if (auto v = readField<std::string>(message, "aiEndpoint")) settings.set("aiEndpoint", *v);
    if (auto v = readField<std::string>(message, "aiModel")) settings.set("aiModel", *v);

    // Kept last because of the early return: a field handled below it would be skipped in messages
    // without "login".
    const auto login = readField<bool>(message, "login");
    if (!login) return;
    if (auto error = d_.loginItem.setEnabled(*login))
        d_.push.push({{"error", "No se ha podido cambiar el inicio de sesión: " + *error}});
    // Sent after a failure too, so the page shows the state the system reports and not the one it
    // asked for.
    d_.push.push({{"login", d_.loginItem.enabled()}});
}

void SystemActions::loginStatus() {
    d_.push.push({{"login", d_.loginItem.enabled()}, {"menubar", d_.statusItemExists()}});
}

void SystemActions::pushSettings() {
    const auto& s = d_.settings;
    // With the defaults their readers use when a setting is absent (App, FilesLibrary, the model).
    d_.push.push({{"settings",
                   {{"dock", s.boolean("dock").value_or(true)},
                    {"newCal", s.string("newCal").value_or("")},
                    {"compress", s.boolean("filesCompress").value_or(true)},
                    {"ocr", s.boolean("filesOCR").value_or(true)},
                    {"aiEndpoint", s.string("aiEndpoint").value_or("")},
                    {"aiModel", s.string("aiModel").value_or("")}}}});
}

void SystemActions::badge(const boost::json::object& message) {
    const auto label = readField<std::string>(message, "label", "");
    // "12" gives the count 12 and an empty title note; "new" gives no count and becomes the note.
    const auto count = badgeCount(label);
    d_.badge.setCount(count);
    // The launcher shows only counts; any other label goes after the window's title.
    d_.setTitleNote(count ? "" : label);
    // This function is optional, and calling an empty std::function throws. It gets the label as
    // it came, number or not.
    if (d_.setItemBadge) d_.setItemBadge(label);
}

void SystemActions::sound(const boost::json::object& message) {
    if (auto name = readField<std::string>(message, "name")) d_.sounds.play(*name);
}

}  // namespace velumo
