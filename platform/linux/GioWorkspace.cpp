/*
 * Opens URLs with the desktop's default handler and asks the file manager, over the session bus,
 * to show a file selected in its folder. When there is no bus or the call fails, the folder itself
 * is opened instead. No failure is reported to the caller.
 */
#include "platform/linux/GioWorkspace.h"

#include <gio/gio.h>

#include <memory>

#include "core/Url.h"

namespace velumo {

void GioWorkspace::openURL(const std::string& url) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void GioWorkspace::revealFile(const std::filesystem::path& file) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const std::string folderURI = url::fromPath(file.parent_path());
    if (!bus) {
        openURL(folderURI);
        return;
    }
    const std::string fileURI = url::fromPath(file);
    const char* uris[] = {fileURI.c_str(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership first, so the string is freed on both the success and the fallback
            // path.
            std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            // A null reply means `error` is set, for instance when no service has the name or 5000
            // ms pass without an answer.
            g_error_free(error);
            // No file manager answers: open the folder instead.
            g_app_info_launch_default_for_uri_async(folder->c_str(), nullptr, nullptr, nullptr,
                                                    nullptr);
        },
        new std::string(folderURI));
    g_object_unref(bus);
}

}  // namespace velumo
