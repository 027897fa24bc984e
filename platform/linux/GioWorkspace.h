#pragma once
// Hands URLs and files to the desktop's default applications through GIO.

#include "platform/Shell.h"

namespace velumo {

class GioWorkspace final : public Workspace {
  public:
    void openURL(const std::string& url) override;
    void revealFile(const std::filesystem::path& file) override;
};

}  // namespace velumo
