// Writing a decoded image to a file whose format follows the file's
// extension: the common way generated images are stored (local task outputs,
// cloud results, the image utilities). JPEG cannot hold transparency, so an
// image with alpha is flattened onto white first.
#pragma once

#include <filesystem>
#include <optional>

#include <vips/vips8>

#include "platform/result.h"

namespace vantro::core::image_save {

enum class ImageFormat { Png, Jpeg, Webp };

// png, jpg and jpeg, webp by the extension in lower case; none for any other.
std::optional<ImageFormat> format_for_path(const std::filesystem::path& path);

// Writes the image to `path` in the format of its extension: PNG with the
// encoder's defaults, JPEG (flattened onto white, baseline, quality 75),
// WebP lossless with its alpha. The file is written beside `path` and renamed
// onto it when complete, so a failure leaves whatever `path` held.
// Error: "failed to save output to {}: {}".
Status save_image(const vips::VImage& image, const std::filesystem::path& path);

// The same encoding into an open file, for a caller that decides how the
// file gets its name. The error is the encoder's or the system's own text.
Status encode_image(const vips::VImage& image, ImageFormat format, int fd);

// The 8-bit RGB image that a JPEG receives: each channel c with alpha a
// becomes (c × a + (255 − a) × 255) / 255, truncated.
vips::VImage flatten_onto_white(const vips::VImage& image);

}  // namespace vantro::core::image_save
