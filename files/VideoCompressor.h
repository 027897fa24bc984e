#pragma once
// Re-encodes a large video added to the library into a smaller MPEG-4 of at most Full HD, which
// replaces the source (the source goes to the trash) when it is smaller. Main thread only; the
// export itself runs outside the program's threads.

#include <filesystem>

#include "files/FilesLibrary.h"

namespace velumo {

class VideoCompressor {
  public:
    VideoCompressor(Platform& platform, PushChannel& push, FilesLibrary& files);
    void compressVideo(const std::filesystem::path& source);

  private:
    void finished(const std::filesystem::path& source, const std::filesystem::path& output,
                  VideoPreset preset, bool completed);

    Platform& platform_;
    PushChannel& push_;
    FilesLibrary& files_;
};

}  // namespace velumo
