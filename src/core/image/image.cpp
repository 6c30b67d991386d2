/*
 * Reads, converts and writes images through libvips pipelines that mostly compute pixels only when
 * something asks for them. The functions that open, decode or encode start the library first and
 * turn its exceptions into error results. The pixel conversions, resizing and stacking return an
 * image directly and let VError pass to their caller. Because work is deferred, damage in a source
 * file may show up only when the image is encoded or copied into memory. Saving goes through a
 * staged file that takes the final name as its last step.
 */
#include "core/image/image.h"

#include <cassert>
#include <vector>

#include <fmt/format.h>

#include "platform/staged_file.h"
#include "platform/text.h"

namespace vantro::core::image {
namespace {

using vips::VError;
using vips::VImage;

constexpr int kJpegQuality = 75;

std::string trimmed_line_breaks(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// "photo.PNG" gives "png". A path without an extension gives an empty text, which matches none of
// the formats.
std::string lowered_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return platform::to_lower_ascii(extension);
}

// Builds new options for each load, since a libvips call frees the options it is given. Sequential
// access requires the pixels to be read from top to bottom. The fail_on setting makes a file that
// was cut short an error instead of an image with its missing part filled in.
vips::VOption* sequential_load() {
    return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

Status check_decode_limit(const VImage& image) {
    // Each factor is widened before multiplying, because the product can exceed an int. At 12000 x
    // 10000 with four 8-bit bands the result is 480,000,000 bytes, which passes the limit of
    // 536,870,912; with 16-bit samples it is 960,000,000 and is refused.
    const std::uint64_t bytes = static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) *
                                static_cast<std::uint64_t>(image.bands()) *
                                static_cast<std::uint64_t>(vips_format_sizeof(image.format()));
    if (bytes > kDecodeLimitBytes)
        return fail("image of {} x {} needs {} bytes when decoded, above the limit of {} bytes", image.width(),
                    image.height(), bytes, kDecodeLimitBytes);
    return ok();
}

// The loader is chosen by name and does not look for another format, so a JPEG named "a.png" fails
// in the PNG loader.
Result<VImage> open_by_extension(const std::filesystem::path& path) {
    const std::string extension = lowered_extension(path);
    const char* file = path.c_str();
    if (extension == "png") return VImage::pngload(file, sequential_load());
    if (extension == "jpg" || extension == "jpeg") return VImage::jpegload(file, sequential_load());
    if (extension == "webp") return VImage::webpload(file, sequential_load());
    if (extension == "gif") return VImage::gifload(file, sequential_load());
    if (extension == "tif" || extension == "tiff") return VImage::tiffload(file, sequential_load());
    return fail("the image format could not be determined from the extension `{}`", extension);
}

// The opened image when it lies within the decode limit.
template <typename Open>
Result<VImage> open_within_limit(Open open) {
    TRY(start_vips());
    try {
        // `open` may fail in two ways, by returning an error, which TRY passes on, or by throwing
        // VError, which is caught below. The limit check needs only the dimensions and sample
        // format from the header.
        VImage image = TRY(open());
        TRY(check_decode_limit(image));
        return image;
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

// Grey, RGB and bands of no stated meaning are taken channel by channel;
// any other colour space (CMYK, Lab, linear light) is converted.
bool is_rgb_or_grey(VipsInterpretation interpretation) {
    switch (interpretation) {
        case VIPS_INTERPRETATION_sRGB:
        case VIPS_INTERPRETATION_RGB:
        case VIPS_INTERPRETATION_RGB16:
        case VIPS_INTERPRETATION_B_W:
        case VIPS_INTERPRETATION_GREY16:
        case VIPS_INTERPRETATION_MULTIBAND: return true;
        default: return false;
    }
}

// 8-bit sRGB with three bands, or four when there is an alpha band.
VImage to_srgb8(const VImage& image) {
    VImage out = image;
    // Conversion comes before the casts, because it needs the samples in the range their colour
    // space defines.
    if (!is_rgb_or_grey(out.interpretation())) out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    if (out.format() == VIPS_FORMAT_USHORT) {
        // The shift maps 65535 to 255 and 4660 to 18. A plain cast would clip every sample above
        // 255 to 255.
        out = out.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    } else if (out.format() != VIPS_FORMAT_UCHAR) {
        out = out.cast(VIPS_FORMAT_UCHAR);
    }
    // Two bands are grey and alpha, so the grey is repeated three times and the alpha goes last.
    // Above four bands only the first four are kept.
    if (out.bands() == 1) out = VImage::bandjoin({out, out, out});
    else if (out.bands() == 2) out = VImage::bandjoin({out[0], out[0], out[0], out[1]});
    else if (out.bands() > 4) out = out.extract_band(0, VImage::option()->set("n", 4));
    // Changes the label, not the pixels: an image that came in as grey now has colour bands and
    // must say so to the encoders.
    return out.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The save calls pull the pixels through the whole pipeline, so a late decoding error is thrown
// from here. `jpeg_alpha` matters for JPEG alone; under Refuse, encode_image has already turned
// away images with alpha, so the image is passed on as it is.
void encode(const VImage& image, ImageFormat format, JpegAlpha jpeg_alpha, const vips::VTarget& target) {
    switch (format) {
        case ImageFormat::Png: image.pngsave_target(target); return;
        case ImageFormat::Jpeg: {
            const VImage opaque = jpeg_alpha == JpegAlpha::FlattenOntoWhite ? flatten_onto_white(image) : image;
            opaque.jpegsave_target(target, VImage::option()->set("Q", kJpegQuality)->set("interlace", false));
            return;
        }
        case ImageFormat::Webp: image.webpsave_target(target, VImage::option()->set("lossless", true)); return;
    }
}

}  // namespace

Status start_vips() {
    // A static local is initialised once even when several threads arrive together; the others
    // wait for it. A failure is remembered too, so later calls do not try again.
    static const Status started = []() -> Status {
        if (VIPS_INIT("vantro") != 0) {
            const std::string text = trimmed_line_breaks(vips_error_buffer());
            vips_error_clear();
            return fail("unable to start libvips: {}", text);
        }
        // Blocking works on the loader classes that VIPS_INIT registers, so it has to follow it.
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
        return ok();
    }();
    return started;
}

std::string vips_error_text(const VError& error) {
    std::string text = trimmed_line_breaks(error.what());
    // libvips gathers messages in one buffer until it is cleared. Without this, the next failure's
    // text would also contain this one.
    vips_error_clear();
    return text;
}

// Narrower than what can be opened: gif and tiff files are read but give no format here.
std::optional<ImageFormat> format_for_path(const std::filesystem::path& path) {
    const std::string extension = lowered_extension(path);
    if (extension == "png") return ImageFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::Jpeg;
    if (extension == "webp") return ImageFormat::Webp;
    return std::nullopt;
}

Result<VImage> open_image(const std::filesystem::path& path) {
    return open_within_limit([&] { return open_by_extension(path); });
}

Result<VImage> open_image_by_content(const std::filesystem::path& path) {
    // The return type is spelled out because open_within_limit applies TRY to the result, which
    // needs a Result rather than a bare VImage.
    return open_within_limit([&]() -> Result<VImage> { return VImage::new_from_file(path.c_str(), sequential_load()); });
}

Result<VImage> decode_image(const std::filesystem::path& path) {
    const VImage image = TRY(open_image(path));
    try {
        // Runs the whole pipeline now, so decoding errors are caught here. The copy can be read in
        // any order and more than once, unlike an image opened for sequential access.
        return image.copy_memory();
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

Status check_png_header(const std::filesystem::path& path) {
    TRY(start_vips());
    try {
        // The returned image is dropped, because opening alone parses the header. The decode limit
        // is not checked here.
        VImage::pngload(path.c_str(), sequential_load());
        return ok();
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

VImage to_rgb8(const VImage& image) {
    const VImage out = to_srgb8(image);
    // to_srgb8 yields three or four bands, so the only case left is an alpha band to drop.
    if (out.bands() == 3) return out;
    return out.extract_band(0, VImage::option()->set("n", 3));
}

VImage to_rgba8(const VImage& image) {
    const VImage out = to_srgb8(image);
    if (out.bands() == 4) return out;
    return out.bandjoin_const({255});
}

// A channel of 100 with alpha 128 gives (12800 + 127 × 255) / 255 = 177.19, stored as 177. Alpha 0
// gives 255 whatever the colour, and alpha 255 leaves the channel as it was.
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

VImage resize_exact(const VImage& image, int width, int height) {
    if (image.width() == width && image.height() == height) return image;
    // Each axis has its own scale, so the proportions may change: 1000 x 600 to 512 x 512 scales
    // by 0.512 and about 0.853. The gap of 0 turns off the box shrink that would otherwise precede
    // a strong reduction, leaving all of it to the kernel.
    const double horizontal = static_cast<double>(width) / image.width();
    const double vertical = static_cast<double>(height) / image.height();
    VImage out = image.resize(horizontal, VImage::option()
                                              ->set("vscale", vertical)
                                              ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                              ->set("gap", 0.0));
    // The embed below starts at the top left corner: for a target of 512, a width of 513 loses its
    // last column and a width of 511 has its last column repeated.
    if (out.width() == width && out.height() == height) return out;
    // Rounding inside the library can leave one row or column more or less.
    return out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
}

namespace {

// Joined in halves, so the pipeline's depth grows with the logarithm of the
// number of images, not with the number itself.
VImage join_halves(std::span<const VImage> images) {
    // Five images split into two and three, which nests the joins three deep; adding them one by
    // one would nest four.
    if (images.size() == 1) return images.front();
    const std::size_t middle = images.size() / 2;
    return join_halves(images.first(middle)).join(join_halves(images.subspan(middle)), VIPS_DIRECTION_VERTICAL);
}

}  // namespace

VImage stack_vertically(std::span<const VImage> images) {
    // An empty span is outside the contract: its half is empty again, so join_halves would never
    // reach its single image case.
    assert(!images.empty() && "stacking needs at least one image");
    return join_halves(images);
}

Status encode_image(const VImage& image, ImageFormat format, JpegAlpha jpeg_alpha, int fd) {
    TRY(start_vips());
    // Refused before the target exists, so nothing has been written to `fd` by then.
    if (format == ImageFormat::Jpeg && jpeg_alpha == JpegAlpha::Refuse && image.has_alpha())
        return Error{"the JPEG format cannot hold an alpha channel"};
    try {
        // libvips works on its own duplicate of the descriptor, so `fd` still belongs to the
        // caller.
        vips::VTarget target = vips::VTarget::new_to_descriptor(fd);
        encode(image, format, jpeg_alpha, target);
        return ok();
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

Status save_image(const VImage& image, const std::filesystem::path& path, JpegAlpha jpeg_alpha) {
    // Settled before the staged file is created, so an unsupported extension leaves nothing on
    // disk.
    const auto format = format_for_path(path);
    if (!format) return fail("the image format could not be determined from the extension of {}", path.string());
    auto staged = TRY(platform::StagedFile::create_beside(path));
    TRY(encode_image(image, *format, jpeg_alpha, staged.fd()));
    return staged.replace(path);
}

}  // namespace vantro::core::image
