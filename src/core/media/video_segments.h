// A video of fifteen seconds to three minutes cut into fifteen-second
// pieces by ffmpeg, each piece encoded again and checked for its length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/media/video_probe.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::core::media {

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

// Whether a piece carries the source's sound: a source whose sound cannot be
// encoded still gets its pieces, silent.
enum class Audio { Keep, Drop };

// The ffmpeg arguments of one attempt: the pictures from the source opened
// at `start`, the sound (when kept) read from the top of the source.
std::vector<std::string> segment_arguments(const std::filesystem::path& source, double start, double end,
                                           std::string_view encoder, Audio audio,
                                           const std::filesystem::path& output);

Result<std::vector<VideoSegmentItem>> split_video_into_15s_segments_blocking(
    const MediaTools& tools, std::string_view source_path, std::string_view output_dir,
    std::optional<std::string_view> segment_name_template);
Result<std::vector<VideoSegmentItem>> split_video_into_15s_segments_blocking(
    std::string_view source_path, std::string_view output_dir, std::optional<std::string_view> segment_name_template);

}  // namespace vantro::core::media
