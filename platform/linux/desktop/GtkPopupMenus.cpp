/*
 * Shows a context menu at the pointer and reports the chosen value, or nullopt, through a
 * callback. The state of one menu lives in a heap-allocated Open that the signal handlers share,
 * since popUpAtPointer returns while the menu is still up. Activating an item only records its
 * value; closing the menu queues an idle that frees everything and then calls back.
 */
#include "platform/linux/desktop/GtkPopupMenus.h"

#include <gtk/gtk.h>

#include <memory>

namespace velumo {

namespace {

struct Open {
    GtkWidget* menu = nullptr;
    std::optional<std::string> choice;
    std::function<void(std::optional<std::string>)> chosen;
};

}  // namespace

void GtkPopupMenus::popUpAtPointer(const std::string& title, std::vector<PopupMenuItem> items,
                                   std::function<void(std::optional<std::string>)> chosen) {
    auto* open = new Open{gtk_menu_new(), std::nullopt, std::move(chosen)};
    // Turns the floating reference into one held here, matched by the g_object_unref where the
    // menu is torn down.
    g_object_ref_sink(open->menu);
    // The title is given to assistive technology only; it is not drawn in the menu.
    atk_object_set_name(gtk_widget_get_accessible(open->menu), title.c_str());
    for (const auto& item : items) {
        GtkWidget* w = item.separator ? gtk_separator_menu_item_new()
                                      : gtk_menu_item_new_with_label(item.title.c_str());
        // An item with neither a separator nor a value can't be chosen, so it shows greyed out, as
        // a heading would.
        if (!item.separator && !item.value) gtk_widget_set_sensitive(w, FALSE);
        if (item.value) {
            // The item owns this copy of the value and frees it with itself, so `items` need not
            // outlive this call.
            g_object_set_data_full(G_OBJECT(w), "velumo-value", g_strdup(item.value->c_str()),
                                   g_free);
            g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer p) {
                                 static_cast<Open*>(p)->choice = static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(i), "velumo-value"));
                             }),
                             open);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(open->menu), w);
    }
    gtk_widget_show_all(open->menu);
    // An item's activation comes after the menu's deactivation: the answer waits for an idle.
    g_signal_connect(open->menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer p) {
                         g_idle_add(
                             [](gpointer q) {
                                 // Takes ownership, so the state is deleted when the idle returns.
                                 // With no item activated, `choice` is still nullopt.
                                 std::unique_ptr<Open> o(static_cast<Open*>(q));
                                 auto chosen = std::move(o->chosen);
                                 auto choice = o->choice;
                                 gtk_widget_destroy(o->menu);
                                 g_object_unref(o->menu);
                                 chosen(choice);
                                 return G_SOURCE_REMOVE;
                             },
                             p);
                     }),
                     open);
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // A 1×1 rectangle with both anchors at the north-west corner puts the menu's top left corner
    // at the pointer.
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(open->menu), gdk_get_default_root_window(), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    // Nothing could take the pointer and the keyboard: the menu did not open.
    if (!gtk_widget_get_visible(open->menu)) {
        // Moved out first so that the callback can run last, after the state holding it is
        // deleted.
        auto chosen = std::move(open->chosen);
        gtk_widget_destroy(open->menu);
        g_object_unref(open->menu);
        delete open;
        chosen(std::nullopt);
    }
}

}  // namespace velumo
