#pragma once
// The application on GtkApplication: single instance over D-Bus (a second launch activates the
// running one), the main menu with its accelerators, and termination on quit, SIGTERM, SIGINT and
// the end of the desktop session.

#include <gtk/gtk.h>

#include "platform/Application.h"
#include "platform/linux/GObjectPtr.h"

namespace velumo {

class GtkShell final : public Application {
  public:
    explicit GtkShell(const char* applicationId);
    ~GtkShell() override;

    int run(ApplicationDelegate& delegate, const std::vector<Submenu>& menu) override;
    void terminate() override;

    GtkApplication* gtkApplication() const { return app_.get(); }

  private:
    void installMenu(const std::vector<Submenu>& menu);

    GObjectPtr<GtkApplication> app_;
    ApplicationDelegate* delegate_ = nullptr;
    const std::vector<Submenu>* menu_ = nullptr;
    bool launched_ = false;
    bool terminated_ = false;
};

}  // namespace velumo
