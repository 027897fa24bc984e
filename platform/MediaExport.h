#pragma once
// The engine behind video compression. Main thread only; the callbacks come back on it.

#include <filesystem>
#include <functional>
#include <vector>

namespace velumo {

enum class VideoPreset { fullHD1080, hd720 };

class MediaExport {
  public:
    virtual ~MediaExport() = default;
    // The presets the source can be exported with (none when it has no decodable video).
    virtual void compatiblePresets(const std::filesystem::path& source,
                                   std::function<void(std::vector<VideoPreset>)> done) = 0;
    // H.264 and AAC in MPEG-4, the picture fitted within the preset without upscaling, the index
    // at the start of the file. `done` tells whether the export completed.
    virtual void exportVideo(const std::filesystem::path& source,
                             const std::filesystem::path& output, VideoPreset preset,
                             std::function<void(bool)> done) = 0;
};

}  // namespace velumo
