// What happens to a cloud result between its download and its file: images
// cut back to the rectangle that was padded to a square before upload,
// resized to the user's source size, several detail images stitched into
// one, and a product-replacement video given the reference video's sound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "core/media/image_edits.h"
#include "core/task/task_model.h"
#include "platform/result.h"
#include "platform/staged_file.h"

namespace vantro::core::cloud_artifacts {

using media::SquarePad;

// The product types whose uploads were padded to a square and whose results
// are cut back and resized.
bool pads_to_square(std::string_view product_type);

// The input's "square_pad" for those product types: an object with non-zero
// "original_width", "original_height" and "square_size" as 32-bit unsigned
// integers, "pad_x" and "pad_y" (0 when not such integers) and "applied"
// (true unless it is false). None for anything else.
std::optional<SquarePad> read_square_pad(const task::Task& task);

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size a result is resized to, for the square-padding product types: the
// square pad's original size, else the size in the header of the input's
// "source_image", else of its "image".
std::optional<ImageSize> expected_size(const task::Task& task, const std::optional<SquarePad>& square_pad);

// The decoded result with the square pad cut off and resized to the
// expected size; an aspect that does not fit is left alone with a Warn line.
vips::VImage cut_back_and_resize(const vips::VImage& image, const task::Task& task,
                                 const std::optional<SquarePad>& square_pad, const std::optional<ImageSize>& expected);

// One 8-bit RGBA image of the images top to bottom, each scaled to the
// widest one's width.
Result<vips::VImage> stitch_vertically(const std::vector<vips::VImage>& images);

// The product type whose videos get the reference video's audio back.
inline constexpr std::string_view kPreciseReplaceProduct = "cloud.video_product_replace_precise_analysis";

// The trimmed input "source_reference_video_path" of a precise replacement
// task; none when the mix is not asked for.
std::optional<std::string> reference_video_of(const task::Task& task);

// The downloaded `video` with the first audio stream of `reference` mixed
// in, as a staged file beside `target`; none when the reference has no audio
// (the video stays as it is). Errors are the texts the page shows.
Result<std::optional<platform::StagedFile>> mix_reference_audio(const std::filesystem::path& video,
                                                                const std::filesystem::path& target,
                                                                const std::string& reference);

}  // namespace vantro::core::cloud_artifacts
