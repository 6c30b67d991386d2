// Images through libvips, the one way the application reads and writes them:
// starting the library, decoding a file within the decode limit, the pixel
// conversions, and writing a file in the format its extension names
// (generated outputs, cloud results, the canvas edits, the frame strip).
//
// An opened image is a lazy libvips pipeline: read with sequential access it
// is decoded strip by strip while the result is written, so memory stays
// bounded by the strips in flight, not by the image's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <vips/vips8>

#include "platform/result.h"

namespace vantro::core::image {

// The most memory one decoded image may take (width × height × bands × bytes
// per sample); a larger one is refused before any pixel is decoded.
inline constexpr std::uint64_t kDecodeLimitBytes = 512 * 1024 * 1024;

// Starts libvips once for the process; every call after the first answers
// what the first found. Loaders that libvips marks untrusted are blocked, and
// its operation cache is off (a cached load would answer a changed file with
// its old pixels). Error: "unable to start libvips: {}".
Status start_vips();

// The library's text of a failure, without its trailing line breaks.
std::string vips_error_text(const vips::VError& error);

// The formats that can be written.
enum class ImageFormat { Png, Jpeg, Webp };

// png, jpg and jpeg, webp by the extension in lower case; none for any other.
std::optional<ImageFormat> format_for_path(const std::filesystem::path& path);

// The file in the format its extension names (png, jpg, jpeg, webp, gif, tif,
// tiff; letter case ignored), opened for one sequential read. Content of
// another format or an image above the decode limit fails here.
Result<vips::VImage> open_image(const std::filesystem::path& path);
// The same for a file whose format is told by its content (frames ffmpeg wrote).
Result<vips::VImage> open_image_by_content(const std::filesystem::path& path);
// The whole image of the file, decoded into memory: a truncated or damaged
// file fails here, not later while it is written somewhere.
Result<vips::VImage> decode_image(const std::filesystem::path& path);

// Whether the file starts as a PNG image whose header can be read; no pixel is decoded.
Status check_png_header(const std::filesystem::path& path);

// 8 bits per sample in sRGB: grey repeated into the colour channels, sixteen-
// bit samples keep their high byte, other colour spaces converted.
// Exactly three bands: an alpha band dropped without blending.
vips::VImage to_rgb8(const vips::VImage& image);
// Exactly four bands: an opaque alpha added when there is none.
vips::VImage to_rgba8(const vips::VImage& image);

// The 8-bit RGB image that a JPEG receives: each channel c with alpha a
// becomes (c × a + (255 − a) × 255) / 255, truncated.
vips::VImage flatten_onto_white(const vips::VImage& image);

// Resized to exactly `width` × `height` with the Lanczos3 kernel.
vips::VImage resize_exact(const vips::VImage& image, int width, int height);

// Images of one width joined top to bottom, each at the sum of the heights
// above it: for 8-bit RGBA rows, the same as drawing them onto a transparent
// canvas.
vips::VImage stack_vertically(std::span<const vips::VImage> images);

// What a JPEG does with an image that has alpha: generated images are
// flattened onto white; an edit of the user's own image is refused instead,
// so that no transparency is lost without being asked.
enum class JpegAlpha { FlattenOntoWhite, Refuse };

// Encodes into an open file, for a caller that decides how the file gets its
// name: PNG with the encoder's defaults, JPEG baseline at quality 75, WebP
// lossless with its alpha. The error is the encoder's or the system's own text.
Status encode_image(const vips::VImage& image, ImageFormat format, JpegAlpha jpeg_alpha, int fd);

// Writes the image to `path` in the format of its extension, as
// `encode_image` does. The file is written beside `path` and renamed onto it
// when complete, so a failure leaves whatever `path` held. The error is the
// cause alone; each caller says what failed in its own words.
Status save_image(const vips::VImage& image, const std::filesystem::path& path, JpegAlpha jpeg_alpha);

}  // namespace vantro::core::image
