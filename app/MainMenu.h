#pragma once
// The main menu: three submenus with their Spanish titles and Ctrl key equivalents. "Hoy" opens
// the panel of today, also on desktops that show no status item.

#include <string>
#include <vector>

#include "app/MenuAction.h"
#include "platform/Application.h"

namespace velumo {

// `updates`: the build checks for updates (a distribution's package does not, and has no item).
inline std::vector<Submenu> mainMenu(bool updates = true) {
    const auto item = [](const char* title, MenuAction action, std::optional<char> key) {
        return MenuItem{title, std::string(menuActionName(action)), key};
    };
    std::vector<MenuItem> app{item("Ajustes…", MenuAction::openSettings, ',')};
    if (updates)
        app.push_back(item("Buscar actualizaciones…", MenuAction::checkUpdates, std::nullopt));
    app.push_back(item("Ocultar Velumo", MenuAction::hide, 'h'));
    app.push_back(item("Salir de Velumo", MenuAction::quit, 'q'));
    return {
        {"Velumo", std::move(app)},
        {"Edición",
         {item("Deshacer", MenuAction::undo, 'z'), item("Cortar", MenuAction::cut, 'x'),
          item("Copiar", MenuAction::copy, 'c'), item("Pegar", MenuAction::paste, 'v'),
          item("Seleccionar todo", MenuAction::selectAll, 'a')}},
        {"Ventana",
         {item("Hoy", MenuAction::today, std::nullopt),
          item("Minimizar", MenuAction::minimize, 'm'), item("Cerrar", MenuAction::close, 'w')}},
    };
}

}  // namespace velumo
