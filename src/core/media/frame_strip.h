// The frame strip of a short video: a frame every half second, each fitted
// into a cell of a grid whose column count follows the video's shape, the
// whole padded to a square PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "core/media/video_probe.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::core::media {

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
// How a strip is made: composed and encoded while ffmpeg decodes the video,
// or from the frames' files once it has ended (what the first road falls
// back to whenever the pass goes otherwise than its files say). Both write
// the same bytes; the first is asked for, and `taken` says which one made it.
enum class StripRoad { WhileDecoding, FromFiles };
Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(const MediaTools& tools,
                                                                   std::string_view source_video_path,
                                                                   std::string_view output_dir_raw, StripRoad wanted,
                                                                   StripRoad& taken);
Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(std::string_view source_video_path,
                                                                   std::string_view output_dir_raw);

}  // namespace vantro::core::media
