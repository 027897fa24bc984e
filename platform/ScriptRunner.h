#pragma once
// Runs the program that reads the desktop's note stores, with arguments (no shell), and gives
// back what it printed. Blocking: called on a background queue.

#include <optional>
#include <string>
#include <vector>

namespace velumo {

struct ScriptResult {
    std::optional<std::string> output = {};  // standard output when it exited with status 0
    std::string errorText = {};              // its error output, or why it could not start
};

class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    virtual ScriptResult run(const std::vector<std::string>& arguments) = 0;
};

}  // namespace velumo
