// Images through libvips: reading and writing in the format that a file's
// extension names, the decode limit, the pixel conversions the commands need,
// and the image saver that flattens onto white for JPEG.
//
// Every image is a lazy libvips pipeline: opened with sequential access it is
// decoded strip by strip while the result is written, so memory stays bounded
// by the strips in flight, not by the image's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "platform/result.h"

namespace vantro::infra::media {

// The most memory one decoded image may take (width × height × bands × bytes
// per sample). Larger images are refused before any pixel is decoded.
inline constexpr std::uint64_t kDecodeLimitBytes = 536870912;

enum class Access { Random, Sequential };

// Starts libvips once for the process. Loaders that libvips marks untrusted
// are blocked, and its operation cache is off (a cached load would answer a
// changed file with its old pixels).
void ensure_vips();

// Reads the file in the format its extension names (png, jpg, jpeg, webp,
// gif, tif, tiff; letter case ignored). Fails with the library's text for
// another extension, content of another format, or an image above the limit.
Result<vips::VImage> load_image(const std::filesystem::path& path, Access access);

// Reads a file whose format is told by its content (the frames ffmpeg wrote).
Result<vips::VImage> load_image_by_content(const std::filesystem::path& path, Access access);

// Writes the image as it is, in the format the extension names, with the
// encoder's defaults. The pixels go to a hidden sibling first, renamed onto
// `path` when complete: a failed write leaves `path` as it was. JPEG cannot
// hold an alpha channel; such an image is refused rather than losing it.
Status save_image_as_is(const vips::VImage& image, const std::filesystem::path& path);

// The saver of generated images: for "jpg" and "jpeg" the image is composited
// over white and written as an RGB JPEG; any other extension is written as it
// is. Error: "failed to save output to {}: {}".
Status save_image(const vips::VImage& image, const std::filesystem::path& path);

// 8-bit sRGB with exactly three bands: grey repeated into the channels, an
// alpha band dropped without blending.
vips::VImage to_rgb8(const vips::VImage& image);
// 8-bit sRGB with an alpha band (opaque when the image had none).
vips::VImage to_rgba8(const vips::VImage& image);

// Resizes to exactly `width` × `height` with the Lanczos3 kernel.
vips::VImage resize_exact(const vips::VImage& image, int width, int height);

// The library's text of a failure, without its trailing line breaks.
std::string vips_error_text(const vips::VError& error);

}  // namespace vantro::infra::media
