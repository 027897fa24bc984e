#pragma once
// The page's storage: the data in memory (lsData), the shim that hands it to each page, the
// storage ops from either page with their mirror into the other, and the writing of datos.json
// with its previous version and daily copies on the serial queue "velumo.datos".
// Main thread only, except the write jobs, which work on their own copies on the queue.

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/Dispatcher.h"
#include "platform/Executor.h"
#include "platform/Workspace.h"

namespace velumo {

class WebView;

class Storage {
  public:
    // `view` gives the web view of a page, or null while it does not exist.
    Storage(Executor& executor, std::function<WebView*(Page)> view);
    ~Storage();

    // The storage ops of both pages, and revealData, which shows the data file through `workspace`.
    void registerOps(Dispatcher& dispatcher, Workspace& workspace);

    // The user script for a page about to load; the first call reads the data file.
    std::string storageScript();
    // lsImport, lsSet, lsDel and lsClear from either page.
    void applyStorageOp(std::string_view op, const boost::json::object& message, Page sender);
    // Schedules the write (0.4 s after the last change, at most 2 s after the first unsaved one),
    // or performs it now and waits for it.
    void saveData(bool now);

    const std::optional<boost::json::object>& lsData() const { return lsData_; }
    bool lsLoaded() const { return lsLoaded_; }

    static constexpr auto kWriteDelay = std::chrono::milliseconds(400);
    static constexpr auto kMaxWriteWait = std::chrono::seconds(2);

    struct Writer;  // state of the write jobs, used on the queue only

  private:
    void load();
    void mirror(std::string_view op, const boost::json::object& message, Page sender);

    Executor& executor_;
    Queue& lsQ_;
    std::function<WebView*(Page)> view_;
    std::optional<boost::json::object> lsData_;
    bool lsLoaded_ = false;
    WorkItem lsPending_;
    SteadyTime unsavedSince_{};
    std::shared_ptr<Writer> writer_;
};

}  // namespace velumo
