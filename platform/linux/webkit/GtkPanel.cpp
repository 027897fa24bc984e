#include "platform/linux/webkit/GtkPanel.h"

#include <string_view>

#include "platform/linux/webkit/WebKitView.h"

namespace velumo {
namespace {

constexpr char kDark[] =
    "window.velumo-panel { background-color: transparent; }"
    ".velumo-chrome { background-color: rgb(14,14,14); border: 1px solid rgba(255,255,255,0.1);"
    " border-radius: 20px; }";
constexpr char kLight[] =
    "window.velumo-panel { background-color: transparent; }"
    ".velumo-chrome { background-color: rgb(247,247,247); border: 1px solid rgba(0,0,0,0.1);"
    " border-radius: 20px; }";

// By the display's type name: the X11 header's macros clash with the JSON library's names.
bool onX11(GtkWidget* widget) {
    return std::string_view(G_OBJECT_TYPE_NAME(gtk_widget_get_display(widget))) == "GdkX11Display";
}

}  // namespace

GtkPanel::GtkPanel() = default;

// GTK is up only once the application has started: the window is made at the first use.
void GtkPanel::build() {
    if (window_) return;
    css_ = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
    window_ = GObjectPtr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto* w = gtkWindow();
    gtk_window_set_title(w, "Velumo");
    gtk_window_set_decorated(w, FALSE);
    // Resizable to GTK: a fixed window takes its content's natural size, and a web view's is the
    // page's whole height; the size is the frame's alone (it has no edges to drag).
    gtk_window_set_resizable(w, TRUE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_accept_focus(w, TRUE);
    // A pop-up menu to X11 window managers (placed as asked, no frame). Under native Wayland that
    // hint asks for a pop-up of a parent window, which the panel has not: it is a utility window.
    gtk_window_set_type_hint(
        w, onX11(window_.get()) ? GDK_WINDOW_TYPE_HINT_POPUP_MENU : GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_default_size(w, int(frame_.width), int(frame_.height));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_.get())))
        gtk_widget_set_visual(window_.get(), rgba);
    gtk_widget_set_app_paintable(window_.get(), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_.get()), "velumo-panel");

    chrome_ = gtk_event_box_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(chrome_), "velumo-chrome");
    gtk_container_add(GTK_CONTAINER(window_.get()), chrome_);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_.get()),
                                              GTK_STYLE_PROVIDER(css_.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    setDark(true);

    g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                         static_cast<GtkPanel*>(self)->dismiss();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                         static_cast<GtkPanel*>(self)->dismiss();
                         return FALSE;
                     }),
                     this);
    // Under native Wayland no focus-out comes: the compositor's "activated" state tells it.
    g_signal_connect(w, "window-state-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* e, gpointer self) {
                         // (On X11 the state comes and goes as the panel maps: focus-out and
                         // the pointer grab tell it there.)
                         if (!onX11(widget) && (e->changed_mask & GDK_WINDOW_STATE_FOCUSED) &&
                             !(e->new_window_state & GDK_WINDOW_STATE_FOCUSED))
                             static_cast<GtkPanel*>(self)->dismiss();
                         return FALSE;
                     }),
                     this);
    // With the grab, a press anywhere else on the screen arrives here, outside the window.
    g_signal_connect(w, "button-press-event", G_CALLBACK(&onButtonPress), this);
}

gboolean GtkPanel::onButtonPress(GtkWidget* widget, GdkEventButton* e, gpointer self) {
    int width = 0, height = 0, ox = 0, oy = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    const bool outside =
        e->x_root < ox || e->y_root < oy || e->x_root >= ox + width || e->y_root >= oy + height;
    if (outside) static_cast<GtkPanel*>(self)->dismiss();
    return FALSE;
}

GtkPanel::~GtkPanel() {
    if (!window_) return;
    releasePointer();
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_widget_destroy(window_.get());
}

void GtkPanel::setContent(WebView& view) {
    build();
    auto* web = static_cast<WebKitView&>(view).widget();
    gtk_container_add(GTK_CONTAINER(chrome_), web);
    gtk_widget_show_all(chrome_);
}

void GtkPanel::show(const Rect& frame, std::function<void()> dismissed) {
    build();
    dismissed_ = std::move(dismissed);
    setFrame(frame);
    gtk_widget_show_all(window_.get());
    gtk_window_present(gtkWindow());
    grabPointer();
}

void GtkPanel::hide() {
    dismissed_ = nullptr;
    if (!window_) return;
    releasePointer();
    gtk_widget_hide(window_.get());
}

bool GtkPanel::visible() const {
    return window_ && gtk_widget_get_visible(window_.get());
}

void GtkPanel::setFrame(const Rect& frame) {
    build();
    frame_ = frame;
    gtk_widget_set_size_request(window_.get(), int(frame.width), int(frame.height));
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = int(frame.width);
    fixed.min_height = fixed.max_height = int(frame.height);
    gtk_window_set_geometry_hints(gtkWindow(), nullptr, &fixed,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(gtkWindow(), int(frame.width), int(frame.height));
    gtk_window_move(gtkWindow(), int(frame.x), int(frame.y));
}

void GtkPanel::setDark(bool dark) {
    build();
    gtk_css_provider_load_from_data(css_.get(), dark ? kDark : kLight, -1, nullptr);
}

std::optional<Rect> GtkPanel::workArea(const Rect& near) const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, int(near.x), int(near.y));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
}

void GtkPanel::dismiss() {
    // The owner hides the panel, which clears the callback; take it first.
    if (auto cb = dismissed_) cb();
}

void GtkPanel::grabPointer() {
    // A native Wayland window sees no clicks outside it: losing focus closes the panel there.
    if (!window_ || !onX11(window_.get())) return;
    GdkWindow* gdkWindow = gtk_widget_get_window(window_.get());
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_.get()));
    if (!gdkWindow || !seat) return;
    grabbed_ = gdk_seat_grab(seat, gdkWindow, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr,
                             nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
}

void GtkPanel::releasePointer() {
    if (!grabbed_ || !window_) return;
    grabbed_ = false;
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_.get())))
        gdk_seat_ungrab(seat);
}

}  // namespace velumo
