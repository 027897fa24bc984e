/*
 * Turns GIO directory monitors into one plain "something changed" callback. A GIO directory
 * monitor does not look into subfolders, so a handle keeps one for the folder and one for each
 * direct subfolder it finds. Their signals all arrive in event(), which may add a monitor before
 * it calls back. Destroying the handle ends the watch.
 */
#include "platform/linux/base/GioFolderWatch.h"

#include <gio/gio.h>

#include <map>

namespace velumo {

namespace {

namespace fs = std::filesystem;

class GioHandle final : public FolderWatch::Handle {
  public:
    GioHandle(fs::path folder, std::function<void()> changed)
        : folder_(std::move(folder)), changed_(std::move(changed)) {
        // Monitored before it is listed, so a subfolder made in between is not missed; if it turns
        // up both ways, add() ignores the second.
        add(folder_);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_, ec))
            if (entry.is_directory(ec)) add(entry.path());
    }
    ~GioHandle() override {
        for (auto& [path, monitor] : monitors_) {
            // The handlers hold a bare pointer to this object, so they go first: a monitor that
            // something else still references must not call into a destroyed handle.
            g_signal_handlers_disconnect_by_data(monitor, this);
            g_file_monitor_cancel(monitor);
            g_object_unref(monitor);
        }
    }

  private:
    void add(const fs::path& path) {
        if (monitors_.contains(path)) return;
        GFile* file = g_file_new_for_path(path.c_str());
        GFileMonitor* monitor =
            g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
        g_object_unref(file);
        // A path that cannot be monitored is skipped without telling the caller.
        if (!monitor) return;
        g_signal_connect(
            monitor, "changed",
            G_CALLBACK(+[](GFileMonitor*, GFile* child, GFile*, GFileMonitorEvent event,
                           gpointer self) { static_cast<GioHandle*>(self)->event(child, event); }),
            this);
        monitors_.emplace(path, monitor);
    }
    void event(GFile* child, GFileMonitorEvent event) {
        if (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
            event == G_FILE_MONITOR_EVENT_RENAMED) {
            if (char* path = g_file_get_path(child)) {
                const fs::path p(path);
                g_free(path);
                std::error_code ec;
                // With /a watched, a new folder /a/b gets a monitor, but /a/b/c does not.
                if (p.parent_path() == folder_ && fs::is_directory(p, ec)) add(p);
            }
        }
        // Runs after add(), so what appears in a new folder after the caller's rescan is noticed
        // too. Writing one file can bring several of these events, and changed_ runs for each.
        if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT ||
            event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_DELETED ||
            event == G_FILE_MONITOR_EVENT_MOVED_IN || event == G_FILE_MONITOR_EVENT_MOVED_OUT ||
            event == G_FILE_MONITOR_EVENT_RENAMED || event == G_FILE_MONITOR_EVENT_CHANGED ||
            event == G_FILE_MONITOR_EVENT_UNMOUNTED)
            changed_();
    }

    const fs::path folder_;
    std::function<void()> changed_;
    std::map<fs::path, GFileMonitor*> monitors_;
};

}  // namespace

std::unique_ptr<FolderWatch::Handle> GioFolderWatch::watch(const fs::path& folder,
                                                           std::function<void()> changed) {
    return std::make_unique<GioHandle>(folder, std::move(changed));
}

std::string GioFolderWatch::machineName() const {
    const char* name = g_get_host_name();
    return name ? name : "";
}

}  // namespace velumo
