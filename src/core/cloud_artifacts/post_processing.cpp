/*
 * Finishes downloaded results: it undoes the square padding of images, stitches images into one
 * column and puts a reference video's sound under a finished video. For images, read_square_pad
 * and expected_size turn the task into plain values that cut_back_and_resize then applies, so the
 * reading of JSON stays apart from the pixel work. Sizes are kept unsigned and are checked or
 * clamped before they reach libvips, which takes int. The audio path runs ffprobe and ffmpeg as
 * child processes and leaves its result in a staged file for the caller.
 */
#include "core/cloud_artifacts/post_processing.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>

#include "core/image/image.h"
#include "core/media/video_probe.h"
#include "infra/ffmpeg/ffmpeg_bundle.h"
#include "infra/logging/logging.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vantro::core::cloud_artifacts {
namespace fs = std::filesystem;
namespace {

using vips::VError;
using vips::VImage;

constexpr std::array<std::string_view, 4> kSquarePadProducts{"cloud.content_erase", "cloud.content_replace",
                                                             "cloud.batch_color_replace",
                                                             "cloud.batch_variant_replace"};
// An absolute difference between two width/height ratios, not a percentage. Against 1.0, 1000x1010
// (0.990) is close and 1000x1030 (0.971) is not.
constexpr float kAspectTolerance = 0.02f;

const logging::Logger& post_processing_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::cloud_artifacts");
    return logger;
}

// A JSON integer from 0 to 2^32-1; a float such as 512.0 is none.
std::optional<std::uint32_t> u32_member(const task::JsonValue& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    // The unsigned case must come first: is_number_integer is also true for unsigned values, and
    // one above the int64 range would change its value in the signed read below.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

// For sizes, where 0 is as useless as a missing value. The pad offsets go through u32_member
// directly, because 0 is a valid offset.
std::optional<std::uint32_t> non_zero_u32(const task::JsonValue& object, std::string_view key) {
    auto value = u32_member(object, key);
    if (!value || *value == 0) return std::nullopt;
    return value;
}

// Clamps instead of wrapping. A wrapped sum, such as 4294967295 + 1 = 0, would let any image pass
// the fit check in cut_back.
std::uint32_t saturating_sum(std::uint32_t left, std::uint32_t right) {
    const std::uint64_t sum = std::uint64_t{left} + right;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// The height must not be 0, since it divides.
bool aspect_close(float width, float height, float expected) {
    return std::fabs(width / height - expected) <= kAspectTolerance;
}

// The header's size of an image file; no pixel is decoded.
std::optional<ImageSize> header_size(const std::string& path) {
    if (!image::start_vips()) return std::nullopt;
    try {
        const VImage header = VImage::new_from_file(path.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return ImageSize{static_cast<std::uint32_t>(header.width()), static_cast<std::uint32_t>(header.height())};
    } catch (const VError& error) {
        image::vips_error_text(error);
        return std::nullopt;
    }
}

VImage resize_to(const VImage& image, std::uint32_t width, std::uint32_t height) {
    return image::resize_exact(image, static_cast<int>(width), static_cast<int>(height));
}

// Brings the result back to the padded square's scale, then cuts the original area out of it. For
// an 800x600 original in an 800 square with pad_y 100, a 1024x1024 result is resized to 800x800
// and the area 800x600 at (0, 100) is taken.
VImage cut_back(const VImage& image, const SquarePad& pad) {
    VImage out = image;
    // Both lambdas read `out` at each call, so the fit check below sees the size after the resize.
    const auto width = [&] { return static_cast<std::uint32_t>(out.width()); };
    const auto height = [&] { return static_cast<std::uint32_t>(out.height()); };
    if (pad.square_size != 0 && (width() != pad.square_size || height() != pad.square_size) &&
        aspect_close(static_cast<float>(width()), static_cast<float>(height()), 1.0f))
        out = resize_to(out, pad.square_size, pad.square_size);
    // extract_area fails for an area that reaches beyond the image, so an image that is too small
    // is returned without the cut.
    if (width() >= saturating_sum(pad.pad_x, pad.original_width) &&
        height() >= saturating_sum(pad.pad_y, pad.original_height))
        out = out.extract_area(static_cast<int>(pad.pad_x), static_cast<int>(pad.pad_y),
                               static_cast<int>(pad.original_width), static_cast<int>(pad.original_height));
    return out;
}

// The spec is taken by value because its arguments and outputs are replaced here. The arguments go
// over as a list, so each path stays one argument even with spaces in it.
Result<platform::ChildRun> run_tool(platform::ChildSpec spec, std::vector<std::string> arguments) {
    spec.arguments = std::move(arguments);
    spec.standard_output = platform::ChildOutput::capture();
    spec.standard_error = platform::ChildOutput::capture();
    return platform::run_child(spec);
}

Result<bool> reference_has_audio(const std::string& reference) {
    auto probe = TRY(infra::ffmpeg::ffprobe_command());
    auto run = run_tool(std::move(probe), {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index",
                                           "-of", "csv=p=0", media::tool_path_argument(reference)});
    if (!run) return fail("无法运行 ffprobe: {}", run.message());
    // Must come before the output is read: a failed probe may print nothing too, and would then
    // pass for a video without sound.
    if (!run->status.success()) return Error{"无法检测参考视频音轨。"};
    // ffprobe prints the index of each audio stream, such as "1", so empty output means there is
    // no sound track.
    return !media::tool_output_text(run->standard_output).empty();
}

// "poster_1.mp4" → "poster_1.tmp_mux.mp4"; the mixed file is staged beside it.
fs::path mux_name(const fs::path& target) {
    fs::path name = target;
    name.replace_extension("tmp_mux.mp4");
    return name;
}

}  // namespace

bool pads_to_square(std::string_view product_type) {
    return std::find(kSquarePadProducts.begin(), kSquarePadProducts.end(), product_type) != kSquarePadProducts.end();
}

std::optional<SquarePad> read_square_pad(const task::Task& task) {
    if (!pads_to_square(task.product_type) || !task.input.is_object()) return std::nullopt;
    auto found = task.input.find("square_pad");
    if (found == task.input.end() || !found->is_object()) return std::nullopt;
    const task::JsonValue& object = *found;
    const auto width = non_zero_u32(object, "original_width");
    const auto height = non_zero_u32(object, "original_height");
    const auto side = non_zero_u32(object, "square_size");
    // The three sizes are needed together; one that is missing, zero or written as 512.0 drops the
    // whole pad. Missing or unreadable offsets count as 0 instead.
    if (!width || !height || !side) return std::nullopt;
    SquarePad pad;
    pad.original_width = *width;
    pad.original_height = *height;
    pad.square_size = *side;
    pad.pad_x = u32_member(object, "pad_x").value_or(0);
    pad.pad_y = u32_member(object, "pad_y").value_or(0);
    auto applied = object.find("applied");
    // Only an explicit boolean false switches the cut off; a missing member or another kind counts
    // as true.
    pad.applied = applied == object.end() || !applied->is_boolean() || applied->get<bool>();
    return pad;
}

std::optional<ImageSize> expected_size(const task::Task& task, const std::optional<SquarePad>& square_pad) {
    if (!pads_to_square(task.product_type)) return std::nullopt;
    // The pad's original size is the expected size even when `applied` is false, so the resize can
    // still take place without the cut.
    if (square_pad) return ImageSize{square_pad->original_width, square_pad->original_height};
    for (std::string_view key : {"source_image", "image"}) {
        if (!task.input.is_object()) break;
        auto found = task.input.find(key);
        if (found == task.input.end() || !found->is_string()) continue;
        const std::string path = platform::trimmed(found->get_ref<const std::string&>());
        if (path.empty()) continue;
        // A file whose header cannot be read does not end the search; the next key is tried.
        if (auto size = header_size(path)) return size;
    }
    return std::nullopt;
}

// The cut comes first because the expected size describes the image without its padding. Errors
// thrown by libvips are not caught here, so a caller must be ready for VError.
VImage cut_back_and_resize(const VImage& image, const task::Task& task, const std::optional<SquarePad>& square_pad,
                           const std::optional<ImageSize>& expected) {
    VImage out = square_pad && square_pad->applied ? cut_back(image, *square_pad) : image;
    // A zero size is ruled out here, before the height is used as a divisor.
    if (!expected || expected->width == 0 || expected->height == 0) return out;
    const auto width = static_cast<std::uint32_t>(out.width());
    const auto height = static_cast<std::uint32_t>(out.height());
    if (width == expected->width && height == expected->height) return out;
    const float wanted = static_cast<float>(expected->width) / static_cast<float>(expected->height);
    // With 800x600 expected (1.333), a 1024x768 result is resized. A 1024x1024 result (1.0) would
    // be distorted, so it keeps its size and a warning is logged.
    if (aspect_close(static_cast<float>(width), static_cast<float>(height), wanted))
        return resize_to(out, expected->width, expected->height);
    post_processing_log()->warn("skip resize_exact for task {} due to aspect mismatch: actual={}x{}, expected={}x{}", task.id, width,
                height, expected->width, expected->height);
    return out;
}

Result<VImage> stitch_vertically(const std::vector<VImage>& images) {
    if (images.empty()) return Error{"no image to stitch"};
    // The widest image sets the width and the others are scaled up to it. With widths 800 and 400,
    // a 400x300 image becomes 800x600. The 64-bit type keeps the product of width and height from
    // overflowing before the division.
    std::uint64_t target_width = 0;
    for (const auto& image : images) target_width = std::max<std::uint64_t>(target_width, image.width());
    target_width = std::max<std::uint64_t>(target_width, 1);
    std::vector<VImage> rows;
    rows.reserve(images.size());
    std::uint64_t total_height = 0;
    try {
        for (const auto& image : images) {
            const std::uint64_t width = std::max(image.width(), 1);
            const std::uint64_t height = std::max<std::uint64_t>(
                1, std::min<std::uint64_t>(target_width * static_cast<std::uint64_t>(image.height()) / width,
                                           std::numeric_limits<std::uint32_t>::max()));
            // libvips addresses rows and columns with an int.
            if (height > INT_MAX) return Error{"the stitched image would be too tall"};
            const VImage row = static_cast<std::uint64_t>(image.width()) == target_width
                                   ? image
                                   : image::resize_exact(image, static_cast<int>(target_width), static_cast<int>(height));
            rows.push_back(image::to_rgba8(row));
            total_height += static_cast<std::uint64_t>(rows.back().height());
        }
        // Rows that each fit an int can still exceed it together: two of 1,500,000,000 make
        // 3,000,000,000, above the limit of 2,147,483,647.
        if (total_height > INT_MAX) return Error{"the stitched image would be too tall"};
        return image::stack_vertically(rows);
    } catch (const VError& error) {
        return Error{image::vips_error_text(error)};
    }
}

// Checks only the product and the text; whether the file exists is tested in mix_reference_audio.
std::optional<std::string> reference_video_of(const task::Task& task) {
    if (task.product_type != kPreciseReplaceProduct || !task.input.is_object()) return std::nullopt;
    auto found = task.input.find("source_reference_video_path");
    if (found == task.input.end() || !found->is_string()) return std::nullopt;
    std::string path = platform::trimmed(found->get_ref<const std::string&>());
    if (path.empty()) return std::nullopt;
    return path;
}

// There are three outcomes: an error, an empty optional when the reference has no sound and
// nothing needs mixing, or the staged mix. `target` only names the staged file and is not written,
// and `video` is only read.
Result<std::optional<platform::StagedFile>> mix_reference_audio(const fs::path& video, const fs::path& target,
                                                                const std::string& reference) {
    if (!platform::is_regular_file_at(reference)) return fail("原参考视频不存在: {}", reference);
    if (!TRY(reference_has_audio(reference))) return std::optional<platform::StagedFile>{};
    TRY(infra::ffmpeg::ensure_tools());
    auto mixer = TRY(infra::ffmpeg::ffmpeg_command());
    auto mixed = platform::StagedFile::create_beside(mux_name(target));
    if (!mixed) return fail("混音失败: {}", mixed.message());
    // The picture comes from the first input without re-encoding and the sound from the reference,
    // so the video's own sound is dropped. With -shortest the output ends with the shorter stream:
    // 10 s of picture and 8 s of sound give about 8 s. The -y lets ffmpeg write over the staged
    // file without asking.
    auto run = run_tool(std::move(mixer),
                        {"-hide_banner", "-loglevel", "error", "-y", "-i", media::tool_path_argument(video), "-i",
                         media::tool_path_argument(reference), "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "copy",
                         "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart",
                         media::tool_path_argument(mixed->path())});
    if (!run) return fail("混音失败: {}", run.message());
    if (!run->status.success()) return Error{"将原参考视频音轨混入成片失败。"};
    return std::optional<platform::StagedFile>(std::move(mixed).value());
}


}  // namespace vantro::core::cloud_artifacts
