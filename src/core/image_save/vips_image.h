// Decoded images through libvips: starting the library once, decoding a file
// in the format its extension names, and the library's failure text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <vips/vips8>

#include "platform/result.h"

namespace vantro::core::image_save {

// The most memory one decoded image may take (width × height × bands × bytes
// per sample); a larger one is refused before any pixel is decoded.
inline constexpr std::uint64_t kDecodeLimitBytes = 512 * 1024 * 1024;

// Starts libvips once for the process. Loaders that libvips marks untrusted
// are blocked (the files come from outside), and its operation cache is off
// (a cached load would answer a rewritten file with its old pixels).
void ensure_vips();

// The whole image of the file, decoded into memory, in the format its
// extension names (png, jpg, jpeg, webp, gif, tif, tiff; letter case
// ignored). A truncated or damaged file fails here, not later.
Result<vips::VImage> decode_image(const std::filesystem::path& path);

// Whether the file starts as a PNG image whose header can be read; no pixel is decoded.
Status check_png_header(const std::filesystem::path& path);

// The library's text of a failure, without trailing line breaks.
std::string vips_error_text(const vips::VError& error);

}  // namespace vantro::core::image_save
