#pragma once
// For a program run from its build tree: writes $XDG_DATA_HOME/applications/<devel id>.desktop
// ("Velumo (desarrollo)") pointing at the build's program, with the icon in
// $XDG_DATA_HOME/icons/hicolor, and asks the desktop to read its application list again. The
// build has a desktop ID of its own, so that an installed package's entry (the program's own ID)
// is never hidden by it. An entry is replaced or removed only when it is one of these (it carries
// the marker key); another program's is left alone. Any program, installed or built, removes an
// entry of the installed program's ID that carries the marker (left there by older builds). A
// failure leaves one line in the log and nothing else.

#include <filesystem>

#include "platform/Installation.h"
#include "platform/linux/base/InstallLayout.h"

namespace velumo {

class DesktopEntryRegistration final : public Installation {
  public:
    static constexpr const char* kMarker = "X-Velumo-Build";
    static constexpr const char* kEntryName = "org.velumo.Velumo.desktop";  // the package's
    static constexpr const char* kBuildEntryName = "org.velumo.Velumo.Devel.desktop";
    static constexpr const char* kBuildName = "Velumo (desarrollo)";

    explicit DesktopEntryRegistration(InstallLayout layout) : layout_(std::move(layout)) {}
    void installIntoApplications() override;

  private:
    const InstallLayout layout_;
};

}  // namespace velumo
