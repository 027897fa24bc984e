#pragma once
// Small desktop services on GTK, libcanberra, XDG autostart and the Unity launcher API.

#include <canberra.h>

#include <filesystem>

#include "platform/Clipboard.h"
#include "platform/LauncherBadge.h"
#include "platform/LoginItem.h"
#include "platform/Sounds.h"

namespace velumo {

// The CLIPBOARD selection, handed to the clipboard manager so that it outlives the process.
class DesktopClipboard final : public Clipboard {
  public:
    void setText(const std::string& text) override;
    void imagePNG(std::function<void(std::optional<std::string>)> done) override;
};

// The freedesktop sound theme. The page's names for system sounds map to theme events; any other
// name is looked up as a theme event itself.
class CanberraSounds final : public Sounds {
  public:
    CanberraSounds();
    ~CanberraSounds() override;
    void play(const std::string& name) override;
    static std::string eventFor(const std::string& name);

  private:
    ca_context* context_ = nullptr;
};

// ~/.config/autostart/velumo.desktop, written atomically; its state is read back from the file.
class AutostartLoginItem final : public LoginItem {
  public:
    std::optional<std::string> setEnabled(bool enabled) override;
    bool enabled() const override;
    static std::filesystem::path entryPath();
};

// The com.canonical.Unity.LauncherEntry signal that docks and launchers listen to.
class UnityLauncherBadge final : public LauncherBadge {
  public:
    explicit UnityLauncherBadge(std::string desktopId) : appURI_("application://" + desktopId) {}
    void setCount(std::optional<long long> count) override;

  private:
    const std::string appURI_;
};

}  // namespace velumo
