#pragma once
// Re-encodes a large video added to the library into a smaller MPEG-4 of at most Full HD, which
// replaces the source (the source goes to the trash) when it is smaller. Main thread only; the
// export itself runs outside the program's threads; one that ends after the compressor is gone
// leaves the source as it was.

#include <filesystem>

#include "files/FilesLibrary.h"

namespace velumo {

class VideoCompressor {
  public:
    struct Deps {
        MediaExport& media;
        Workspace& workspace;
        PushChannel& push;
        FilesLibrary& files;  // the owner
    };
    explicit VideoCompressor(Deps deps)
        : media_(deps.media), workspace_(deps.workspace), push_(deps.push), files_(deps.files) {}
    void compressVideo(const std::filesystem::path& source);

  private:
    void finished(const std::filesystem::path& source, const std::filesystem::path& output,
                  VideoPreset preset, bool completed);

    MediaExport& media_;
    Workspace& workspace_;
    PushChannel& push_;
    FilesLibrary& files_;
    InFlight inFlight_;  // last: what is under way is cancelled first
};

}  // namespace velumo
