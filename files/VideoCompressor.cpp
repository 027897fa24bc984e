#include "files/VideoCompressor.h"

#include <algorithm>

#include "core/Uuid.h"

namespace velumo {

namespace fs = std::filesystem;

void VideoCompressor::compressVideo(const fs::path& source) {
    // The engine's answers come on the main thread, possibly after the compressor is gone.
    const Request request = inFlight_.add(Request::start());
    media_.compatiblePresets(source, [this, request, source](std::vector<VideoPreset> presets) {
        if (request.cancelled()) return;
        const bool fullHD =
            std::find(presets.begin(), presets.end(), VideoPreset::fullHD1080) != presets.end();
        const VideoPreset preset = fullHD ? VideoPreset::fullHD1080 : VideoPreset::hd720;
        // Hidden while it is written, so the list does not show it.
        const fs::path output =
            source.parent_path() / ("." + source.stem().string() + "-" + uuid::upper() + ".mp4");
        files_.jobStarted(source.filename().string(), "video");
        push_.push({{"toast", "Comprimiendo " + source.filename().string() + "…"}});
        files_.pushFilesList();
        media_.exportVideo(source, output, preset,
                           [this, request, source, output, preset](bool completed) {
                               if (!request.cancelled())
                                   return finished(source, output, preset, completed);
                               std::error_code ec;
                               fs::remove(output, ec);  // the source stays as it was
                           });
    });
}

void VideoCompressor::finished(const fs::path& source, const fs::path& output, VideoPreset preset,
                               bool completed) {
    files_.jobEnded(source.filename().string());
    std::error_code ec;
    if (completed) {
        const auto outputSize = fs::file_size(output, ec);
        const uintmax_t outSize = ec ? 0 : outputSize;
        const auto sourceSize = fs::file_size(source, ec);
        if (!ec && outSize > 0 && outSize < sourceSize) {
            // The result in place first, then the source to the trash: no moment without either.
            // clip.mov becomes clip.mp4, or clip 2.mp4 when that exists.
            const fs::path wanted = source.parent_path() / (source.stem().string() + ".mp4");
            fs::path target = uniqueFileIn(source.parent_path(), wanted.filename().string());
            fs::rename(output, target, ec);
            if (ec) {
                fs::remove(output, ec);
                push_.push({{"toast", "No he podido comprimir " + source.filename().string()}});
                files_.pushFilesList();
                return;
            }
            const std::string done = std::string("Vídeo comprimido a ") +
                                     (preset == VideoPreset::fullHD1080 ? "1080p" : "720p");
            if (!workspace_.trash(source)) {
                push_.push({{"toast", done + ". El original sigue en la carpeta."}});
                files_.pushFilesList();
                return;
            }
            // A clip.mp4 source: its name is free again now.
            if (source == wanted && target != wanted) fs::rename(target, wanted, ec);
            push_.push({{"toast", done}});
            files_.pushFilesList();
            return;
        }
        fs::remove(output, ec);
    } else {
        fs::remove(output, ec);
        push_.push({{"toast", "No he podido comprimir " + source.filename().string()}});
    }
    files_.pushFilesList();
}

}  // namespace velumo
