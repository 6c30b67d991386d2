// Decoded images through libvips: starting the library once, decoding a file
// in the format its extension names, and the library's failure text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <vips/vips8>

#include "infra/media/image_io.h"
#include "platform/result.h"

namespace vantro::core::image_save {

// The most memory one decoded image may take (width × height × bands × bytes
// per sample); a larger one is refused before any pixel is decoded.
inline constexpr std::uint64_t kDecodeLimitBytes = 512 * 1024 * 1024;

// libvips is started once for the whole process, with the media tools.
using infra::media::ensure_vips;
using infra::media::vips_error_text;

// The whole image of the file, decoded into memory, in the format its
// extension names (png, jpg, jpeg, webp, gif, tif, tiff; letter case
// ignored). A truncated or damaged file fails here, not later.
Result<vips::VImage> decode_image(const std::filesystem::path& path);

// Whether the file starts as a PNG image whose header can be read; no pixel is decoded.
Status check_png_header(const std::filesystem::path& path);

}  // namespace vantro::core::image_save
