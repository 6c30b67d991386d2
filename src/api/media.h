// Video work through ffprobe and ffmpeg as child processes (never decoded
// here): the probes, one-frame grabs, library posters, the frame strip of a
// short video, and fifteen-second segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::api::media {

// How the programs are found and made usable; the system's by default.
struct MediaTools {
    std::function<Result<std::filesystem::path>(std::string_view)> resolve;
    std::function<Status()> ensure;

    static MediaTools system();
};

// ---- Probes and frame grabs ----------------------------------------------------

Result<bool> probe_has_audio(const MediaTools& tools, const std::filesystem::path& video);
// Finite and above 0.
Result<double> probe_duration_seconds(const MediaTools& tools, const std::filesystem::path& video);

struct VideoSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const VideoSize&) const = default;
};
// The size of the first video stream as it is displayed: a stream rotated by
// a quarter turn reports its sides swapped.
Result<VideoSize> probe_video_size(const MediaTools& tools, const std::filesystem::path& video);

// Parses ffprobe's "WxH" line; the errors are the page's texts.
Result<VideoSize> parse_video_size(std::string_view output);
// The rotation in degrees from ffprobe's side-data and tag lines; 0 when none.
double parse_rotation(std::string_view output);

// Writes one frame of the video to `output` (format by extension): true when
// a non-empty file was written. The image goes to a hidden sibling first, so
// a failed grab leaves no file and a reader never sees half of one.
bool extract_frame(const MediaTools& tools, const std::filesystem::path& video, const std::filesystem::path& output,
                   const std::vector<std::string>& seek_arguments, const std::vector<std::string>& extra_arguments);

// "<folder>/<stem>.poster.jpg", reused when it exists.
Result<std::string> extract_asset_library_video_poster_blocking(const MediaTools& tools, std::string_view video_path);
Result<std::string> extract_asset_library_video_poster_blocking(std::string_view video_path);

// Seconds with exactly three decimals ("0.500").
std::string seconds_text(double seconds);

// ---- Frame strip -------------------------------------------------------------------

struct VideoFrameStripResult {
    std::string composite_absolute_path;
    double duration_sec = 0;
    std::uint32_t cell_width = 0;
    std::uint32_t cell_height = 0;
    std::uint32_t grid_cols = 0;

    static const infra::json::RecordDescriptor<VideoFrameStripResult>& descriptor();
};

std::filesystem::path frame_strip_output_dir(std::string_view output_dir_raw, const std::filesystem::path& video);
std::vector<double> frame_strip_times(double duration);
std::pair<std::uint32_t, std::uint32_t> frame_strip_cell_size(std::uint32_t width, std::uint32_t height);
std::uint32_t frame_strip_grid_cols(std::uint32_t width, std::uint32_t height);
// The frames in reading order on opaque black cells; missing cells stay black.
Result<vips::VImage> compose_frame_strip(const std::vector<std::filesystem::path>& frames, std::uint32_t columns,
                                         std::uint32_t cell_width, std::uint32_t cell_height);
// Square on opaque black, the strip at the top, centred across.
vips::VImage pad_strip_to_square(const vips::VImage& image);

Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(const MediaTools& tools,
                                                                   std::string_view source_video_path,
                                                                   std::string_view output_dir_raw);
Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(std::string_view source_video_path,
                                                                   std::string_view output_dir_raw);

// ---- Fifteen-second segments --------------------------------------------------------

struct VideoSegmentItem {
    std::string path;
    std::uint32_t index = 0;
    std::uint32_t start_sec = 0;
    std::uint32_t end_sec = 0;

    static const infra::json::RecordDescriptor<VideoSegmentItem>& descriptor();
};

inline constexpr std::string_view kDefaultSegmentNameTemplate = "分段{index}_{start}至{end}秒_{stem}.{ext}";

// "第 {} 段（{}–{} 秒）: {}"
std::string segment_error(std::uint32_t index, std::uint32_t start_second, std::uint32_t end_second,
                          std::string_view text);

// The template with {index}, {start}, {end}, {stem} and {ext} replaced, one
// placeholder after the other.
std::string segment_file_name(std::string_view name_template, std::uint32_t index, std::uint32_t start_second,
                              std::uint32_t end_second, std::string_view stem, std::string_view extension);

// The stem and the extension of a segment's name for `source`: the source's
// own extension when its container holds H.264 with AAC, else "mp4".
std::pair<std::string, std::string> segment_stem_and_extension(const std::filesystem::path& source);

// The pieces' bounds: [start, end) in seconds.
std::vector<std::pair<double, double>> segment_bounds(double duration);

// The ffmpeg arguments of one attempt.
std::vector<std::string> segment_arguments(const std::filesystem::path& source, double start, double end,
                                           std::string_view encoder, bool with_audio,
                                           const std::filesystem::path& output);

Result<std::vector<VideoSegmentItem>> split_video_into_15s_segments_blocking(
    const MediaTools& tools, std::string_view source_path, std::string_view output_dir,
    std::optional<std::string_view> segment_name_template);
Result<std::vector<VideoSegmentItem>> split_video_into_15s_segments_blocking(
    std::string_view source_path, std::string_view output_dir, std::optional<std::string_view> segment_name_template);

}  // namespace vantro::api::media
