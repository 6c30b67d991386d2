// The canvas editor's local image operations: a cropped copy, a vertical
// merge at one width, and the square padding of an image and its brush mask
// before a cloud edit (with the record that lets the result be cut back).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::core::media {

// How an image was padded to a square. When `applied`, `square_size` is the
// longer side and the image's top-left corner lies at (`pad_x`, `pad_y`),
// each the leftover halved and rounded down.
struct SquarePad {
    std::uint32_t original_width = 0;
    std::uint32_t original_height = 0;
    std::uint32_t pad_x = 0;
    std::uint32_t pad_y = 0;
    std::uint32_t square_size = 0;
    bool applied = false;

    static const infra::json::RecordDescriptor<SquarePad>& descriptor();
    bool operator==(const SquarePad&) const = default;
};

struct BrushEditSquareAssets {
    std::string padded_image_path;
    std::string padded_mask_path;
    SquarePad square_pad;

    static const infra::json::RecordDescriptor<BrushEditSquareAssets>& descriptor();
};

// The padding of a `width` × `height` image (sides of 0 count as 1).
SquarePad square_pad_for(std::uint32_t width, std::uint32_t height);

// The height of an image scaled to `target_width`, rounded half away from
// zero, at least 1.
std::uint64_t scaled_height(std::uint64_t width, std::uint64_t height, std::uint32_t target_width);

// Writes the rectangle at (x, y), cut back to the image, exactly to the
// output path in the format its extension names; pixel format and alpha kept
// (a JPEG output of an image with alpha is refused).
Status crop_image_file(std::string_view source_path, std::string_view output_path, std::uint32_t x, std::uint32_t y,
                       std::uint32_t width, std::uint32_t height);

// Scales each image to `target_width` (Lanczos3), stacks them top to bottom
// as 8-bit RGBA and writes the result under the output path or its next free
// name. Returns the path written.
Result<std::string> merge_image_files_vertical_blocking(std::span<const std::string> source_paths,
                                                        std::string_view output_path, std::uint32_t target_width);

// Pads image (white) and mask (black) to squares in `<output_dir>/.tmp`; a
// square image is returned as it is, with nothing written. The padded image
// keeps the source's format when it can be written, else becomes a PNG; the
// padded mask is a JPEG.
Result<BrushEditSquareAssets> prepare_brush_edit_square_assets(std::string_view source_image_path,
                                                               std::string_view mask_path,
                                                               std::string_view output_dir);

}  // namespace vantro::core::media
