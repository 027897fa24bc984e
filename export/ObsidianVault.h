#pragma once
// An Obsidian vault: notes written into its "Velumo" folder, and every Markdown note read back.
// Main thread; the reading runs on the user-initiated background queue, and its result comes
// back to the main thread (to nothing once the vault object is gone).

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "bridge/PushChannel.h"
#include "platform/Dialogs.h"
#include "platform/Executor.h"
#include "platform/Settings.h"

namespace velumo {

class Dispatcher;

class ObsidianVault {
  public:
    static constexpr size_t kMaxNotes = 3000;
    static constexpr size_t kBodyLength = 30000;

    struct Deps {
        Executor& executor;
        Settings& settings;
        Dialogs& dialogs;
        PushChannel& push;
    };
    explicit ObsidianVault(Deps deps) : d_(deps) {}
    void registerOps(Dispatcher& dispatcher);

    void obsPick();
    void obsRead();
    void obsWrite(const boost::json::object& message);
    void obsOff();

    // The file name of a note: 13 characters made spaces, trimmed, "Sin título" when empty,
    // at most 120 characters, then ".md".
    static std::string noteFileName(const std::string& name);
    // The whole read, as pushed under "obs" (runs on any thread).
    static boost::json::object readVault(const std::filesystem::path& vault);

  private:
    Deps d_;
    InFlight inFlight_;  // last: reads under way are cancelled first
};

}  // namespace velumo
