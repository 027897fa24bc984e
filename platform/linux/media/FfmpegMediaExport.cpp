/*
 * Lists the export sizes that suit a video and writes the chosen one as an H.264/AAC MP4, each in
 * a child process. The probe's JSON becomes a list of presets; an export turns one preset into
 * arguments and reports whether the process succeeded. Both calls return at once and answer later
 * through GLib's main loop, except when the child cannot be started: then the callback runs before
 * the call returns.
 */
#include "platform/linux/media/FfmpegMediaExport.h"

#include <gio/gio.h>

#include <memory>

#include "core/Json.h"

namespace velumo {
namespace {

// The pointers in `args` borrow from `argv`, and the closing null marks the end of the vector. The
// caller owns the returned process; null means it could not be started, for example because the
// program is not installed.
GSubprocess* spawn(const std::vector<std::string>& argv, GSubprocessFlags flags) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    return g_subprocess_newv(args.data(), flags, nullptr);
}

// ffprobe's answer: the size of the first video stream, when it can be decoded.
std::vector<VideoPreset> presetsFrom(const char* json) {
    const auto v = json ? json::parse(json) : std::nullopt;
    if (!v || !v->is_object()) return {};
    const auto* streams = v->as_object().if_contains("streams");
    if (!streams || !streams->is_array() || streams->as_array().empty()) return {};
    const auto* stream = streams->as_array()[0].if_object();
    if (!stream || !stream->contains("codec_name")) return {};
    const auto* w = stream->if_contains("width");
    const auto* h = stream->if_contains("height");
    if (!w || !h || !w->is_int64() || !h->is_int64()) return {};
    // One side over its limit is enough to add 1080p: 1920x1080 gives both presets, 1280x720 just
    // hd720. A smaller clip still gets hd720, since the export never enlarges.
    if (w->as_int64() > 1280 || h->as_int64() > 720)
        return {VideoPreset::fullHD1080, VideoPreset::hd720};
    return {VideoPreset::hd720};
}

}  // namespace

void FfmpegMediaExport::compatiblePresets(const std::filesystem::path& source,
                                          std::function<void(std::vector<VideoPreset>)> done) {
    GSubprocess* probe =
        spawn({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
               "stream=codec_name,width,height", "-of", "json", "--", source.string()},
              GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (!probe) {
        done({});
        return;
    }
    using Done = std::function<void(std::vector<VideoPreset>)>;
    // The callback moves to the heap because this function returns before the probe ends; the
    // lambda takes it back into a unique_ptr, which frees it after the call.
    g_subprocess_communicate_utf8_async(
        probe, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            char* out = nullptr;
            auto* process = G_SUBPROCESS(object);
            // The order matters: an exit status exists only after a normal exit, not after a
            // signal.
            const bool ok =
                g_subprocess_communicate_utf8_finish(process, result, &out, nullptr, nullptr) &&
                g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
            auto presets = ok ? presetsFrom(out) : std::vector<VideoPreset>{};
            g_free(out);
            g_object_unref(process);
            (*done)(std::move(presets));
        },
        new Done(std::move(done)));
}

std::vector<std::string> FfmpegMediaExport::exportArguments(const std::filesystem::path& source,
                                                            const std::filesystem::path& output,
                                                            VideoPreset preset) {
    // Traced for hd720: 1600x1200 gets the box 1280x720 and, keeping its shape, becomes 960x720;
    // 640x480 is its own box and stays as it is. The single quotes are for ffmpeg's filter parser,
    // which would otherwise split the expression at its commas.
    const std::string longSide = preset == VideoPreset::fullHD1080 ? "1920" : "1280";
    const std::string shortSide = preset == VideoPreset::fullHD1080 ? "1080" : "720";
    // Fitted within the preset in the picture's displayed orientation (ffmpeg has applied a
    // phone's rotation by then: a portrait clip fits 1080x1920), never enlarged, the aspect ratio
    // kept, even sizes for H.264.
    const std::string scale = "scale=w='if(gte(iw,ih),min(" + longSide + ",iw),min(" + shortSide +
                              ",iw))':h='if(gte(iw,ih),min(" + shortSide + ",ih),min(" + longSide +
                              ",ih))':force_original_aspect_ratio=decrease:force_divisible_by=2";
    // The `?` makes the audio track optional, so a silent clip still exports. -y replaces an
    // existing output, and -f mp4 fixes the container whatever the output's extension.
    return {"-nostdin",  "-hide_banner",  "-loglevel", "error", "-y",
            "-i",        source.string(), "-map",      "0:v:0", "-map",
            "0:a:0?",    "-vf",           scale,       "-c:v",  "libx264",
            "-preset",   "medium",        "-crf",      "23",    "-pix_fmt",
            "yuv420p",   "-c:a",          "aac",       "-b:a",  "160k",
            "-movflags", "+faststart",    "-f",        "mp4",   output.string()};
}

void FfmpegMediaExport::exportVideo(const std::filesystem::path& source,
                                    const std::filesystem::path& output, VideoPreset preset,
                                    std::function<void(bool)> done) {
    auto argv = exportArguments(source, output, preset);
    argv.insert(argv.begin(), "ffmpeg");
    GSubprocess* process = spawn(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (!process) {
        done(false);
        return;
    }
    using Done = std::function<void(bool)>;
    g_subprocess_wait_check_async(
        process, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            const bool ok = g_subprocess_wait_check_finish(G_SUBPROCESS(object), result, nullptr);
            g_object_unref(object);
            (*done)(ok);
        },
        new Done(std::move(done)));
}

}  // namespace velumo
