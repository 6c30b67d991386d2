/*
 * Opens, converts, resizes and saves images as lazy libvips pipelines. Loading reads the header
 * and checks the decoded size, and the pixels are computed later, when a saver pulls them through
 * the conversions. A damaged source can therefore load without complaint and fail only while it is
 * being saved. The load and save functions turn library exceptions into results, whereas the
 * conversion and resize functions let them pass to the caller. Those conversions do not start
 * libvips themselves, so they depend on an image that already exists.
 */
#include "infra/media/image_io.h"

#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/staged_file.h"
#include "platform/text.h"

namespace vantro::infra::media {
namespace {

using vips::VError;
using vips::VImage;

enum class Format { Png, Jpeg, Webp, Gif, Tiff, Unknown };

Format format_of(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // extension() includes the dot, so "photo.JPG" gives ".JPG" and ends up as "jpg". A name
    // without an extension stays empty and comes out as Unknown.
    if (!extension.empty()) extension.erase(0, 1);
    extension = platform::to_lower_ascii(extension);
    if (extension == "png") return Format::Png;
    if (extension == "jpg" || extension == "jpeg") return Format::Jpeg;
    if (extension == "webp") return Format::Webp;
    if (extension == "gif") return Format::Gif;
    if (extension == "tif" || extension == "tiff") return Format::Tiff;
    return Format::Unknown;
}

// A truncated file raises an error instead of having its missing part filled in. The library call
// that receives these options also deletes them, so each load needs a newly built set.
vips::VOption* load_options(Access access) {
    return VImage::option()
        ->set("access", access == Access::Sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM)
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

Status check_decode_limit(const VImage& image) {
    // Each factor is widened before multiplying, since the product can exceed 32 bits. An 8-bit
    // RGB image of 20000 x 10000 needs 600000000 bytes and is refused, while 16384 x 8192 with
    // four bands needs exactly 536870912 and passes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) *
                                static_cast<std::uint64_t>(image.bands()) *
                                static_cast<std::uint64_t>(vips_format_sizeof(image.format()));
    if (bytes > kDecodeLimitBytes)
        return fail("image of {} x {} needs {} bytes when decoded, above the limit of {} bytes", image.width(),
                    image.height(), bytes, kDecodeLimitBytes);
    return ok();
}

// sRGB, 8 bits per sample, alpha kept when there is one.
VImage to_srgb8(const VImage& image) {
    VImage out = image;
    if (out.interpretation() != VIPS_INTERPRETATION_sRGB || out.format() != VIPS_FORMAT_UCHAR)
        out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
    // The steps from here leave three or four bands: grey becomes three equal channels, grey with
    // alpha becomes RGBA, and bands beyond the fourth are dropped. The order matters, as each test
    // looks at the result of the previous step.
    if (out.bands() == 1) out = out.bandjoin({out, out});
    if (out.bands() == 2) out = out[0].bandjoin({out[0], out[0], out[1]});
    if (out.bands() > 4) out = out.extract_band(0, VImage::option()->set("n", 4));
    return out;
}

void save_by_format(const VImage& image, const std::filesystem::path& path, Format format) {
    switch (format) {
        case Format::Png: image.pngsave(path.c_str()); return;
        case Format::Jpeg: image.jpegsave(path.c_str()); return;
        case Format::Webp: image.webpsave(path.c_str()); return;
        case Format::Gif: image.gifsave(path.c_str()); return;
        case Format::Tiff: image.tiffsave(path.c_str()); return;
        case Format::Unknown: break;
    }
    throw VError("unsupported image format");
}

}  // namespace

void ensure_vips() {
    static std::once_flag started;
    std::call_once(started, [] {
        // A failed start ends the process, so callers have no error to handle here.
        if (VIPS_INIT("vantro") != 0) vips_error_exit("unable to start libvips");
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
    });
}

std::string vips_error_text(const VError& error) {
    std::string text = error.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // libvips gathers its messages in one buffer. Left uncleared, this text would appear again in
    // front of the next failure's message. It was already copied out above.
    vips_error_clear();
    return text;
}

Result<VImage> load_image(const std::filesystem::path& path, Access access) {
    ensure_vips();
    try {
        VImage image;
        switch (format_of(path)) {
            case Format::Png: image = VImage::pngload(path.c_str(), load_options(access)); break;
            case Format::Jpeg: image = VImage::jpegload(path.c_str(), load_options(access)); break;
            case Format::Webp: image = VImage::webpload(path.c_str(), load_options(access)); break;
            case Format::Gif: image = VImage::gifload(path.c_str(), load_options(access)); break;
            case Format::Tiff: image = VImage::tiffload(path.c_str(), load_options(access)); break;
            case Format::Unknown:
                return fail("the image format could not be determined from the extension of {}", path.string());
        }
        TRY(check_decode_limit(image));
        return image;
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

Result<VImage> load_image_by_content(const std::filesystem::path& path, Access access) {
    ensure_vips();
    try {
        VImage image = VImage::new_from_file(path.c_str(), load_options(access));
        TRY(check_decode_limit(image));
        return image;
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

Status save_image_as_is(const VImage& image, const std::filesystem::path& path) {
    ensure_vips();
    const Format format = format_of(path);
    if (format == Format::Unknown)
        return fail("the image format could not be determined from the extension of {}", path.string());
    if (format == Format::Jpeg && image.has_alpha())
        return fail("the JPEG format cannot hold an alpha channel");
    // The saver is chosen from the extension of the final path, so the name of the staged file has
    // no influence on the format.
    auto staged = TRY(platform::StagedFile::create_beside(path));
    try {
        // The whole pipeline is evaluated here, so decoding errors of the source surface at this
        // point too. Writing beside the target also allows an image to be saved over the file it
        // is still being read from.
        save_by_format(image, staged.path(), format);
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
    return staged.replace(path);
}

Status save_image(const VImage& image, const std::filesystem::path& path) {
    ensure_vips();
    VImage prepared = image;
    try {
        if (format_of(path) == Format::Jpeg) {
            // Conversion to 8 bits comes before flattening because the white background is given
            // as 255. On a 16-bit scale that value would be almost black.
            prepared = to_srgb8(image);
            if (prepared.has_alpha())
                prepared = prepared.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
            // Flattening removes the alpha band, and this pass then guarantees the three bands
            // that the JPEG is to have.
            prepared = to_rgb8(prepared);
        }
    } catch (const VError& error) {
        return fail("failed to save output to {}: {}", path.string(), vips_error_text(error));
    }
    if (auto saved = save_image_as_is(prepared, path); !saved)
        return fail("failed to save output to {}: {}", path.string(), saved.message());
    return ok();
}

VImage to_rgb8(const VImage& image) {
    VImage out = to_srgb8(image);
    if (out.bands() > 3) out = out.extract_band(0, VImage::option()->set("n", 3));
    return out;
}

VImage to_rgba8(const VImage& image) {
    VImage out = to_srgb8(image);
    if (out.bands() == 3) out = out.bandjoin_const({255});
    return out;
}

VImage resize_exact(const VImage& image, int width, int height) {
    if (image.width() == width && image.height() == height) return image;
    // The two scales are independent, so proportions are not kept: 1000 x 500 resized to 300 x 300
    // uses 0.3 across and 0.6 down. A gap of 0 turns off the coarse block shrink that libvips may
    // otherwise do first, leaving the reduction to the kernel alone.
    const double horizontal = static_cast<double>(width) / image.width();
    const double vertical = static_cast<double>(height) / image.height();
    VImage out = image.resize(horizontal, VImage::option()
                                              ->set("vscale", vertical)
                                              ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                              ->set("gap", 0.0));
    // With a target of 300 columns, a result of 301 loses its last column below, and one of 299
    // gets its last column repeated.
    if (out.width() == width && out.height() == height) return out;
    // Rounding inside the library can leave one row or column more or less.
    return out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
}

}  // namespace vantro::infra::media
