#pragma once
// The floating panel of the mini page: an undecorated, keep-above window outside the taskbar and
// pager, with an RGBA visual and rounded chrome. Its minimum and maximum sizes are its size, the
// hint by which tiling window managers (i3, sway, also for native Wayland windows) float a
// window instead of tiling it. It reports losing focus, and on X11 a click outside it (through a
// pointer grab that still delivers every event meant for the program's own windows).
//
// On X11, also in a Wayland session through Xwayland (the program's default backend there), the
// panel goes where it is asked. A native Wayland window cannot place itself: the compositor
// places it, and losing focus is what closes it.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/Panel.h"
#include "platform/linux/base/GObjectPtr.h"

namespace velumo {

class GtkPanel final : public Panel {
  public:
    GtkPanel();
    ~GtkPanel() override;

    void setContent(WebView& view) override;
    void show(const Rect& frame, std::function<void()> dismissed) override;
    void hide() override;
    bool visible() const override;
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override;
    void setDark(bool dark) override;
    std::optional<Rect> workArea(const Rect& near) const override;

    GtkWindow* gtkWindow() const { return GTK_WINDOW(window_.get()); }

  private:
    static gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    void build();
    void dismiss();
    void grabPointer();
    void releasePointer();

    GObjectPtr<GtkWidget> window_;
    GtkWidget* chrome_ = nullptr;
    GObjectPtr<GtkCssProvider> css_;
    Rect frame_{0, 0, 380, 520};
    std::function<void()> dismissed_;
    bool grabbed_ = false;
};

}  // namespace velumo
