#pragma once
// Notes import: the folders of the desktop's note stores and the notes of chosen folders changed
// since a moment the page gives, read by the notes program and passed to the page as it printed
// them, with the notes it could not read beside them (`notesUnreadable`: [{place, count}]). The
// host keeps nothing; the page merges. Each request runs on its own background item, and its
// answer is pushed from the main thread.

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/PushChannel.h"
#include "platform/Executor.h"
#include "platform/ScriptRunner.h"

namespace velumo {

class Dispatcher;

class NotesImport {
  public:
    struct Deps {
        Executor& executor;
        ScriptRunner& runner;
        PushChannel& push;
    };
    explicit NotesImport(Deps deps)
        : executor_(deps.executor), runner_(deps.runner), push_(deps.push) {}

    void registerOps(Dispatcher& dispatcher);

    void noteFolders();
    void notes(std::vector<std::string> folderIds, double since);

    // The shortest decimal text of `seconds` that reads back the same, always with a fractional
    // part ("0.0", "1700000000.5").
    static std::string sinceText(double seconds);
    // The push for a finished run under `key` ("folders" or "notes").
    static boost::json::object answer(const ScriptResult& result, const char* key);
    // The program's notices of notes it could not read, from its error output: [{place, count}].
    static boost::json::array unreadable(std::string_view errorText);

  private:
    void run(std::vector<std::string> arguments, const char* key);

    Executor& executor_;
    ScriptRunner& runner_;
    PushChannel& push_;
    InFlight inFlight_;
};

}  // namespace velumo
