/*
 * Crops one image, stacks several into a single column, and pads an image together with its mask
 * to matching squares, all through libvips. The public operations share one shape: trim the paths,
 * check the input, open and transform the images, then save, with libvips exceptions turned into
 * failed results. Crop writes to the exact path it is given, while merge and padding first claim a
 * free name and delete that empty claim when the save reports a failure. Sizes and offsets come
 * from small arithmetic helpers that touch no pixels.
 */
#include "core/media/image_edits.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "core/image/image.h"
#include "core/media/file_naming.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using image::format_for_path;
using image::JpegAlpha;
using image::open_image;
using image::resize_exact;
using image::save_image;
using image::to_rgb8;
using image::to_rgba8;
using image::vips_error_text;
using infra::json::field;
using vips::VError;
using vips::VImage;

// One more than the largest 32-bit height. The merge also holds its total to INT_MAX, because
// libvips keeps image sizes in an int.
constexpr std::uint64_t kMergeHeightLimit = std::uint64_t{1} << 32;


// The output's folder, made with its missing parents; none for a root.
Status prepare_output_folder(const std::string& output_path) {
    const auto parent = parent_of(output_path);
    if (!parent) return Error{"输出路径无效，缺少父目录。"};
    // A bare name such as `out.png` has an empty parent, the current folder, so there is nothing
    // to make.
    if (parent->empty()) return ok();
    std::error_code error;
    // A folder that already exists is no error here, so callers need not look first.
    fs::create_directories(*parent, error);
    if (error) return fail("创建目录失败: {}", platform::os_error_text(error));
    return ok();
}

// Makes a fresh option set for one embed call: libvips takes over the pointer and frees it with
// the call, so a set must not be kept or shared between two embeds. The value stands three times
// to match the three bands of the RGB images padded below; 255 gives white borders and 0 black
// ones.
vips::VOption* background(double value) {
    return VImage::option()
        ->set("extend", VIPS_EXTEND_BACKGROUND)
        ->set("background", std::vector<double>{value, value, value});
}

// Writes a padded file under a claimed free name with the image saver.
Result<std::string> save_padded(const VImage& image, const fs::path& desired, std::string_view failure_prefix) {
    // The claim leaves an empty file under the name, which holds it while the image is encoded.
    // From here on a failed save has to remove that file, or an empty image would stay behind.
    auto claimed = claim_free_name(desired, desired.stem().string());
    if (!claimed) return fail("{}{}", failure_prefix, claimed.message());
    if (auto saved = save_image(image, *claimed, JpegAlpha::FlattenOntoWhite); !saved) {
        platform::remove_regular_file(*claimed);  // the empty claim made above, nothing else
        return fail("{}failed to save output to {}: {}", failure_prefix, claimed->string(), saved.message());
    }
    return path_text(*claimed);
}

// Joins prefix, clock and extension, as in `brush_sq_mask_1700000000000.jpg`. Two calls within one
// millisecond give the same name; the claim in `save_padded` is what keeps them apart.
std::string padded_name(std::string_view prefix, std::string_view extension) {
    return std::string(prefix) + "_" + std::to_string(platform::unix_millis()) + "." + std::string(extension);
}

// The source's own format when it can be written (GIF and TIFF cannot).
std::string padded_image_extension(const std::string& source_path) {
    // A path without a file name or extension falls back to PNG. The extension is tried on a
    // made-up name, so only the format decides and not the rest of the path; an accepted `JPG`
    // comes back as `jpg`.
    auto name = file_name_of(source_path);
    if (!name) return "png";
    auto extension = split_file_name(*name).extension;
    if (!extension || !format_for_path("padded." + *extension)) return "png";
    return platform::to_lower_ascii(*extension);
}

}  // namespace

const infra::json::RecordDescriptor<SquarePad>& SquarePad::descriptor() {
    // Built once, on the first call, and shared afterwards. The quoted camelCase names are the
    // record's JSON keys, so renaming one changes what readers of the JSON see.
    static const infra::json::RecordDescriptor<SquarePad> d{
        "SquarePad",
        {field("originalWidth", &SquarePad::original_width), field("originalHeight", &SquarePad::original_height),
         field("padX", &SquarePad::pad_x), field("padY", &SquarePad::pad_y),
         field("squareSize", &SquarePad::square_size), field("applied", &SquarePad::applied)}};
    return d;
}

const infra::json::RecordDescriptor<BrushEditSquareAssets>& BrushEditSquareAssets::descriptor() {
    static const infra::json::RecordDescriptor<BrushEditSquareAssets> d{
        "BrushEditSquareAssets",
        {field("paddedImagePath", &BrushEditSquareAssets::padded_image_path),
         field("paddedMaskPath", &BrushEditSquareAssets::padded_mask_path),
         field("squarePad", &BrushEditSquareAssets::square_pad)}};
    return d;
}

// Centres the image by halving the leftover on each axis. For 801 × 600 the side is 801, `pad_x`
// is 0 and `pad_y` is 201 / 2 = 100, so the odd row goes to the bottom. Raising 0 to 1 first keeps
// the square from having no size.
SquarePad square_pad_for(std::uint32_t width, std::uint32_t height) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (width == height) return {width, width, 0, 0, width, false};
    const std::uint32_t side = std::max(width, height);
    return {width, height, (side - width) / 2, (side - height) / 2, side, true};
}

// `width` must not be 0, as it is the divisor; the merge checks this before calling. An image of
// 1000 × 333 at width 500 gives 166.5 and so 167, while 3000 × 1 at width 100 gives 0.03, which
// rounds to 0 and is raised to 1.
std::uint64_t scaled_height(std::uint64_t width, std::uint64_t height, std::uint32_t target_width) {
    const double exact = static_cast<double>(height) * static_cast<double>(target_width) / static_cast<double>(width);
    const double rounded = std::round(exact);  // halves away from zero
    // Converting a double that the integer type cannot hold is undefined, so the value is brought
    // into 32-bit range before the cast.
    const double limited = std::clamp(rounded, 0.0, 4294967295.0);
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(limited), 1);
}

Status crop_image_file(std::string_view source_path, std::string_view output_path, std::uint32_t x, std::uint32_t y,
                       std::uint32_t width, std::uint32_t height) {
    const std::string source = platform::trimmed(source_path);
    const std::string output = platform::trimmed(output_path);
    if (source.empty() || output.empty()) return Error{"图片路径不能为空。"};
    if (!platform::is_regular_file_at(source)) return Error{"源图片不存在或不可读取。"};
    if (width == 0 || height == 0) return Error{"裁剪尺寸无效。"};
    auto image = open_image(source);
    if (!image) return fail("读取源图片失败: {}", image.message());
    const auto image_width = static_cast<std::uint32_t>(image->width());
    const auto image_height = static_cast<std::uint32_t>(image->height());
    // The start must lie inside the image before the subtractions below, which are unsigned and
    // would wrap to huge sizes otherwise.
    if (x >= image_width || y >= image_height) return Error{"裁剪起点超出图片范围。"};
    // Comparing with the room left avoids the sum `x + width`, which could overflow. On an image
    // 1000 wide, x = 900 with width 200 gives a crop 100 wide.
    const std::uint32_t crop_width = std::min(width, image_width - x);
    const std::uint32_t crop_height = std::min(height, image_height - y);
    TRY(prepare_output_folder(output));
    try {
        VImage cropped = image->extract_area(static_cast<int>(x), static_cast<int>(y), static_cast<int>(crop_width),
                                             static_cast<int>(crop_height));
        // libvips computes pixels on demand, so damage in the source may show only while the save
        // pulls them through.
        if (auto saved = save_image(cropped, output, JpegAlpha::Refuse); !saved)
            return fail("保存裁剪图片失败: {}", saved.message());
    } catch (const VError& error) {
        return fail("保存裁剪图片失败: {}", vips_error_text(error));
    }
    return ok();
}

Result<std::string> merge_image_files_vertical_blocking(std::span<const std::string> source_paths,
                                                        std::string_view output_path, std::uint32_t target_width) {
    if (source_paths.empty()) return Error{"至少需要一张图片进行拼合。"};
    if (target_width == 0) return Error{"拼合宽度必须大于 0。"};
    const std::string output = platform::trimmed(output_path);
    if (output.empty()) return Error{"输出路径不能为空。"};
    // The width is cast to int for the resize below, and a larger value would not fit.
    if (target_width > static_cast<std::uint32_t>(INT_MAX)) return Error{"拼合图片过高，超出支持范围。"};

    std::vector<VImage> scaled;
    scaled.reserve(source_paths.size());
    std::uint64_t total_height = 0;
    // One bad source ends the whole merge. The output folder and the claimed name come only after
    // this loop, so a refused source leaves nothing on disk.
    for (const auto& raw_path : source_paths) {
        const std::string source = platform::trimmed(raw_path);
        if (!platform::is_regular_file_at(source)) return fail("源图片不存在或不可读取：{}", source);
        auto image = open_image(source);
        if (!image) return fail("读取源图片失败: {}", image.message());
        if (image->width() <= 0 || image->height() <= 0) return fail("图片尺寸无效：{}", source);
        const std::uint64_t height = scaled_height(static_cast<std::uint64_t>(image->width()),
                                                   static_cast<std::uint64_t>(image->height()), target_width);
        // libvips addresses rows with an int; taller images cannot be built.
        if (height > static_cast<std::uint64_t>(INT_MAX)) return Error{"拼合图片过高，超出支持范围。"};
        try {
            scaled.push_back(to_rgba8(
                resize_exact(*image, static_cast<int>(target_width), static_cast<int>(height))));
        } catch (const VError& error) {
            return fail("读取源图片失败: {}", vips_error_text(error));
        }
        // The sum is kept in 64 bits, so it can pass the int range without wrapping and be refused
        // below. At width 800, sources of 1600 × 1200 and 400 × 300 add 600 rows each.
        total_height += height;
    }
    if (total_height >= kMergeHeightLimit || total_height > static_cast<std::uint64_t>(INT_MAX))
        return Error{"拼合图片过高，超出支持范围。"};
    TRY(prepare_output_folder(output));

    auto claimed = claim_free_name(output, kMergeDefaultStem);
    if (!claimed) return fail("保存拼合图片失败: {}", claimed.message());
    try {
        // Source-over onto transparent black leaves each pixel as it is, so
        // stacking the scaled images is the composition.
        VImage canvas = image::stack_vertically(scaled);
        if (auto saved = save_image(canvas, *claimed, JpegAlpha::Refuse); !saved) {
            // Only the empty file claimed above is removed: the name the page
            // asked for may be a file of the merchant's.
            platform::remove_regular_file(*claimed);
            return fail("保存拼合图片失败: {}", saved.message());
        }
    } catch (const VError& error) {
        platform::remove_regular_file(*claimed);
        return fail("保存拼合图片失败: {}", vips_error_text(error));
    }
    return path_text(*claimed);
}

Result<BrushEditSquareAssets> prepare_brush_edit_square_assets(std::string_view source_image_path,
                                                               std::string_view mask_path,
                                                               std::string_view output_dir) {
    const std::string source = platform::trimmed(source_image_path);
    const std::string mask = platform::trimmed(mask_path);
    const std::string folder = platform::trimmed(output_dir);
    if (source.empty() || mask.empty() || folder.empty()) return Error{"图片或 mask 路径不能为空。"};
    if (!platform::is_regular_file_at(source)) return Error{"源图片不存在或不可读取。"};
    if (!platform::is_regular_file_at(mask)) return Error{"mask 图片不存在或不可读取。"};
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("创建输出目录失败: {}", platform::os_error_text(error));

    auto image = open_image(source);
    if (!image) return fail("读取源图片失败: {}", image.message());
    auto mask_image = open_image(mask);
    if (!mask_image) return fail("读取 mask 失败: {}", mask_image.message());

    const SquarePad pad =
        square_pad_for(static_cast<std::uint32_t>(image->width()), static_cast<std::uint32_t>(image->height()));
    // A square image needs no copies, so the trimmed input paths go back with `applied` false. The
    // output folder has been made by then, but not `.tmp`.
    if (!pad.applied) return BrushEditSquareAssets{source, mask, pad};

    const fs::path work_folder = fs::path(folder) / ".tmp";
    fs::create_directories(work_folder, error);
    if (error) return fail("创建临时目录失败: {}", platform::os_error_text(error));

    const int side = static_cast<int>(pad.square_size);
    const int left = static_cast<int>(pad.pad_x);
    const int top = static_cast<int>(pad.pad_y);
    BrushEditSquareAssets assets;
    assets.square_pad = pad;
    try {
        // The same side and offsets serve image and mask, which keeps the brushed area over the
        // same pixels when both have the same size.
        VImage padded_image = to_rgb8(*image).embed(left, top, side, side, background(255));
        assets.padded_image_path = TRY(save_padded(
            padded_image, work_folder / padded_name("brush_sq_image", padded_image_extension(source)), "保存补边原图失败: "));
        // Black borders leave the added area unmarked in the mask, where the image gets white.
        VImage padded_mask = to_rgb8(*mask_image).embed(left, top, side, side, background(0));
        assets.padded_mask_path =
            TRY(save_padded(padded_mask, work_folder / padded_name("brush_sq_mask", "jpg"), "保存补边 mask 失败: "));
    } catch (const VError& failure) {
        return fail("保存补边原图失败: {}", vips_error_text(failure));
    }
    return assets;
}

}  // namespace vantro::core::media
