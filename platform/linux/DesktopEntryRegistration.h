#pragma once
// For a program run from its build tree: writes $XDG_DATA_HOME/applications/<id>.desktop
// pointing at the build's program, with the icon in $XDG_DATA_HOME/icons/hicolor, and asks the
// desktop to read its application list again. An entry of that name is replaced only when it is
// one of these (it carries the marker key); another program's is left alone. A failure leaves
// one line in the log and nothing else.

#include <filesystem>

#include "platform/Installation.h"
#include "platform/linux/InstallLayout.h"

namespace velumo {

class DesktopEntryRegistration final : public Installation {
  public:
    static constexpr const char* kMarker = "X-Velumo-Build";

    explicit DesktopEntryRegistration(InstallLayout layout) : layout_(std::move(layout)) {}
    void installIntoApplications() override;

  private:
    const InstallLayout layout_;
};

}  // namespace velumo
