#pragma once
// The engines behind the background file jobs: video re-encoding, and text from PDF documents and
// images.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velumo {

enum class VideoPreset { fullHD1080, hd720 };

// Main thread only; the callbacks come back on the main thread.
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

// Called on the background workers, several at once.
class TextExtraction {
  public:
    virtual ~TextExtraction() = default;
    // The document's whole text; empty when it cannot be opened or has none.
    virtual std::string pdfText(const std::filesystem::path& file) = 0;
    // The recognised lines joined by line feeds; empty when the image cannot be read or has no
    // text.
    virtual std::string imageText(const std::filesystem::path& file) = 0;
};

}  // namespace velumo
