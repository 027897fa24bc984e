#pragma once
// The main menu: three submenus with their Spanish titles and Ctrl key equivalents.

#include <string>
#include <vector>

#include "app/MenuAction.h"
#include "platform/Application.h"

namespace velumo {

inline std::vector<Submenu> mainMenu() {
    const auto item = [](const char* title, MenuAction action, std::optional<char> key) {
        return MenuItem{title, std::string(menuActionName(action)), key};
    };
    return {
        {"Velumo",
         {item("Ajustes…", MenuAction::openSettings, ','),
          item("Buscar actualizaciones…", MenuAction::checkUpdates, std::nullopt),
          item("Ocultar Velumo", MenuAction::hide, 'h'),
          item("Salir de Velumo", MenuAction::quit, 'q')}},
        {"Edición",
         {item("Deshacer", MenuAction::undo, 'z'), item("Cortar", MenuAction::cut, 'x'),
          item("Copiar", MenuAction::copy, 'c'), item("Pegar", MenuAction::paste, 'v'),
          item("Seleccionar todo", MenuAction::selectAll, 'a')}},
        {"Ventana",
         {item("Minimizar", MenuAction::minimize, 'm'), item("Cerrar", MenuAction::close, 'w')}},
    };
}

}  // namespace velumo
