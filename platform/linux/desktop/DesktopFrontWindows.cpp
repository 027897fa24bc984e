/*
 * Finds the application in front, the stacked windows and the page a browser shows. frontmost()
 * asks the X11 window list first and activeOnTheBus() second; both pass what they learn to
 * entryFor(), which turns class names or an executable into an installed desktop entry. readPage()
 * takes the process ID of such an application, looks it up on the accessibility bus and searches
 * its frames under one shared deadline. screen() and accessibility() set up libwnck and AT-SPI on
 * first use, so the methods that need them call them first. The accessibility switch goes through
 * GSettings and the session bus instead.
 */
#include "platform/linux/desktop/DesktopFrontWindows.h"

#define WNCK_I_KNOW_THIS_IS_UNSTABLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <libwnck/libwnck.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>

#include "platform/linux/base/GObjectPtr.h"

namespace velumo {

namespace {

// Several C getters used here may return null, and building a std::string from null is undefined,
// so null becomes empty text.
std::string str(const char* s) {
    return s ? s : "";
}

std::string withoutSuffix(std::string id) {
    // 8 is the length of ".desktop": "org.example.Notes.desktop" has 25 characters and keeps the
    // first 17, "org.example.Notes". An ID without the suffix passes unchanged.
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    return id;
}

// The window's _GTK_APPLICATION_ID (a GTK application's desktop ID).
std::string gtkApplicationId(unsigned long xid) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return "";
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, rest = 0;
    unsigned char* data = nullptr;
    // The window can vanish between its lookup and this read, and an untrapped X error would end
    // the process. The property read waits for the server's answer, so its error arrives while the
    // trap is still set.
    gdk_x11_display_error_trap_push(display);
    // The length of 1024 counts units of 32 bits, so at most 4096 bytes are read and a longer
    // value would be cut.
    const int status = XGetWindowProperty(x, xid, XInternAtom(x, "_GTK_APPLICATION_ID", False), 0,
                                          1024, False, XInternAtom(x, "UTF8_STRING", False), &type,
                                          &format, &items, &rest, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::string id;
    // A missing property still returns Success, but with format 0, so the format has to be checked
    // too. With format 8, `items` counts bytes and serves as the length.
    if (status == Success && data && format == 8) id.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return id;
}

struct Entry {
    std::string id, name;
};

// The installed desktop entry for a window's class or an executable.
std::optional<Entry> entryFor(const std::string& gtkId, const std::string& instance,
                              const std::string& klass, const std::string& executable) {
    auto make = [](GAppInfo* info) {
        Entry e{withoutSuffix(str(g_app_info_get_id(info))),
                str(g_app_info_get_display_name(info))};
        return e;
    };
    // Direct lookup by ID comes first, from the most exact source to the loosest. Each candidate
    // is tried as written and then in lower case: a class "Notes" looks for "Notes.desktop", then
    // "notes.desktop". An empty candidate is skipped, as it would ask for an entry named just
    // ".desktop".
    for (const std::string& candidate : {gtkId, instance, klass}) {
        if (candidate.empty()) continue;
        for (std::string id : {candidate, std::string(g_ascii_strdown(candidate.c_str(), -1))}) {
            if (GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str())) {
                // The strings are copied into the Entry before the info that owns them is
                // released.
                Entry e = make(G_APP_INFO(info));
                g_object_unref(info);
                return e;
            }
        }
    }
    // No file is named after the window, so the installed entries are searched by content. Both
    // loops stop at the first match, and the whole list is freed on either outcome.
    GList* all = g_app_info_get_all();
    std::optional<Entry> found;
    for (GList* l = all; l && !found; l = l->next) {
        auto* info = G_DESKTOP_APP_INFO(l->data);
        const std::string wmClass = str(g_desktop_app_info_get_startup_wm_class(info));
        // Entries without a StartupWMClass are left out first; otherwise a window with an empty
        // class would match the first of them.
        if (!wmClass.empty() && (g_ascii_strcasecmp(wmClass.c_str(), klass.c_str()) == 0 ||
                                 g_ascii_strcasecmp(wmClass.c_str(), instance.c_str()) == 0))
            found = make(G_APP_INFO(info));
    }
    // The executable is the last resort, because several entries may start the same program. File
    // names are compared without their folder, so an entry that runs "/usr/bin/notes" matches the
    // executable "notes".
    for (GList* l = all; l && !found && !executable.empty(); l = l->next) {
        const std::string exe = str(g_app_info_get_executable(G_APP_INFO(l->data)));
        if (!exe.empty() && std::filesystem::path(exe).filename() == executable)
            found = make(G_APP_INFO(l->data));
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

std::string executableOf(int pid) {
    std::error_code ec;
    // The link cannot be read once the process is gone or when it belongs to another user. The
    // error code keeps that from throwing, and the caller gets an empty name, which entryFor()
    // does not search for.
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? "" : exe.filename().string();
}

using Ref = GObjectPtr<AtspiAccessible>;

bool hasState(AtspiAccessible* a, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    const bool has = set && atspi_state_set_contains(set, state);
    if (set) g_object_unref(set);
    return has;
}

// The application object on the accessibility bus of that process.
std::optional<Ref> accessibleApplication(int pid) {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop.get()) return std::nullopt;
    // On a D-Bus error the count is -1, so the loop does not run and the process counts as not
    // found.
    const int n = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < n; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app && int(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) return app;
    }
    return std::nullopt;
}

using Clock = std::chrono::steady_clock;

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

// g_settings_new() aborts the program when a schema is missing, so callers ask here first. The
// pointer is compared with null after its release but not used again.
bool schemaInstalled(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (schema) g_settings_schema_unref(schema);
    return schema != nullptr;
}

// The showing web document under `root`, breadth first, within a bound of nodes and of time
// (`timedOut` tells the second apart from a tree without document).
std::optional<Ref> webDocument(AtspiAccessible* root, Clock::time_point deadline, bool& timedOut) {
    std::deque<Ref> queue;
    queue.push_back(Ref::ref(root));
    std::optional<Ref> any;
    for (int seen = 0; !queue.empty() && seen < 4000; ++seen) {
        // The clock is read once per node, so calls already under way can pass the deadline a
        // little; the AT-SPI timeout set in accessibility() bounds each of them.
        if (Clock::now() > deadline) {
            timedOut = true;
            return std::nullopt;
        }
        Ref node = std::move(queue.front());
        queue.pop_front();
        if (atspi_accessible_get_role(node.get(), nullptr) == ATSPI_ROLE_DOCUMENT_WEB) {
            if (hasState(node.get(), ATSPI_STATE_SHOWING)) return node;
            if (!any) any = std::move(node);
            // A document's own children are not queued, which keeps the search in the browser's
            // frame and out of the page's content.
            continue;
        }
        const int n = atspi_accessible_get_child_count(node.get(), nullptr);
        // At most 500 children of a node are queued, so one huge list cannot use up the node bound
        // alone.
        for (int i = 0; i < n && i < 500; ++i)
            if (AtspiAccessible* c = atspi_accessible_get_child_at_index(node.get(), i, nullptr))
                queue.emplace_back(c);
    }
    return any;
}

// Gives empty text both for an object without the document interface and for an attribute without
// a value, so callers can test for empty and try another name.
std::string documentAttribute(AtspiAccessible* doc, const char* name) {
    AtspiDocument* d = atspi_accessible_get_document_iface(doc);
    if (!d) return "";
    gchar* v = atspi_document_get_document_attribute_value(d, const_cast<gchar*>(name), nullptr);
    std::string out = str(v);
    g_free(v);
    g_object_unref(d);
    return out;
}

}  // namespace

DesktopFrontWindows::~DesktopFrontWindows() {
    if (wnck_) g_object_unref(wnck_);
}

void* DesktopFrontWindows::screen() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    // The handle is made once and kept until the destructor, and the screen returned belongs to
    // it, so callers must not release the screen.
    if (!wnck_) wnck_ = wnck_handle_new(WNCK_CLIENT_TYPE_PAGER);
    WnckScreen* s = wnck_handle_get_default_screen(static_cast<WnckHandle*>(wnck_));
    // libwnck normally learns of changes from events in the main loop. The forced update asks the
    // X server now, so the active window and the stacking order are current on each call.
    if (s) wnck_screen_force_update(s);
    return s;
}

bool DesktopFrontWindows::accessibility() {
    // The attempt is made once per object. A failure is remembered as 0 and not tried again.
    if (atspi_ < 0) {
        atspi_ = atspi_init() >= 0 ? 1 : 0;
        // A program that does not answer must not hold the capture for long.
        if (atspi_) atspi_set_timeout(500, 2000);
    }
    return atspi_ == 1;
}

std::optional<FrontApplication> DesktopFrontWindows::frontmost() {
    if (auto* s = static_cast<WnckScreen*>(screen()))
        if (WnckWindow* w = wnck_screen_get_active_window(s)) {
            FrontApplication app;
            app.pid = wnck_window_get_pid(w);
            // A window need not state its process; the ID is then 0 and the search goes by window
            // class alone.
            const std::string exe = app.pid > 0 ? executableOf(app.pid) : "";
            const auto entry = entryFor(gtkApplicationId(wnck_window_get_xid(w)),
                                        str(wnck_window_get_class_instance_name(w)),
                                        str(wnck_window_get_class_group_name(w)), exe);
            if (entry) {
                app.desktopId = entry->id;
                app.name = entry->name;
            } else {
                // Without an installed entry the class in lower case stands in as the ID: "Notes"
                // gives "notes". The name is still empty here, so the steps below take it from
                // libwnck's application and then from the class.
                app.desktopId =
                    g_ascii_strdown(str(wnck_window_get_class_group_name(w)).c_str(), -1);
            }
            if (app.name.empty())
                if (WnckApplication* a = wnck_window_get_application(w))
                    app.name = str(wnck_application_get_name(a));
            if (app.name.empty()) app.name = str(wnck_window_get_class_group_name(w));
            return app;
        }
    // No window list, or no active window in it (a Wayland session, whose own windows X does
    // not see): the application whose frame is active on the accessibility bus.
    return activeOnTheBus();
}

std::optional<FrontApplication> DesktopFrontWindows::activeOnTheBus() {
    if (!accessibility()) return std::nullopt;
    Ref desktop(atspi_get_desktop(0));
    const int n = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (int i = 0; i < n; ++i) {
        Ref a(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!a.get()) continue;
        const int frames = atspi_accessible_get_child_count(a.get(), nullptr);
        for (int f = 0; f < frames; ++f) {
            Ref frame(atspi_accessible_get_child_at_index(a.get(), f, nullptr));
            // The first active frame in bus order decides; applications without one are passed
            // over.
            if (!frame || !hasState(frame.get(), ATSPI_STATE_ACTIVE)) continue;
            FrontApplication app;
            app.pid = int(atspi_accessible_get_process_id(a.get(), nullptr));
            gchar* name = atspi_accessible_get_name(a.get(), nullptr);
            app.name = str(name);
            g_free(name);
            gchar* title = atspi_accessible_get_name(frame.get(), nullptr);
            app.windowTitle = str(title);
            g_free(title);
            // The bus gives no window class, so the application's name is tried in both class
            // positions, and then the executable. If nothing matches, the name from the bus is
            // kept and desktopId is left unset.
            if (auto entry = entryFor("", app.name, app.name, executableOf(app.pid))) {
                app.desktopId = entry->id;
                app.name = entry->name;
            }
            return app;
        }
    }
    return std::nullopt;
}

// An empty optional means the state could not be learned, which differs from a switch that is off.
// Where the GNOME schema is installed its setting alone decides and the bus is not asked.
std::optional<bool> DesktopFrontWindows::desktopAccessibility() {
    if (schemaInstalled(kInterfaceSchema)) {
        const GObjectPtr<GSettings> s(g_settings_new(kInterfaceSchema));
        return g_settings_get_boolean(s.get(), "toolkit-accessibility") != FALSE;
    }
    // Elsewhere, the accessibility bus's own switch.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    // Requiring the type (v) turns a reply of another shape into a failed call, so the unpacking
    // below fits. The call blocks for at most 1000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> on;
    // A value that is not a boolean leaves the result empty, since reading it as one would be an
    // error.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return on;
}

// Writes to both places and returns true if either accepted the value: a refused setting with an
// answered bus call still counts as set.
bool DesktopFrontWindows::setDesktopAccessibility(bool on) {
    bool set = false;
    if (schemaInstalled(kInterfaceSchema)) {
        const GObjectPtr<GSettings> s(g_settings_new(kInterfaceSchema));
        set = g_settings_set_boolean(s.get(), "toolkit-accessibility", on);
        // GSettings writes in the background; this waits until the value is stored, before the bus
        // is told.
        g_settings_sync();
    }
    // The accessibility bus follows the setting on GNOME; told directly for the others.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (reply) {
            set = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    return set;
}

std::vector<ScreenWindow> DesktopFrontWindows::windowsFrontToBack() {
    std::vector<ScreenWindow> out;
    auto* s = static_cast<WnckScreen*>(screen());
    if (!s) return out;
    // The list belongs to libwnck and is not freed here. Desktop background windows are dropped,
    // while panels, dialogs and the like stay with `normal` false.
    for (GList* l = wnck_screen_get_windows_stacked(s); l; l = l->next) {
        auto* w = WNCK_WINDOW(l->data);
        const WnckWindowType type = wnck_window_get_window_type(w);
        if (type == WNCK_WINDOW_DESKTOP) continue;
        // libwnck supplies a substitute name for a window without a title, so has_name is asked
        // first and such a window gets an empty title.
        out.push_back({.pid = wnck_window_get_pid(w),
                       .normal = type == WNCK_WINDOW_NORMAL,
                       .title = wnck_window_has_name(w) ? str(wnck_window_get_name(w)) : ""});
    }
    std::reverse(out.begin(), out.end());  // wnck stacks bottom to top
    return out;
}

// An empty result means that accessibility is not up or time ran out; `refused` means that the
// browser or its document was not found. Callers can tell a slow browser from a closed one.
BrowserPage DesktopFrontWindows::readPage(const FrontApplication& browser) {
    // One deadline serves the whole search, so more frames do not mean a longer wait in
    // webDocument().
    if (!accessibility()) return {};
    // The capture waits for this: a browser that is slow to answer counts as not answering.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    auto app = accessibleApplication(browser.pid);
    // Not on the bus, or no document in it: the browser keeps its pages to itself.
    if (!app) return {.outcome = BrowserPage::Outcome::refused};
    // The active frame first, then the others.
    const int n = atspi_accessible_get_child_count(app->get(), nullptr);
    std::vector<Ref> frames;
    for (int i = 0; i < n; ++i)
        if (AtspiAccessible* f = atspi_accessible_get_child_at_index(app->get(), i, nullptr))
            frames.emplace_back(f);
    // The stable partition keeps the bus order among the rest: frames A, B (active), C are
    // searched as B, A, C.
    std::stable_partition(frames.begin(), frames.end(),
                          [](const Ref& f) { return hasState(f.get(), ATSPI_STATE_ACTIVE); });
    for (const auto& frame : frames) {
        bool timedOut = false;
        auto doc = webDocument(frame.get(), deadline, timedOut);
        // Later frames would meet the same expired deadline, so the search ends here instead of
        // reporting a refusal.
        if (timedOut) return {};
        if (!doc) continue;
        BrowserPage page{.outcome = BrowserPage::Outcome::read};
        page.url = documentAttribute(doc->get(), "DocURL");
        // Browsers differ in the attribute that holds the address, so the second name is tried
        // when the first is empty.
        if (page.url.empty()) page.url = documentAttribute(doc->get(), "URI");
        gchar* name = atspi_accessible_get_name(doc->get(), nullptr);
        page.title = str(name);
        g_free(name);
        if (page.title.empty()) page.title = documentAttribute(doc->get(), "Title");
        return page;
    }
    return {.outcome = BrowserPage::Outcome::refused};
}

}  // namespace velumo
