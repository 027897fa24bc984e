#pragma once
// Velumo's street-level window: a GTK window with a web view that shows the pictures of a
// sequence large, steps through them and credits their authors. The view runs in a web context
// of its own, with no bridge and no extension; its page may load only the pictures' images and
// navigates nowhere.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "platform/Maps.h"
#include "platform/linux/base/GObjectPtr.h"

namespace velumo {

class GtkStreetViewWindow final : public StreetViewWindow {
  public:
    static constexpr int kWidth = 980, kHeight = 620;

    GtkStreetViewWindow() = default;
    ~GtkStreetViewWindow() override;
    void show(const std::string& title, const std::vector<StreetPicture>& pictures,
              size_t current) override;
    void hide() override;

    // The page shown for these pictures.
    static std::string page(const std::vector<StreetPicture>& pictures, size_t current);

    GtkWindow* window() const { return window_ ? GTK_WINDOW(window_.get()) : nullptr; }
    WebKitWebView* view() const { return view_.get(); }

  private:
    void create();

    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<GtkWidget> window_;
    GObjectPtr<WebKitWebView> view_;
    std::vector<std::unique_ptr<SignalConnection>> signals_;
};

}  // namespace velumo
