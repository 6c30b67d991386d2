// Real media made by the tests: images through libvips, videos through
// Debian's ffmpeg with its lavfi test sources.
#pragma once

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "core/media/video_probe.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"
#include "platform/child_process.h"

namespace vantro::testing {

// A `width` × `height` image of one colour (one value per band).
inline void write_solid_image(const std::filesystem::path& path, int width, int height, std::vector<double> colour) {
    require_vips();
    vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", static_cast<int>(colour.size())))
                             .new_from_image(colour)
                             .cast(VIPS_FORMAT_UCHAR);
    if (colour.size() >= 3)
        image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.write_to_file(path.c_str());
}

// The pixel at (x, y), one value per band.
inline std::vector<double> pixel_at(const std::filesystem::path& path, int x, int y) {
    require_vips();
    return vips::VImage::new_from_file(path.c_str()).getpoint(x, y);
}

inline std::pair<int, int> image_size(const std::filesystem::path& path) {
    require_vips();
    auto image = vips::VImage::new_from_file(path.c_str());
    return {image.width(), image.height()};
}

// Debian's ffprobe and ffmpeg, already usable.
inline core::media::MediaTools debian_media_tools() {
    return core::media::MediaTools{
        [](std::string_view program) -> Result<std::filesystem::path> { return std::filesystem::path("/usr/bin") / program; },
        [] { return ok(); }};
}

// A folder of its own and Debian's tools, for the tests of real videos.
class VideoTest : public ::testing::Test {
protected:
    TempFolder folder_;
    core::media::MediaTools tools_ = debian_media_tools();
};

// The value, or a test failure that shows the error text.
template <class T>
T must(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << result.message();
        return T{};
    }
    return std::move(result).value();
}

// Runs ffmpeg with the arguments; throws when it fails.
inline void run_ffmpeg(std::vector<std::string> arguments) {
    platform::ChildSpec spec;
    spec.program = "/usr/bin/ffmpeg";
    spec.arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    spec.standard_error = platform::ChildOutput::capture();
    auto run = platform::run_child(spec);
    if (!run || !run->status.success())
        throw std::runtime_error("ffmpeg failed: " + (run ? run->standard_error : run.message()));
}

struct VideoSpec {
    int width = 320;
    int height = 240;
    double seconds = 2.0;
    bool audio = true;
    int rate = 25;
};

// A testsrc video (with a sine tone when asked) in the container of the
// extension; an H.264 one has a key frame every ten seconds, whatever its
// frame rate (as x264 gives a 25 fps video by default). The tone is sampled
// at 8 kHz: what the tests check of sound holds at any rate, and the AAC
// encoder that every cut of a piece runs takes a third of the time it takes
// at 44.1 kHz.
inline void encode_video(const std::filesystem::path& path, const VideoSpec& video) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i",
                                       "testsrc=size=" + std::to_string(video.width) + "x" + std::to_string(video.height) +
                                           ":rate=" + std::to_string(video.rate) + ":duration=" + std::to_string(video.seconds)};
    if (video.audio) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=8000:duration=" + std::to_string(video.seconds)});
    }
    const bool webm = path.extension() == ".webm";
    arguments.insert(arguments.end(), {"-c:v", webm ? "libvpx-vp9" : "libx264", "-pix_fmt", "yuv420p"});
    if (webm) arguments.insert(arguments.end(), {"-deadline", "realtime", "-cpu-used", "8"});
    else arguments.insert(arguments.end(), {"-g", std::to_string(10 * video.rate)});
    if (video.audio) arguments.insert(arguments.end(), {"-c:a", webm ? "libopus" : "aac", "-shortest"});
    arguments.push_back(path.string());
    run_ffmpeg(arguments);
}

// As encode_video, but each video is encoded once per process: later asks
// for the same spec and container get a copy of the first one.
inline void make_video(const std::filesystem::path& path, const VideoSpec& video) {
    static std::mutex mutex;
    static TempFolder made;
    const std::string key = std::to_string(video.width) + "x" + std::to_string(video.height) + "-" +
                            std::to_string(video.seconds) + "s-" + std::to_string(video.rate) + "fps" +
                            (video.audio ? "-audio" : "") + path.extension().string();
    const std::filesystem::path original = made / key;
    {
        std::lock_guard lock(mutex);
        if (!std::filesystem::exists(original)) {
            const std::filesystem::path partial = made / ("partial-" + key);
            encode_video(partial, video);
            std::filesystem::rename(partial, original);
        }
    }
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
}

// The same video marked as turned by a quarter (display matrix), pixels untouched.
inline void make_rotated_copy(const std::filesystem::path& source, const std::filesystem::path& rotated) {
    run_ffmpeg({"-i", source.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated.string()});
}

}  // namespace vantro::testing
