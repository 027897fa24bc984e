/*
 * Declares the GTK main window and the factory that makes it, which hands each window the same
 * application and settings. Both classes keep Settings as a plain reference, so it must outlive
 * them, while the spec is copied into the window.
 */
#pragma once
// The main window: a GtkApplicationWindow (so it shows the menu bar and takes the accelerators),
// hidden rather than destroyed when closed, its size remembered in the settings.

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/MainWindow.h"
#include "platform/Settings.h"
#include "platform/linux/base/GObjectPtr.h"

namespace velumo {

class WebKitView;

class GtkMainWindow final : public MainWindow {
  public:
    GtkMainWindow(GtkApplication* app, Settings& settings, const MainWindowSpec& spec);
    ~GtkMainWindow() override;

    void setContent(WebView& view) override;
    void open() override;
    void present() override;
    void hide() override;
    void minimize() override;
    bool visible() const override;
    void editingCommand(EditingCommand action) override;
    void setSkipTaskbar(bool skip) override;
    void setTitleNote(const std::string& note) override;
    void afterFirstFrame(std::function<void()> then) override;

    GtkWindow* gtkWindow() const { return GTK_WINDOW(window_.get()); }

  private:
    void rememberSize();

    Settings& settings_;
    const MainWindowSpec spec_;
    GObjectPtr<GtkWidget> window_;
    WebKitView* content_ = nullptr;
    // Declared after window_, so these connections are destroyed before the window reference is
    // dropped.
    std::vector<std::unique_ptr<SignalConnection>> signals_;
    // 0 stands for "no source pending", as GLib never gives out 0 as an id; firstDraw_ and
    // afterFirstFrameIdle_ start at 0 in the same way.
    guint saveTimer_ = 0;
    std::function<void()> afterFirstFrame_;
    gulong firstDraw_ = 0;
    guint afterFirstFrameIdle_ = 0;
};

class GtkWindows final : public Windows {
  public:
    GtkWindows(GtkApplication* app, Settings& settings) : app_(app), settings_(settings) {}
    std::unique_ptr<MainWindow> createMainWindow(const MainWindowSpec& spec) override {
        return std::make_unique<GtkMainWindow>(app_, settings_, spec);
    }

  private:
    GtkApplication* app_;
    Settings& settings_;
};

}  // namespace velumo
