/*
 * Gives each menu action a text name and converts both ways through one table: mainMenu puts the
 * name in a MenuItem, and App::menuItemChosen turns it back into the action.
 */
#pragma once
// The actions of the main menu, by the names the platform's menu knows them by.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace velumo {

enum class MenuAction {
    openSettings,
    checkUpdates,
    hide,
    quit,
    undo,
    cut,
    copy,
    paste,
    selectAll,
    today,
    minimize,
    close,
};

// A new enumerator needs a row here and a larger array size. Without the row its name is empty and
// choosing its menu item does nothing.
inline constexpr std::array<std::pair<MenuAction, std::string_view>, 12> kMenuActionNames{{
    {MenuAction::openSettings, "settings"},
    {MenuAction::checkUpdates, "check-updates"},
    {MenuAction::hide, "hide"},
    {MenuAction::quit, "quit"},
    {MenuAction::undo, "undo"},
    {MenuAction::cut, "cut"},
    {MenuAction::copy, "copy"},
    {MenuAction::paste, "paste"},
    {MenuAction::selectAll, "select-all"},
    {MenuAction::today, "hoy"},
    {MenuAction::minimize, "minimize"},
    {MenuAction::close, "close"},
}};

constexpr std::string_view menuActionName(MenuAction action) {
    for (const auto& [a, name] : kMenuActionNames)
        if (a == action) return name;
    return {};
}

// The match is exact, case included.
constexpr std::optional<MenuAction> menuActionNamed(std::string_view name) {
    for (const auto& [a, n] : kMenuActionNames)
        if (n == name) return a;
    return std::nullopt;
}

}  // namespace velumo
