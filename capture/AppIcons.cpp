/*
 * Answers the page's two icon ops and applies the program's own icon. One op walks a fixed table
 * from page keys to desktop entry ids and pushes back, in a single message, the icons the platform
 * could supply. The other sets or resets the program's icon and keeps the choice in the settings
 * under "dockIcon", which applyStoredIcon reads back. The handlers given to the dispatcher hold a
 * plain `this`, so this object has to outlive their use.
 */
#include "capture/AppIcons.h"

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/Base64.h"

namespace velumo {

namespace {

// Copied into the table under both "a" and "ics", so an edit here changes both keys.
const std::vector<std::string> kCalendars = {
    "org.gnome.Calendar.desktop", "org.kde.merkuro.calendar.desktop", "org.kde.korganizer.desktop",
    "org.gnome.Evolution.desktop"};
const std::vector<std::string> kFileManagers = {"org.gnome.Nautilus.desktop",
                                                "org.kde.dolphin.desktop",
                                                "thunar.desktop",
                                                "nemo.desktop",
                                                "pcmanfm.desktop",
                                                "caja.desktop"};

}  // namespace

// The order of the ids is the order of preference, and an empty list means the key never gets an
// icon.
const std::vector<std::pair<std::string, std::vector<std::string>>>& AppIcons::table() {
    // Each key stands for an application the page works with; Linux desktops name them differently
    // (GNOME, KDE, Xfce, Flatpak). Siri and Shortcuts have no counterpart here.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> kTable = {
        {"a", kCalendars},
        {"r",
         {"org.gnome.Todo.desktop", "io.github.alainm23.planify.desktop",
          "org.kde.kalendar.desktop"}},
        {"n",
         {"org.gnome.Notes.desktop", "org.gnome.World.Iotas.desktop", "org.kde.knotes.desktop"}},
        {"ct", {"org.gnome.Contacts.desktop", "org.kde.kaddressbook.desktop"}},
        {"ob", {"md.obsidian.Obsidian.desktop", "obsidian.desktop"}},
        {"notion", {"notion-app.desktop", "notion-app-enhanced.desktop", "notion.desktop"}},
        {"siri", {}},
        {"sc", {}},
        {"sp",
         {"org.gnome.Settings.desktop", "gnome-control-center.desktop", "systemsettings.desktop",
          "xfce-settings-manager.desktop"}},
        {"finder", kFileManagers},
        {"ics", kCalendars},
        {"chrome",
         {"google-chrome.desktop", "com.google.Chrome.desktop", "chromium.desktop",
          "org.chromium.Chromium.desktop"}},
        {"files", kFileManagers},
        {"mail",
         {"org.gnome.Evolution.desktop", "org.mozilla.Thunderbird.desktop", "thunderbird.desktop",
          "org.gnome.Geary.desktop", "org.kde.kmail2.desktop"}},
    };
    return kTable;
}

void AppIcons::registerOps(Dispatcher& d) {
    d.addMainOp("appIcons", [this](const auto&) { appIcons(); });
    d.addMainOp("appIcon", [this](const auto& m) { appIcon(m); });
}

// A key for which no id gives an icon is left out of the message, and the message goes out even
// when nothing was found. If the first id of "ob" has no icon and "obsidian.desktop" has one, the
// second is sent under "ob".
void AppIcons::appIcons() {
    boost::json::object icons;
    for (const auto& [key, ids] : table()) {
        for (const auto& id : ids) {
            if (auto png = icons_.iconPNG(id, 96)) {
                icons[key] = "data:image/png;base64," + base64::encode(*png);
                break;
            }
        }
    }
    push_.push({{"appIcons", std::move(icons)}});
}

void AppIcons::appIcon(const boost::json::object& message) {
    // A true "reset" wins over a "png" in the same message. An absent field compares unequal to
    // true and falls through to the image.
    if (readField<bool>(message, "reset") == true) {
        settings_.remove("dockIcon");
        icons_.resetApplicationIcon();
        return;
    }
    const auto png = readField<std::string>(message, "png");
    const auto bytes = png ? base64::decodeStrict(*png) : std::nullopt;
    // Stored only after the platform has accepted the bytes, so text that is not strict base64 or
    // an image that is refused leaves the earlier choice in place.
    if (!bytes || !icons_.setApplicationIcon(*bytes)) return;
    settings_.set("dockIcon", Bytes{*bytes});
}

void AppIcons::applyStoredIcon() {
    const auto stored = settings_.data("dockIcon");
    // A stored icon that is refused stays in the settings; the reset changes only what is
    // displayed.
    if (stored && icons_.setApplicationIcon(*stored)) return;
    icons_.resetApplicationIcon();
}

}  // namespace velumo
