#pragma once
// Video export with the ffmpeg program (ffprobe to learn the picture), run with an argument
// vector, never a shell, as asynchronous child processes watched from the main loop.

#include "platform/MediaExport.h"

namespace velumo {

class FfmpegMediaExport final : public MediaExport {
  public:
    void compatiblePresets(const std::filesystem::path& source,
                           std::function<void(std::vector<VideoPreset>)> done) override;
    void exportVideo(const std::filesystem::path& source, const std::filesystem::path& output,
                     VideoPreset preset, std::function<void(bool)> done) override;

    // The ffmpeg arguments for an export (without the program's name).
    static std::vector<std::string> exportArguments(const std::filesystem::path& source,
                                                    const std::filesystem::path& output,
                                                    VideoPreset preset);
};

}  // namespace velumo
