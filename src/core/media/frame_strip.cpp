#include "core/media/frame_strip.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/image/image.h"
#include "core/media/file_naming.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/random_id.h"
#include "platform/utf8.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using infra::json::field;
using vips::VError;
using vips::VImage;

constexpr double kStripMinSeconds = 1.999;
constexpr double kStripMaxSeconds = 15.001;
constexpr float kStripCellLongSide = 480.0F;

}  // namespace

const infra::json::RecordDescriptor<VideoFrameStripResult>& VideoFrameStripResult::descriptor() {
    static const infra::json::RecordDescriptor<VideoFrameStripResult> d{
        "VideoFrameStripResult",
        {field("compositeAbsolutePath", &VideoFrameStripResult::composite_absolute_path),
         field("durationSec", &VideoFrameStripResult::duration_sec),
         field("cellWidth", &VideoFrameStripResult::cell_width),
         field("cellHeight", &VideoFrameStripResult::cell_height),
         field("gridCols", &VideoFrameStripResult::grid_cols)}};
    return d;
}

fs::path frame_strip_output_dir(std::string_view output_dir_raw, const fs::path& video) {
    const std::string raw = trimmed_path_text(output_dir_raw);
    fs::path base = raw;
    if (raw == "0" || raw == "1") {
        const auto parent = parent_of(video.string());
        base = parent ? fs::path(*parent) : video;
    }
    return base / ".tmp";
}

std::vector<double> frame_strip_times(double duration) {
    std::vector<double> times;
    std::vector<std::string> texts;
    for (int step = 0;; ++step) {
        const double candidate = 0.5 * step;
        if (candidate > duration + 0.000001) break;
        const double time = std::round(std::min(candidate, duration) * 1000.0) / 1000.0;
        std::string text = seconds_text(time);
        if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
        texts.push_back(std::move(text));
        times.push_back(time);
    }
    return times;
}

std::pair<std::uint32_t, std::uint32_t> frame_strip_cell_size(std::uint32_t width, std::uint32_t height) {
    const float scale = kStripCellLongSide / static_cast<float>(std::max(width, height));
    const auto side = [scale](std::uint32_t length) {
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(static_cast<float>(length) * scale)), 1);
    };
    return {side(width), side(height)};
}

std::uint32_t frame_strip_grid_cols(std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    if (width == height) return 6;
    if (height > width) {
        const float ratio = h / w;
        if (ratio <= 1.3F) return 6;
        if (ratio <= 1.7F) return 7;
        return 8;
    }
    return w / h <= 1.7F ? 5 : 4;
}

Result<VImage> compose_frame_strip(const std::vector<fs::path>& frames, std::uint32_t columns,
                                   std::uint32_t cell_width, std::uint32_t cell_height) {
    const int cell_w = static_cast<int>(cell_width);
    const int cell_h = static_cast<int>(cell_height);
    const std::size_t rows = (frames.size() + columns - 1) / columns;
    TRY(image::start_vips());
    std::vector<VImage> cells;
    cells.reserve(rows * columns);
    for (const auto& frame_path : frames) {
        auto frame = image::open_image_by_content(frame_path);
        if (!frame) return fail("读取抽帧图片失败 {}: {}", frame_path.string(), frame.message());
        try {
            const float scale = std::min(static_cast<float>(cell_w) / static_cast<float>(frame->width()),
                                         static_cast<float>(cell_h) / static_cast<float>(frame->height()));
            const int scaled_w = std::clamp(static_cast<int>(std::round(static_cast<float>(frame->width()) * scale)), 1, cell_w);
            const int scaled_h = std::clamp(static_cast<int>(std::round(static_cast<float>(frame->height()) * scale)), 1, cell_h);
            VImage fitted = image::to_rgba8(image::resize_exact(*frame, scaled_w, scaled_h));
            // Blended by alpha onto the cell's opaque black.
            fitted = fitted.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0}));
            VImage cell = fitted.embed((cell_w - scaled_w) / 2, (cell_h - scaled_h) / 2, cell_w, cell_h,
                                       VImage::option()
                                           ->set("extend", VIPS_EXTEND_BACKGROUND)
                                           ->set("background", std::vector<double>{0, 0, 0}));
            // Decoded now, so a damaged frame is reported as that frame.
            cells.push_back(cell.copy_memory());
        } catch (const VError& error) {
            return fail("读取抽帧图片失败 {}: {}", frame_path.string(), image::vips_error_text(error));
        }
    }
    try {
        const VImage black = VImage::black(cell_w, cell_h, VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR);
        while (cells.size() < rows * columns) cells.push_back(black);
        VImage strip = cells.size() == 1 ? cells.front()
                                         : VImage::arrayjoin(cells, VImage::option()->set("across", static_cast<int>(columns)));
        return strip.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    } catch (const VError& error) {
        return fail("读取抽帧图片失败: {}", image::vips_error_text(error));
    }
}

VImage pad_strip_to_square(const VImage& image) {
    if (image.width() == image.height()) return image;
    const int side = std::max(image.width(), image.height());
    return image.embed((side - image.width()) / 2, 0, side, side,
                       VImage::option()
                           ->set("extend", VIPS_EXTEND_BACKGROUND)
                           ->set("background", std::vector<double>(static_cast<std::size_t>(image.bands()), 0)));
}

namespace {

// The times tried, latest first, when the very end of a video has no frame to
// decode at its exact time.
std::vector<double> last_frame_candidates(double duration) {
    std::vector<double> candidates;
    for (double back : {0.001, 0.04, 0.25, 0.5}) {
        const double candidate = std::max(duration - back, 0.0);
        if (!candidates.empty() && std::abs(candidate - candidates.back()) < 0.000001) continue;
        candidates.push_back(candidate);
    }
    return candidates;
}

// The seeks from the end of the video ("-sseof") tried after the candidates.
struct EndOffset {
    const char* argument;
    double seconds;
};
constexpr EndOffset kEndOffsets[] = {{"-0.5", 0.5}, {"-1.0", 1.0}, {"-3.0", 3.0}};

// The last frame when the grab at its own time found none: a little earlier,
// then seeking from the end, then the first frame of the reversed video.
Status grab_last_frame(const MediaTools& tools, const fs::path& video, const fs::path& frame, double duration) {
    for (double candidate : last_frame_candidates(duration)) {
        const std::string at = seconds_text(candidate);
        if (extract_frame(tools, video, frame, {}, {"-ss", at})) return ok();
        if (extract_frame(tools, video, frame, {"-ss", at}, {})) return ok();
    }
    for (const EndOffset& offset : kEndOffsets) {
        if (extract_frame(tools, video, frame, {"-sseof", offset.argument}, {})) return ok();
    }
    if (extract_frame(tools, video, frame, {}, {"-vf", "reverse"})) return ok();
    return fail("ffmpeg 未生成最后一帧图片（{}）。", frame.string());
}

Status missing_frame(double time, const fs::path& frame) {
    return fail("ffmpeg 未生成抽帧文件（t={}s）：{}", seconds_text(time), frame.string());
}

// Frame by frame, each grab decoding the video from its start.
Status grab_frames_one_by_one(const MediaTools& tools, const fs::path& video, const std::vector<fs::path>& frames,
                              const std::vector<double>& times, double duration) {
    for (std::size_t index = 0; index < frames.size(); ++index) {
        if (extract_frame(tools, video, frames[index], {}, {"-ss", seconds_text(times[index])})) continue;
        if (index + 1 < frames.size()) return missing_frame(times[index], frames[index]);
        return grab_last_frame(tools, video, frames.back(), duration);
    }
    return ok();
}

// A time as a seek given `seconds_text(time)` reads it: to the millisecond.
double as_seek_text_reads(double time) {
    const std::string text = seconds_text(time);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Every frame of the strip and every fallback of the last one, from one
// decoding of the video that scales only the frames it keeps, straight to the
// cell's size: a strip otherwise writes each frame at the video's full size
// and shrinks it afterwards. A seek before the input keeps the same frame as
// the exact seek to the same time, so each fallback comes down to a time, in
// the order they are tried: the candidates, then the offsets from the end
// (from the container's duration to the microsecond, as ffmpeg takes them;
// one before the start seeks nowhere and keeps the first frame, which is the
// first at or after 0). The pass answers them all at once; only the reversed
// video, for a video whose last three seconds hold no frame, is a run of its
// own.
Status grab_strip_frames(const MediaTools& tools, const fs::path& video, const fs::path& temp_folder,
                         const std::vector<fs::path>& frames, const std::vector<double>& times, double duration,
                         std::uint32_t cell_width, std::uint32_t cell_height) {
    std::vector<double> wanted = times;
    for (double candidate : last_frame_candidates(duration)) wanted.push_back(as_seek_text_reads(candidate));
    for (const EndOffset& offset : kEndOffsets) wanted.push_back(std::max(duration - offset.seconds, 0.0));
    const auto fitted = extract_fitted_frames_in_one_pass(tools, video, temp_folder, wanted, cell_width, cell_height);
    if (!fitted) return grab_frames_one_by_one(tools, video, frames, times, duration);

    // A frame that answers several times is written once; each of the strip's
    // frames still gets a file of its own.
    const auto take = [&](std::size_t wanted_index, const fs::path& frame) {
        const auto& image = (*fitted)[wanted_index];
        std::error_code error;
        return image && fs::copy_file(*image, frame, fs::copy_options::overwrite_existing, error) && !error;
    };
    for (std::size_t index = 0; index + 1 < frames.size(); ++index) {
        if (take(index, frames[index])) continue;
        if (!extract_frame(tools, video, frames[index], {}, {"-ss", seconds_text(times[index])}))
            return missing_frame(times[index], frames[index]);
    }
    for (std::size_t index = frames.size() - 1; index < wanted.size(); ++index) {
        if (take(index, frames.back())) return ok();
    }
    if (extract_frame(tools, video, frames.back(), {}, {"-vf", "reverse"})) return ok();
    return fail("ffmpeg 未生成最后一帧图片（{}）。", frames.back().string());
}

}  // namespace

Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(const MediaTools& tools,
                                                                   std::string_view source_video_path,
                                                                   std::string_view output_dir_raw) {
    TRY(tools.ensure());
    const std::string video = trimmed_path_text(source_video_path);
    if (video.empty()) return Error{"视频路径不能为空。"};
    if (!platform::is_regular_file_at(video)) return Error{"源视频不存在或不可读取。"};
    DurationAndSize probed = TRY(probe_duration_and_size(tools, video));
    const double duration = TRY(std::move(probed.duration));
    if (duration < kStripMinSeconds || duration > kStripMaxSeconds)
        return fail("视频时长须在 {}～{} 秒之间（当前约 {:.2f} 秒），任务未创建。", 2, 15, duration);
    const VideoSize size = TRY(std::move(probed.size));

    const std::uint32_t columns = frame_strip_grid_cols(size.width, size.height);
    const auto [cell_width, cell_height] = frame_strip_cell_size(size.width, size.height);
    const std::vector<double> times = frame_strip_times(duration);
    const fs::path out = frame_strip_output_dir(output_dir_raw, video);

    std::error_code error;
    fs::create_directories(out, error);
    if (error) return fail("创建逐帧输出目录失败: {}", platform::os_error_text(error));
    auto folder_id = platform::random_uuid_v4();
    if (!folder_id) return fail("创建抽帧临时目录失败: {}", folder_id.message());
    const fs::path temp_folder = out / (".strip_frames_" + *folder_id);
    fs::create_directories(temp_folder, error);
    if (error) return fail("创建抽帧临时目录失败: {}", platform::os_error_text(error));

    std::vector<fs::path> frames;
    frames.reserve(times.size());
    for (std::size_t index = 0; index < times.size(); ++index)
        frames.push_back(temp_folder / fmt::format("frame_{:04}.png", index));
    TRY(grab_strip_frames(tools, video, temp_folder, frames, times, duration, cell_width, cell_height));
    VImage composite = TRY(compose_frame_strip(frames, columns, cell_width, cell_height));
    try {
        // Held in memory before the frames it reads are deleted.
        composite = image::to_rgba8(pad_strip_to_square(composite)).copy_memory();
    } catch (const VError& failure) {
        return fail("读取抽帧图片失败: {}", image::vips_error_text(failure));
    }
    fs::remove_all(temp_folder, error);

    auto file_id = platform::random_uuid_v4();
    if (!file_id) return fail("保存逐帧拼合图失败: {}", file_id.message());
    const fs::path composite_path = out / (*file_id + ".png");
    if (auto saved = image::save_image(composite, composite_path, image::JpegAlpha::FlattenOntoWhite); !saved)
        return fail("保存逐帧拼合图失败: failed to save output to {}: {}", composite_path.string(), saved.message());
    return VideoFrameStripResult{path_text(composite_path), duration, cell_width, cell_height, columns};
}

Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(std::string_view source_video_path,
                                                                   std::string_view output_dir_raw) {
    return build_video_frame_strip_png_blocking(MediaTools::system(), source_video_path, output_dir_raw);
}

}  // namespace vantro::core::media
