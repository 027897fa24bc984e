#pragma once
// The application on GtkApplication: single instance over D-Bus (a second launch activates the
// running one, and hands it its command line), the main menu with its accelerators, the actions
// exported for the desktop ("apuntar", "nota"), and termination on quit, SIGTERM, SIGINT and the
// end of the desktop session.
//
// Command line: `velumo`, `velumo apuntar [TEXTO]`, `velumo nota [TÍTULO [CUERPO]]`, `velumo hoy`
// (the panel of today), `velumo capturar` (what the capture key does, for a key bound in the
// desktop's settings). The main menu's actions are exported too (`app.hoy`).

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/linux/base/GObjectPtr.h"
#include "platform/linux/desktop/DesktopColorScheme.h"

namespace velumo {

class GtkShell final : public Application {
  public:
    // `arguments`: the command line, the program's name first.
    GtkShell(const char* applicationId, std::vector<std::string> arguments);
    ~GtkShell() override;

    int run(ApplicationDelegate& delegate, const std::vector<Submenu>& menu) override;
    void terminate() override;

    GtkApplication* gtkApplication() const { return app_.get(); }
    bool prefersDarkAppearance() const override { return colors_.dark(); }

  private:
    void installMenu(const std::vector<Submenu>& menu);
    void installOutsideActions();
    // The delegate is there and the program launched, as outside items need.
    void launch();
    int commandLine(GApplicationCommandLine* line);

    GObjectPtr<GtkApplication> app_;
    ApplicationDelegate* delegate_ = nullptr;
    const std::vector<Submenu>* menu_ = nullptr;
    bool launched_ = false;
    bool terminated_ = false;
    std::vector<std::string> arguments_;
    DesktopColorScheme colors_;
};

}  // namespace velumo
