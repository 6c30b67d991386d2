/*
 * Writes an image to a path as PNG, JPEG or WebP and words each failure as a complete message that
 * names the path. save_image takes the format from the extension, encodes into a staged file and
 * renames that file last. JPEG input is always blended onto white first, which also brings it to 8
 * bits, while PNG and WebP receive the image as it came. encode_image turns libvips exceptions
 * into errors, but flatten_onto_white called directly lets them through.
 */
#include "core/image_save/image_save.h"

#include <fmt/format.h>

#include "core/image_save/vips_image.h"
#include "platform/staged_file.h"
#include "platform/text.h"

namespace vantro::core::image_save {
namespace {

using vips::VError;
using vips::VImage;

constexpr int kJpegQuality = 75;

// 8 bits per sample with exactly four bands: grey repeated into the colour
// channels, an opaque alpha added when there is none. Sixteen-bit samples
// keep their high byte; other kinds go through the sRGB conversion.
VImage to_rgba8(const VImage& image) {
    VImage out = image;
    if (out.format() == VIPS_FORMAT_USHORT) {
        out = out.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    } else if (out.format() == VIPS_FORMAT_FLOAT || out.format() == VIPS_FORMAT_DOUBLE) {
        // Float samples need not lie between 0 and 255, as in linear light, so a bare cast could
        // crush them; the conversion brings them into range first.
        out = out.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    } else if (out.format() != VIPS_FORMAT_UCHAR) {
        out = out.cast(VIPS_FORMAT_UCHAR);
    }
    switch (out.bands()) {
        case 1: return VImage::bandjoin({out, out, out}).bandjoin_const({255});
        case 2: return VImage::bandjoin({out[0], out[0], out[0], out[1]});
        case 3: return out.bandjoin_const({255});
        case 4: return out;
        // With five or more bands the fourth is taken as the alpha.
        default: return out.extract_band(0, VImage::option()->set("n", 4));
    }
}

// The pipeline is computed during the save call, so errors from earlier lazy steps are thrown here
// as well.
void encode(const VImage& image, ImageFormat format, const vips::VTarget& target) {
    switch (format) {
        case ImageFormat::Png: image.pngsave_target(target); return;
        case ImageFormat::Jpeg:
            flatten_onto_white(image).jpegsave_target(
                target, VImage::option()->set("Q", kJpegQuality)->set("interlace", false));
            return;
        case ImageFormat::Webp: image.webpsave_target(target, VImage::option()->set("lossless", true)); return;
    }
}

}  // namespace

std::optional<ImageFormat> format_for_path(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // Must come before substr(1), which needs at least the leading dot. "shot.JPG" then becomes
    // "jpg".
    if (extension.empty()) return std::nullopt;
    extension = platform::to_lower_ascii(extension.substr(1));
    if (extension == "png") return ImageFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::Jpeg;
    if (extension == "webp") return ImageFormat::Webp;
    return std::nullopt;
}

// A channel of 200 with alpha 64 gives (12800 + 191 × 255) / 255 = 241.2, stored as 241.
VImage flatten_onto_white(const VImage& image) {
    const VImage rgba = to_rgba8(image);
    const VImage colour = rgba.extract_band(0, VImage::option()->set("n", 3));
    const VImage alpha = rgba[3];
    // In float the sums stay exact integers and the quotient never lands
    // within rounding of the next integer, so floor is the integer division.
    const VImage blended = (colour * alpha + (255 - alpha) * 255) / 255;
    return blended.floor().cast(VIPS_FORMAT_UCHAR).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

Status encode_image(const VImage& image, ImageFormat format, int fd) {
    ensure_vips();
    try {
        vips::VTarget target = vips::VTarget::new_to_descriptor(fd);
        encode(image, format, target);
        return ok();
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

Status save_image(const VImage& image, const std::filesystem::path& path) {
    const auto format = format_for_path(path);
    // A missing format has two causes, no extension or one that cannot be written, and they are
    // told apart here only for the message.
    if (!format) {
        std::string extension = path.extension().string();
        if (extension.empty()) return fail("failed to save output to {}: the path has no file extension", path.string());
        return fail("failed to save output to {}: the image format `{}` cannot be written", path.string(),
                    extension.substr(1));
    }
    auto staged = platform::StagedFile::create_beside(path);
    if (!staged) return fail("failed to save output to {}: {}", path.string(), staged.message());
    if (auto encoded = encode_image(image, *format, staged->fd()); !encoded)
        return fail("failed to save output to {}: {}", path.string(), encoded.message());
    // Comes after encoding has succeeded, since this is the step that gives the staged file its
    // final name.
    if (auto renamed = staged->replace(path); !renamed)
        return fail("failed to save output to {}: {}", path.string(), renamed.message());
    return ok();
}

}  // namespace vantro::core::image_save
