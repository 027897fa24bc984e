#pragma once
// The main menu: three submenus with their Spanish titles and Ctrl key equivalents.

#include <vector>

#include "platform/Shell.h"

namespace velumo {

inline std::vector<Submenu> mainMenu() {
    return {
        {"Velumo",
         {{"Ajustes…", MenuAction::openSettings, ','},
          {"Buscar actualizaciones…", MenuAction::checkUpdates, std::nullopt},
          {"Ocultar Velumo", MenuAction::hide, 'h'},
          {"Salir de Velumo", MenuAction::quit, 'q'}}},
        {"Edición",
         {{"Deshacer", MenuAction::undo, 'z'},
          {"Cortar", MenuAction::cut, 'x'},
          {"Copiar", MenuAction::copy, 'c'},
          {"Pegar", MenuAction::paste, 'v'},
          {"Seleccionar todo", MenuAction::selectAll, 'a'}}},
        {"Ventana", {{"Minimizar", MenuAction::minimize, 'm'}, {"Cerrar", MenuAction::close, 'w'}}},
    };
}

}  // namespace velumo
