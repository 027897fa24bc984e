#pragma once
// FolderWatch with GIO file monitors: one on the folder and one on each folder inside it (made
// as they appear). Main thread only.

#include "platform/FolderWatch.h"

namespace velumo {

class GioFolderWatch final : public FolderWatch {
  public:
    std::unique_ptr<Handle> watch(const std::filesystem::path& folder,
                                  std::function<void()> changed) override;
    std::string machineName() const override;
};

}  // namespace velumo
