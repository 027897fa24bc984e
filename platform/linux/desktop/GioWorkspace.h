#pragma once
// Hands URLs and files to the desktop's default applications through GIO.

#include "platform/Workspace.h"

namespace velumo {

class GioWorkspace final : public Workspace {
  public:
    void openURL(const std::string& url) override;
    void revealFile(const std::filesystem::path& file) override;
    void openFile(const std::filesystem::path& file,
                  std::function<void(bool opened)> done = {}) override;
    bool openWithDefaultFor(const std::string& uri, const std::string& contentType) override;
    std::optional<int> startPreview(const std::filesystem::path& file) override;
    void activateProcess(int pid) override;
    bool trash(const std::filesystem::path& file) override;
    ~GioWorkspace() override;

  private:
    void* wnck_ = nullptr;  // WnckHandle, made when first needed
};

}  // namespace velumo
