/*
 * Wraps one GTK application window around a WebKit view and remembers its size between runs.
 * Resizing starts a delayed save to the settings, and open() reads that value back before the
 * window is first shown. Closing hides the window, so present() can bring it back with its content
 * intact. Timers, idle calls and signal handlers receive a raw pointer to this object, so the
 * destructor has to cancel them before the widget goes.
 */
#include "platform/linux/webkit/GtkMainWindow.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

#include "platform/linux/webkit/WebKitView.h"

namespace velumo {
namespace {

// The settings key under which the window size is remembered, "ventanaVelumo" for the main window.
std::string sizeKey(const MainWindowSpec& spec) {
    return "ventana" + spec.autosaveName;
}

}  // namespace

GtkMainWindow::GtkMainWindow(GtkApplication* app, Settings& settings, const MainWindowSpec& spec)
    : settings_(settings), spec_(spec) {
    window_ = GObjectPtr<GtkWidget>::ref(gtk_application_window_new(app));
    auto* w = GTK_WINDOW(window_.get());
    gtk_window_set_title(w, spec.title.c_str());
    gtk_window_set_icon_name(w, "velumo");
    // A minimum is set only when both sides are given; the mask tells GTK to read just those two
    // fields of the struct.
    if (spec.minWidth > 0 && spec.minHeight > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.minWidth;
        hints.min_height = spec.minHeight;
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    signals_.push_back(std::make_unique<SignalConnection>(
        w,
        g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) {
                             // Returning TRUE stops GTK's default handling, which would destroy
                             // the window.
                             gtk_widget_hide(widget);
                             return TRUE;
                         }),
                         nullptr)));
    // This event comes for moves as well as resizes. Each one restarts the 500 ms wait: events at
    // 0, 200 and 400 ms lead to one save at about 900 ms.
    signals_.push_back(std::make_unique<SignalConnection>(
        w, g_signal_connect(w, "configure-event",
                            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                                auto* me = static_cast<GtkMainWindow*>(self);
                                // Coalesce a drag into one write.
                                if (me->saveTimer_) g_source_remove(me->saveTimer_);
                                me->saveTimer_ = g_timeout_add(
                                    500,
                                    [](gpointer s) -> gboolean {
                                        auto* m = static_cast<GtkMainWindow*>(s);
                                        // The source ends with this call, so its id is cleared
                                        // first; otherwise a later g_source_remove would be given
                                        // a dead id.
                                        m->saveTimer_ = 0;
                                        m->rememberSize();
                                        return G_SOURCE_REMOVE;
                                    },
                                    me);
                                return FALSE;
                            }),
                            this)));
}

// A save still waiting is cancelled, not carried out. Both ids are zero when nothing is pending,
// and the widget is destroyed last because the disconnect above needs it.
GtkMainWindow::~GtkMainWindow() {
    if (saveTimer_) g_source_remove(saveTimer_);
    if (afterFirstFrameIdle_) g_source_remove(afterFirstFrameIdle_);
    if (firstDraw_) g_signal_handler_disconnect(window_.get(), firstDraw_);
    signals_.clear();
    gtk_widget_destroy(window_.get());
}

void GtkMainWindow::rememberSize() {
    int width = 0, height = 0;
    gtk_window_get_size(gtkWindow(), &width, &height);
    if (width <= 0 || height <= 0) return;
    const std::string value = std::to_string(width) + "x" + std::to_string(height);
    // Writes only on a change, since merely moving the window also leads here.
    if (settings_.string(sizeKey(spec_)) != value) settings_.set(sizeKey(spec_), value);
}

// Holds one callback: a second call before the first draw replaces the function and keeps the
// handler already connected.
void GtkMainWindow::afterFirstFrame(std::function<void()> then) {
    afterFirstFrame_ = std::move(then);
    if (firstDraw_) return;
    // The first draw paints the frame; what follows runs once the loop is idle after it.
    firstDraw_ = g_signal_connect_after(
        window_.get(), "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer self) {
            auto* me = static_cast<GtkMainWindow*>(self);
            // Disconnecting here makes it a one-time handler, and the zeroed id tells the
            // destructor that nothing is left to disconnect.
            g_signal_handler_disconnect(w, std::exchange(me->firstDraw_, 0));
            me->afterFirstFrameIdle_ = g_idle_add(
                [](gpointer s) -> gboolean {
                    auto* m = static_cast<GtkMainWindow*>(s);
                    m->afterFirstFrameIdle_ = 0;
                    // The member is emptied before the call, so the callback may itself register a
                    // new one without it being overwritten afterwards.
                    if (auto then = std::exchange(m->afterFirstFrame_, {})) then();
                    return G_SOURCE_REMOVE;
                },
                me);
            return FALSE;
        }),
        this);
}

void GtkMainWindow::setContent(WebView& view) {
    // The cast is unchecked: `view` must really be a WebKitView. A GTK window holds a single
    // child, so this is meant to be called once.
    content_ = static_cast<WebKitView*>(&view);
    gtk_container_add(GTK_CONTAINER(window_.get()), content_->widget());
    gtk_widget_show(content_->widget());
}

void GtkMainWindow::open() {
    int width = spec_.width, height = spec_.height;
    if (auto saved = settings_.string(sizeKey(spec_))) {
        int w = 0, h = 0;
        // A saved size counts only if both numbers parse and lie within 200 to 16384 by 150 to
        // 16384. "1400x900" is used; "100x900" is ignored and the spec's size stays.
        if (std::sscanf(saved->c_str(), "%dx%d", &w, &h) == 2 && w >= 200 && h >= 150 &&
            w <= 16384 && h <= 16384) {
            width = w;
            height = h;
        }
    }
    // The default size takes effect when the window is first shown, so it must be set before
    // show_all.
    gtk_window_set_default_size(gtkWindow(), width, height);
    gtk_window_set_position(gtkWindow(), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(window_.get());
}

void GtkMainWindow::present() {
    gtk_widget_show(window_.get());
    gtk_window_present(gtkWindow());
}

void GtkMainWindow::hide() {
    gtk_widget_hide(window_.get());
}

void GtkMainWindow::minimize() {
    gtk_window_iconify(gtkWindow());
}

bool GtkMainWindow::visible() const {
    return gtk_widget_get_visible(window_.get());
}

void GtkMainWindow::editingCommand(EditingCommand action) {
    // Without content there is no page to act on, and the command is dropped.
    if (!content_) return;
    const char* command = nullptr;
    switch (action) {
        case EditingCommand::undo:
            command = WEBKIT_EDITING_COMMAND_UNDO;
            break;
        case EditingCommand::cut:
            command = WEBKIT_EDITING_COMMAND_CUT;
            break;
        case EditingCommand::copy:
            command = WEBKIT_EDITING_COMMAND_COPY;
            break;
        case EditingCommand::paste:
            command = WEBKIT_EDITING_COMMAND_PASTE;
            break;
        case EditingCommand::selectAll:
            command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
            break;
    }
    webkit_web_view_execute_editing_command(content_->webKitView(), command);
}

}  // namespace velumo

namespace velumo {

void GtkMainWindow::setSkipTaskbar(bool skip) {
    gtk_window_set_skip_taskbar_hint(gtkWindow(), skip);
    gtk_window_set_skip_pager_hint(gtkWindow(), skip);
}

void GtkMainWindow::setTitleNote(const std::string& note) {
    // Built from the spec's title each time, so notes replace one another instead of piling up; an
    // empty note restores the plain title. "A" with the note "B" reads "A — B".
    const std::string title = note.empty() ? spec_.title : spec_.title + " — " + note;
    gtk_window_set_title(gtkWindow(), title.c_str());
}

}  // namespace velumo
