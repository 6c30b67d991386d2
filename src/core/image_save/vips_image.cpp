/*
 * Decodes an image file into memory, or checks only a PNG's header. Both entry points start
 * libvips first and turn its exceptions into returned errors. A full decode picks the loader by
 * extension, judges the size from the header, and only then reads pixels; that order stops an
 * oversized image before its memory is taken.
 */
#include "core/image_save/vips_image.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/text.h"

namespace vantro::core::image_save {
namespace {

using vips::VError;
using vips::VImage;

vips::VOption* sequential_load() {
    return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

Status check_decode_limit(const VImage& image) {
    // Widened before multiplying, since the product can pass 32 bits: 20000 x 20000 x 4 bands x 2
    // bytes is 3,200,000,000.
    const std::uint64_t bytes = static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) *
                                static_cast<std::uint64_t>(image.bands()) *
                                static_cast<std::uint64_t>(vips_format_sizeof(image.format()));
    if (bytes > kDecodeLimitBytes)
        return fail("image of {} x {} needs {} bytes when decoded, above the limit of {} bytes", image.width(),
                    image.height(), bytes, kDecodeLimitBytes);
    return ok();
}

Result<VImage> open_by_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = platform::to_lower_ascii(extension);
    const char* file = path.c_str();
    if (extension == "png") return VImage::pngload(file, sequential_load());
    if (extension == "jpg" || extension == "jpeg") return VImage::jpegload(file, sequential_load());
    if (extension == "webp") return VImage::webpload(file, sequential_load());
    if (extension == "gif") return VImage::gifload(file, sequential_load());
    if (extension == "tif" || extension == "tiff") return VImage::tiffload(file, sequential_load());
    return fail("the image format could not be determined from the extension `{}`", extension);
}

}  // namespace

Result<VImage> decode_image(const std::filesystem::path& path) {
    ensure_vips();
    try {
        VImage image = TRY(open_by_extension(path));
        TRY(check_decode_limit(image));
        // The loaders are lazy, so the pixels are decoded here, inside the try, where damage still
        // becomes a returned error. The copy also frees callers from sequential access, which
        // allows only one pass from top to bottom.
        return image.copy_memory();
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

Status check_png_header(const std::filesystem::path& path) {
    ensure_vips();
    try {
        // The image is dropped at once: a bad header throws while loading, and nothing asks for
        // pixels.
        VImage::pngload(path.c_str(), sequential_load());
        return ok();
    } catch (const VError& error) {
        return Error{vips_error_text(error)};
    }
}

}  // namespace vantro::core::image_save
