/*
 * Pins the pixel arithmetic and the file handling of the image code. Small solid images go through
 * flattening and colour conversion, where one pixel of the result can stand for the whole image.
 * The saving tests write into a temporary folder, read the file back, and list the folder to show
 * that neither a success nor a failure leaves anything extra behind. The decoding test goes the
 * other way, from good, damaged and misnamed files to pixels or an error.
 */
#include "core/image/image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/image_fixtures.h"
#include "support/temp_folder.h"
#include "support/file_contents.h"

namespace vantro::core::image {
namespace {

using vantro::testing::file_contents;

using ::testing::StartsWith;
using vantro::testing::read_image;
using vantro::testing::solid_image;

// Gives one number per band, so comparing it with a list also checks the band count. The top left
// corner is enough because the images used here have a single colour.
std::vector<double> pixel_of(const vips::VImage& image) { return image.getpoint(0, 0); }

// Only the named entries, hidden temporary files included, are in the folder.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified; sorting makes it comparable with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FlattenOntoWhite, BlendsWithIntegerArithmeticTruncating) {
    struct Case {
        std::vector<double> pixel;
        std::vector<double> expected;
    };
    // Each colour sample becomes (c × a + 255 × (255 − a)) / 255, with the fraction cut off. For
    // 200 at alpha 128 that is (25600 + 32385) / 255 = 227.4, so 227; for 100 it is 177.2, so 177.
    // With two or four bands the last one is alpha, and grey is spread over three bands.
    const std::vector<Case> cases{
        {{200, 100, 0, 128}, {227, 177, 127}},
        {{10, 20, 30, 0}, {255, 255, 255}},
        {{10, 20, 30, 255}, {10, 20, 30}},
        {{0, 0, 0, 1}, {254, 254, 254}},  // 254 × 255 / 255 exactly: no rounding up
        {{90}, {90, 90, 90}},             // grey without alpha
        {{90, 51}, {222, 222, 222}},      // grey with alpha: (90×51 + 204×255) / 255 = 222.0
        {{1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        const vips::VImage flat = flatten_onto_white(solid_image(3, 2, c.pixel));
        EXPECT_EQ(flat.bands(), 3);
        EXPECT_EQ(flat.format(), VIPS_FORMAT_UCHAR);
        EXPECT_EQ(pixel_of(flat), c.expected) << ::testing::PrintToString(c.pixel);
    }
}

TEST(FlattenOntoWhite, SixteenBitSamplesKeepTheirHighByte) {
    // libvips must be started before its operations are called, and this test builds its image
    // with them directly.
    ASSERT_TRUE(start_vips());
    // The samples are divided by 256 and cut off: 51400 gives 200.8 and so 200, 25700 gives 100,
    // and 1000 gives 3.9 and so 3, where rounding would give 4. The interpretation is set by hand
    // to mark the samples as 16-bit colour.
    const vips::VImage wide = (vips::VImage::black(2, 2, vips::VImage::option()->set("bands", 3)) +
                               std::vector<double>{51400, 25700, 1000})
                                  .cast(VIPS_FORMAT_USHORT)
                                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    EXPECT_EQ(pixel_of(flatten_onto_white(wide)), (std::vector<double>{200, 100, 3}));
}

TEST(PixelConversions, EveryKindOfImageBecomesEightBitSrgb) {
    ASSERT_TRUE(start_vips());
    const vips::VImage red = solid_image(2, 2, {200, 30, 40});
    struct Case {
        std::string name;
        vips::VImage image;
        std::vector<double> rgba;
        double tolerance;
    };
    // Inputs that are already 8-bit grey or RGB must match exactly, since they just gain bands:
    // grey is repeated three times and a missing alpha becomes 255. The other two pass through a
    // colour space conversion in each direction and need a tolerance.
    const std::vector<Case> cases{
        {"grey", solid_image(2, 2, {90}), {90, 90, 90, 255}, 0},
        {"grey with alpha", solid_image(2, 2, {90, 51}), {90, 90, 90, 51}, 0},
        {"RGBA", solid_image(2, 2, {1, 2, 3, 4}), {1, 2, 3, 4}, 0},
        // Four bands of ink, not RGB with alpha: read as colour the red would
        // come out as (2, 233, 214). The ink profile's gamut moves it a little.
        {"CMYK", red.colourspace(VIPS_INTERPRETATION_CMYK), {200, 30, 40, 255}, 30},
        {"Lab", red.colourspace(VIPS_INTERPRETATION_LAB), {200, 30, 40, 255}, 2},
    };
    for (const auto& c : cases) {
        const vips::VImage rgba = to_rgba8(c.image);
        EXPECT_EQ(rgba.bands(), 4) << c.name;
        EXPECT_EQ(rgba.format(), VIPS_FORMAT_UCHAR) << c.name;
        const auto pixel = pixel_of(rgba);
        for (std::size_t band = 0; band < 4; ++band) EXPECT_NEAR(pixel[band], c.rgba[band], c.tolerance) << c.name;
        // The RGB form must equal the first three RGBA bands. Grey 90 with alpha 51 therefore
        // stays 90, whereas flattening onto white would turn it into 222.
        const vips::VImage rgb = to_rgb8(c.image);
        EXPECT_EQ(rgb.bands(), 3) << c.name;
        EXPECT_EQ(pixel_of(rgb), std::vector<double>(pixel.begin(), pixel.begin() + 3)) << "alpha dropped unblended: " << c.name;
    }
}

class SaveImageTest : public ::testing::Test {
protected:
    vantro::testing::TempFolder folder;
};

TEST_F(SaveImageTest, TheExtensionChoosesTheFormat) {
    // The half-transparent pixel tells the formats apart: PNG and WebP must keep its alpha, while
    // JPEG must come back blended with white.
    const vips::VImage image = solid_image(16, 8, {200, 100, 0, 128});
    struct Case {
        std::string name;
        std::string loader;
        int bands;
        std::vector<double> pixel;  // exact for the lossless formats
    };
    // Extensions count in either case. An empty pixel marks the lossy format, which the loop
    // compares with a tolerance instead.
    const std::vector<Case> cases{
        {"a.png", "pngload", 4, {200, 100, 0, 128}},
        {"b.WEBP", "webpload", 4, {200, 100, 0, 128}},
        {"c.jpg", "jpegload", 3, {}},
        {"d.JPEG", "jpegload", 3, {}},
    };
    for (const auto& c : cases) {
        const auto path = folder / c.name;
        ASSERT_TRUE(save_image(image, path, JpegAlpha::FlattenOntoWhite)) << c.name;
        const auto facts = read_image(path);
        EXPECT_EQ(facts.loader, c.loader) << c.name;
        EXPECT_EQ(facts.bands, c.bands) << c.name;
        EXPECT_EQ(facts.width, 16);
        if (!c.pixel.empty()) {
            EXPECT_EQ(facts.pixel, c.pixel) << c.name;
            continue;
        }
        // JPEG is lossy: the flattened (227, 177, 127) comes back within a few levels.
        const std::vector<double> flattened{227, 177, 127};
        for (std::size_t band = 0; band < 3; ++band) EXPECT_NEAR(facts.pixel[band], flattened[band], 4) << c.name;
    }
    // The names keep their spelling, and no temporary file is left beside them.
    EXPECT_EQ(folder_entries(folder.path()), (std::vector<std::string>{"a.png", "b.WEBP", "c.jpg", "d.JPEG"}));
}

TEST_F(SaveImageTest, FormatsWithoutAnEncoderFail) {
    const vips::VImage image = solid_image(4, 4, {1, 2, 3});
    // The list includes a name with no extension at all. The error quotes the whole path, unlike
    // the one from decode_image, which quotes just the extension.
    for (const std::string name : {"a.gif", "a.bmp", "a", "a.tiff"}) {
        const auto path = folder / name;
        auto saved = save_image(image, path, JpegAlpha::FlattenOntoWhite);
        ASSERT_FALSE(saved) << name;
        EXPECT_EQ(saved.message(), "the image format could not be determined from the extension of " + path.string())
            << name;
    }
    // The refusal comes without creating even an empty file.
    EXPECT_TRUE(folder_entries(folder.path()).empty());
}

TEST_F(SaveImageTest, AnEditRefusesToDropAlphaIntoAJpeg) {
    const auto path = folder / "edit.jpg";
    // With Refuse, alpha in the image is an error and not a reason to blend; the same pixel saved
    // with FlattenOntoWhite would succeed.
    auto refused = save_image(solid_image(4, 4, {10, 20, 30, 128}), path, JpegAlpha::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "the JPEG format cannot hold an alpha channel");
    EXPECT_TRUE(folder_entries(folder.path()).empty());

    // Without alpha the pixels are written as they are: grey stays one band.
    ASSERT_TRUE(save_image(solid_image(4, 4, {90}), path, JpegAlpha::Refuse));
    const auto facts = read_image(path);
    EXPECT_EQ(facts.bands, 1);
    EXPECT_NEAR(facts.pixel[0], 90, 2);
}

TEST_F(SaveImageTest, AFailedEncodingLeavesTheEarlierFileWhole) {
    const auto path = folder / "kept.jpg";
    std::ofstream(path) << "the earlier output";
    // libjpeg refuses a side above 65500 pixels.
    const vips::VImage too_wide = solid_image(70000, 1, {1, 2, 3});
    // The extension is fine, so the failure comes from the encoder itself. The earlier file can
    // survive this only if the path is left untouched until the encoding has succeeded.
    auto saved = save_image(too_wide, path, JpegAlpha::FlattenOntoWhite);
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.message().empty());
    EXPECT_EQ(file_contents(path), "the earlier output");
    // A partly written temporary file would show up here as a second entry.
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"kept.jpg"});
}

TEST_F(SaveImageTest, AnEarlierFileIsReplacedWhole) {
    const auto path = folder / "out.png";
    // The earlier content is no image, so reading the right pixel back proves that none of it
    // remains at the start of the file.
    std::ofstream(path) << "the earlier output";
    ASSERT_TRUE(save_image(solid_image(4, 4, {9, 8, 7}), path, JpegAlpha::FlattenOntoWhite));
    EXPECT_EQ(read_image(path).pixel, (std::vector<double>{9, 8, 7}));
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"out.png"});
}

TEST(DecodeImage, DecodesByExtensionAndRefusesWhatIsNoImage) {
    vantro::testing::TempFolder folder;
    vantro::testing::write_png(folder / "a.png", 5, 3, {4, 5, 6});
    auto decoded = decode_image(folder / "a.png");
    ASSERT_TRUE(decoded) << decoded.message();
    EXPECT_EQ(decoded->width(), 5);
    EXPECT_EQ(pixel_of(*decoded), (std::vector<double>{4, 5, 6}));

    // The name promises a PNG but the content is text, so both the decoder and the header check
    // must look at the bytes.
    std::ofstream(folder / "text.png") << "not an image";
    EXPECT_FALSE(decode_image(folder / "text.png"));
    EXPECT_FALSE(check_png_header(folder / "text.png"));
    EXPECT_TRUE(check_png_header(folder / "a.png"));

    // A PNG cut short fails when decoded, not later while it is written.
    const std::string whole = file_contents(folder / "a.png");
    // Half the file still begins with a valid PNG signature. libvips reads pixels lazily, so
    // decode_image must force them to be read before it returns, or the damage would surface in
    // some later operation.
    std::ofstream(folder / "cut.png", std::ios::binary) << whole.substr(0, whole.size() / 2);
    EXPECT_FALSE(decode_image(folder / "cut.png"));

    // The bytes are those of a good PNG; the extension alone causes the refusal, because the
    // content is not used to guess the format.
    std::filesystem::copy_file(folder / "a.png", folder / "a.bmp");
    auto unknown = decode_image(folder / "a.bmp");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.message(), "the image format could not be determined from the extension `bmp`");
}

}  // namespace
}  // namespace vantro::core::image
