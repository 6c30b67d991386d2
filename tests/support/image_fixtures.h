// Real image files for the tests, made and read back with libvips.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

#include <vips/vips8>

#include "core/image/image.h"

namespace vantro::testing {

// libvips started for a test that makes or reads images itself.
inline void require_vips() {
    if (auto started = core::image::start_vips(); !started) throw std::runtime_error(started.message());
}

// An image of one colour; the number of values gives the bands (1 grey, 2
// grey and alpha, 3 RGB, 4 RGBA).
inline vips::VImage solid_image(int width, int height, const std::vector<double>& pixel) {
    require_vips();
    vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", static_cast<int>(pixel.size())));
    const auto interpretation = pixel.size() >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    return (image + pixel).cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", interpretation));
}

inline void write_png(const std::filesystem::path& path, int width, int height, const std::vector<double>& pixel) {
    solid_image(width, height, pixel).pngsave(path.c_str());
}

struct ImageFacts {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<double> pixel;  // at (0, 0)
    std::string loader;         // "pngload", "jpegload", "webpload"
};

// What the file holds, read by its content.
inline ImageFacts read_image(const std::filesystem::path& path) {
    require_vips();
    vips::VImage image = vips::VImage::new_from_file(path.c_str());
    ImageFacts facts{image.width(), image.height(), image.bands(), image.getpoint(0, 0), {}};
    const char* loader = nullptr;
    if (image.get_typeof(VIPS_META_LOADER) != 0) loader = image.get_string(VIPS_META_LOADER);
    facts.loader = loader ? loader : "";
    return facts;
}

}  // namespace vantro::testing
