#pragma once
// The script runner on GSubprocess: the program and its leading arguments, then the request's;
// standard output through a pipe, read to its end; error output into an empty file with a fresh
// UUID name in the temporary folder, read back and removed in every case.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ScriptRunner.h"

namespace velumo {

class SubprocessScriptRunner final : public ScriptRunner {
  public:
    // `command`: the program's path, then any arguments that come before the request's.
    // `temporaryFolder`: where the error file goes (the user's temporary folder when empty).
    explicit SubprocessScriptRunner(std::vector<std::string> command,
                                    std::filesystem::path temporaryFolder = {});
    ScriptResult run(const std::vector<std::string>& arguments) override;

  private:
    const std::vector<std::string> command_;
    const std::filesystem::path temporaryFolder_;
};

}  // namespace velumo
