/*
 * Makes still images and shorter videos out of a video by running ffprobe and ffmpeg as child
 * processes. Three jobs share the helpers at the top: a poster taken half a second in, one sheet
 * of frames taken every half second, and a split into pieces of at most fifteen seconds. The two
 * larger jobs call `ensure` first, then check the paths and the probed duration, and create output
 * after that. Frames and segments are written to a staged sibling that takes the final name once
 * ffmpeg has succeeded. The sheet is put together with libvips, whose exceptions are caught here
 * and handed on as error texts like other failures.
 */
#include "api/media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "api/paths.h"
#include "infra/ffmpeg/ffmpeg_bundle.h"
#include "infra/media/image_io.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/random_id.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::api::media {
namespace {

namespace fs = std::filesystem;
namespace image_io = infra::media;
using infra::json::field;
using vips::VError;
using vips::VImage;

// The strip takes 2 to 15 seconds with a millisecond of slack at both ends, so a probed 1.9995 or
// 15.0005 passes. The segment limits join on without overlap: a duration of exactly 15.001 is
// accepted by the strip and refused by the split, and anything above it goes the other way.
constexpr double kStripMinSeconds = 1.999;
constexpr double kStripMaxSeconds = 15.001;
constexpr double kSegmentMinSeconds = 15.001;
constexpr double kSegmentMaxSeconds = 180.001;
constexpr double kSegmentLength = 15.0;
// How far a finished segment may run over its planned length: for a 15 second piece 15.04 passes
// and 15.06 is an error.
constexpr double kSegmentLengthTolerance = 0.05;
constexpr float kStripCellLongSide = 480.0F;

std::string strip(std::string_view text) { return std::string(platform::trim_white_space(text)); }

// Child output is arbitrary bytes, so it is made valid UTF-8 before it can end up in an error
// text.
std::string stripped_output(const std::string& bytes) {
    return strip(platform::to_utf8_lossy(bytes));
}

// stat follows symbolic links, so a link to a regular file counts as one. A missing path, a
// dangling link and a stat that fails for another reason all give false.
bool is_file(const fs::path& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// ffmpeg can exit with success and write no frame, for instance when the seek time lies past the
// end, so extract_frame asks for bytes in the file as well.
bool is_non_empty_file(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

bool is_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Paths reach the programs absolute: a relative name such as "concat:a|b"
// or "http:..." would otherwise be read as a protocol, not a file.
std::string tool_path_argument(const fs::path& path) {
    // The overload with an error code does not throw; when it fails it gives back an empty path.
    std::error_code ignored;
    return fs::absolute(path, ignored).string();
}

// Runs ffprobe with its output captured. The error is the resolver's text,
// or "无法运行 ffprobe: {}" when it cannot be started.
Result<platform::ChildRun> run_ffprobe(const MediaTools& tools, std::vector<std::string> arguments) {
    const fs::path program = TRY(tools.resolve("ffprobe"));
    platform::ChildSpec spec;
    spec.program = program;
    spec.arguments = std::move(arguments);
    spec.standard_output = platform::ChildOutput::capture();
    spec.standard_error = platform::ChildOutput::capture();
    auto run = platform::run_child(spec);
    // A program that ran and exited with a failure is still a value here, not an error, so a
    // caller has to check `status` before it reads the output.
    if (!run) return fail("无法运行 ffprobe: {}", run.message());
    return std::move(run).value();
}

// A decimal number as the probes print it: an optional "+", then what
// from_chars reads, and nothing else.
std::optional<double> parse_double(std::string_view text) {
    // from_chars does not accept a leading plus sign, so it is dropped first.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: the error code catches text with no number and values out of range,
    // the end pointer catches a tail, as in "12.5s". The words "inf" and "nan" do parse, which is
    // why callers test the result with isfinite.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Stricter than parse_double: a minus sign, a fraction, white space or a value above 4294967295
// gives no number, so callers strip the text first.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Microsecond text for the trim filters. Neighbouring segments share the same double as end and
// start, so they print the same text here and the cuts meet without a gap.
std::string six_decimals(double seconds) { return fmt::format("{:.6f}", seconds); }

// The file stem by the naming rule: "video" when absent, empty or not UTF-8.
std::string video_stem(const fs::path& path) {
    auto name = paths::file_name_of(path.string());
    if (!name) return "video";
    std::string stem = paths::split_file_name(*name).stem;
    if (stem.empty() || !platform::is_valid_utf8(stem)) return "video";
    return stem;
}

}  // namespace

// The application's own lookup and installer: a machine without the tools
// gets them from the shipped archive before the first long video job.
MediaTools MediaTools::system() {
    namespace ffmpeg = infra::ffmpeg;
    // Both members are callables that do their work when called, so building this value neither
    // looks up nor installs anything.
    return MediaTools{
        [](std::string_view program) { return ffmpeg::resolve_tool(program, ffmpeg::Folders::of_application()); },
        [] { return ffmpeg::ensure_tools(); }};
}

// Millisecond text for ffmpeg's seek options. frame_strip_times also compares times by it, so two
// times count as equal when ffmpeg would be given the same text.
std::string seconds_text(double seconds) { return fmt::format("{:.3f}", seconds); }

// ---- Probes and frame grabs ----------------------------------------------------

Result<bool> probe_has_audio(const MediaTools& tools, const fs::path& video) {
    auto run = TRY(run_ffprobe(tools, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                                       "csv=p=0", tool_path_argument(video)}));
    if (!run.status.success()) return Error{"无法检测视频音轨，请确认文件有效。"};
    // ffprobe prints one line with an index for a selected stream. Any output therefore means
    // there is sound, and a silent video is a successful run with empty output.
    return !run.standard_output.empty();
}

Result<double> probe_duration_seconds(const MediaTools& tools, const fs::path& video) {
    auto run = TRY(run_ffprobe(tools, {"-v", "error", "-show_entries", "format=duration", "-of",
                                       "default=noprint_wrappers=1:nokey=1", tool_path_argument(video)}));
    if (!run.status.success()) return Error{"无法读取视频时长，请确认文件有效。"};
    const std::string text = stripped_output(run.standard_output);
    const auto value = parse_double(text);
    if (!value) return fail("无法解析视频时长: {}", text);
    // "inf" and "nan" get through parse_double, so they are turned away here along with zero and
    // negative values. Callers can rely on a finite duration above zero.
    if (!std::isfinite(*value) || *value <= 0) return Error{"无法读取视频时长，请确认文件有效。"};
    return *value;
}

// Splits at the first "x": "1920x1080" gives 1920 and 1080. On success both sides are at least 1.
Result<VideoSize> parse_video_size(std::string_view output) {
    const std::string text = strip(output);
    const auto separator = text.find('x');
    if (separator == std::string::npos) return fail("无法解析视频分辨率: {}", text);
    const std::string width_text = text.substr(0, separator);
    std::string height_text = text.substr(separator + 1);
    // A stream with side data (a rotated phone video) gets an empty field of
    // its own after the height ("320x240x" and an empty line); it is no part
    // of the height.
    const auto line_end = height_text.find('\n');
    const std::string first_line = strip(height_text.substr(0, line_end));
    // The cut is made only if the line's one "x" is its last character and nothing but white space
    // follows the line. For "320x240x" the rest is "240x" and becomes "240"; "240x180x" stays as
    // it is and then fails to parse as a height.
    if (first_line.ends_with('x') && first_line.find('x') == first_line.size() - 1 &&
        strip(line_end == std::string::npos ? std::string() : height_text.substr(line_end)).empty())
        height_text = first_line.substr(0, first_line.size() - 1);
    const auto width = parse_u32(strip(width_text));
    if (!width) return fail("无法解析视频宽度: {}", width_text);
    const auto height = parse_u32(strip(height_text));
    if (!height) return fail("无法解析视频高度: {}", height_text);
    // A zero must not get through: frame_strip_cell_size divides by the longer side and
    // frame_strip_grid_cols by either one.
    if (*width == 0 || *height == 0) return Error{"无法读取视频分辨率，请确认文件有效。"};
    return VideoSize{*width, *height};
}

// Gives the first line that holds a finite number, bare ("-90") or after an equals sign
// ("rotate=90"), and 0 if there is none. Blank lines and other text are passed over.
double parse_rotation(std::string_view output) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = platform::trim_white_space(output.substr(0, end));
        // This moves the start of the view and leaves the bytes alone, so `line` stays valid.
        // Without a newline the whole rest is consumed, which ends the loop.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (const auto equals = line.find('='); equals != std::string_view::npos) line.remove_prefix(equals + 1);
        if (auto value = parse_double(line); value && std::isfinite(*value)) return *value;
    }
    return 0;
}

Result<VideoSize> probe_video_size(const MediaTools& tools, const fs::path& video) {
    auto run = TRY(run_ffprobe(tools, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                       "-of", "csv=p=0:s=x", tool_path_argument(video)}));
    if (!run.status.success()) return Error{"无法读取视频分辨率，请确认文件有效。"};
    VideoSize size = TRY(parse_video_size(platform::to_utf8_lossy(run.standard_output)));
    // ffmpeg turns frames by the stream's display rotation, so a quarter turn
    // swaps the sides of what the page and the frame grabs see.
    auto rotation = run_ffprobe(tools, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream_side_data=rotation:stream_tags=rotate", "-of",
                                        "default=noprint_wrappers=1:nokey=1", tool_path_argument(video)});
    // The rotation is optional: if this second probe fails, the stored size is returned unturned
    // instead of an error.
    if (rotation && rotation->status.success()) {
        const double degrees = parse_rotation(platform::to_utf8_lossy(rotation->standard_output));
        // Worked through: -90 gives 1 turn and 270 gives 3, both odd, so 1920x1080 becomes
        // 1080x1920. 180 gives 2 and nothing is swapped. 45 rounds to 1 turn but lies 45 degrees
        // off it, so the one degree tolerance rejects it.
        const long quarter_turns = std::lround(std::abs(degrees) / 90.0);
        if (std::abs(std::abs(degrees) - 90.0 * static_cast<double>(quarter_turns)) < 1.0 && quarter_turns % 2 == 1)
            std::swap(size.width, size.height);
    }
    return size;
}

// Writes a single picture to `output` and reports success or failure without a reason, so callers
// word the error themselves. The two argument lists differ by position: `seek_arguments` go before
// the input, `extra_arguments` after it.
bool extract_frame(const MediaTools& tools, const fs::path& video, const fs::path& output,
                   const std::vector<std::string>& seek_arguments, const std::vector<std::string>& extra_arguments) {
    // The old picture goes first, so that after a failed grab it is not taken for the new one.
    platform::remove_regular_file(output);
    auto program = tools.resolve("ffmpeg");
    if (!program) return false;
    auto staged = platform::StagedFile::create_beside(output);
    if (!staged) return false;
    const fs::path& temp = staged->path();

    platform::ChildSpec spec;
    spec.program = *program;
    // `-y` permits writing over a staged file that already exists; with `-nostdin` ffmpeg has no
    // way to ask.
    spec.arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    // Options before `-i` apply to the input, so a seek here jumps to a place near the time before
    // decoding starts.
    spec.arguments.insert(spec.arguments.end(), seek_arguments.begin(), seek_arguments.end());
    spec.arguments.push_back("-i");
    spec.arguments.push_back(tool_path_argument(video));
    // Options after `-i` apply to the output: a `-ss` here decodes from the beginning and throws
    // frames away up to that time, which is slower but does not depend on the file's seek index.
    spec.arguments.insert(spec.arguments.end(), extra_arguments.begin(), extra_arguments.end());
    // "-update 1": one image at exactly this name, even when the folder
    // holds a "%" that the image writer would read as a number pattern.
    for (const char* argument : {"-an", "-frames:v", "1", "-q:v", "2", "-update", "1"}) spec.arguments.emplace_back(argument);
    spec.arguments.push_back(tool_path_argument(temp));
    spec.standard_error = platform::ChildOutput::capture();

    auto run = platform::run_child(spec);
    // The size is checked on the staged file, before the rename, so an empty picture does not get
    // the final name.
    const bool written = run && run->status.success() && is_non_empty_file(temp);
    return written && staged->replace(output);
}

Result<std::string> extract_asset_library_video_poster_blocking(const MediaTools& tools, std::string_view video_path) {
    const std::string video = strip(video_path);
    if (!is_file(video)) return Error{"视频文件不存在。"};
    const auto parent = paths::parent_of(video);
    if (!parent) return Error{"无法解析视频所在目录。"};
    const fs::path poster = fs::path(*parent) / (video_stem(video) + ".poster.jpg");
    // A poster that exists is returned without running ffmpeg. The file is its own cache, so a new
    // picture needs the old one deleted first.
    if (is_file(poster)) return paths::path_text(poster);
    // The seek follows the input, so a video that ends before half a second has no frame left to
    // write and gets this error.
    if (!extract_frame(tools, video, poster, {}, {"-ss", seconds_text(0.5)}))
        return fail("ffmpeg 在 t={}s 抽帧失败（{}）。", seconds_text(0.5), video);
    if (!is_file(poster)) return Error{"生成视频封面失败。"};
    return paths::path_text(poster);
}

Result<std::string> extract_asset_library_video_poster_blocking(std::string_view video_path) {
    return extract_asset_library_video_poster_blocking(MediaTools::system(), video_path);
}

// ---- Frame strip -------------------------------------------------------------------

const infra::json::RecordDescriptor<VideoFrameStripResult>& VideoFrameStripResult::descriptor() {
    // Built once, on the first call. The quoted names are the record's outward keys and stand
    // apart from the member names: a member can be renamed freely, a key only together with
    // whatever reads it.
    static const infra::json::RecordDescriptor<VideoFrameStripResult> d{
        "VideoFrameStripResult",
        {field("compositeAbsolutePath", &VideoFrameStripResult::composite_absolute_path),
         field("durationSec", &VideoFrameStripResult::duration_sec),
         field("cellWidth", &VideoFrameStripResult::cell_width),
         field("cellHeight", &VideoFrameStripResult::cell_height),
         field("gridCols", &VideoFrameStripResult::grid_cols)}};
    return d;
}

// The texts "0" and "1" are not taken as folder names but mean the folder of the video: "1" with
// /v/a.mp4 gives /v/.tmp, while /out gives /out/.tmp.
fs::path frame_strip_output_dir(std::string_view output_dir_raw, const fs::path& video) {
    const std::string raw = strip(output_dir_raw);
    fs::path base = raw;
    if (raw == "0" || raw == "1") {
        const auto parent = paths::parent_of(video.string());
        base = parent ? fs::path(*parent) : video;
    }
    return base / ".tmp";
}

// Times at every half second from 0 up to the duration; the end itself is included if it falls on
// a step. 2.3 gives 0, 0.5, 1, 1.5 and 2, while 2.5 adds 2.5. Durations the strip accepts yield
// between 4 and 31 times, so the list is not empty there.
std::vector<double> frame_strip_times(double duration) {
    std::vector<double> times;
    std::vector<std::string> texts;
    for (int step = 0;; ++step) {
        // Multiplied from the step number instead of added up, so no rounding error gathers over
        // the run.
        const double candidate = 0.5 * step;
        // The slack keeps a step the duration misses by a hair: 1.9999995 still gets the step at
        // 2, which the next line limits to the duration and rounds to 2.000.
        if (candidate > duration + 0.000001) break;
        const double time = std::round(std::min(candidate, duration) * 1000.0) / 1000.0;
        std::string text = seconds_text(time);
        if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
        texts.push_back(std::move(text));
        times.push_back(time);
    }
    return times;
}

// Scales the longer side to 480 and keeps the shape: 1920x1080 becomes 480x270, and a small
// 240x120 is enlarged to 480x240. Both sides must not be zero together.
std::pair<std::uint32_t, std::uint32_t> frame_strip_cell_size(std::uint32_t width, std::uint32_t height) {
    const float scale = kStripCellLongSide / static_cast<float>(std::max(width, height));
    const auto side = [scale](std::uint32_t length) {
        // A very flat picture could round to nothing: 4000x3 has a scale of 0.12 and a height of
        // 0.36, which becomes 1 instead of 0.
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(static_cast<float>(length) * scale)), 1);
    };
    return {side(width), side(height)};
}

// The narrower the cells, the more of them go in a row, from 4 for wide video to 8 for tall.
// 1920x1080 has a ratio of 1.78 and gets 4, 640x480 gets 5, and 1080x1920 gets 8. The width must
// not be zero.
std::uint32_t frame_strip_grid_cols(std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    if (width == height) return 6;
    if (height > width) {
        const float ratio = h / w;
        if (ratio <= 1.3F) return 6;
        if (ratio <= 1.7F) return 7;
        return 8;
    }
    return w / h <= 1.7F ? 5 : 4;
}

// Lays the frames out row by row, left to right, in the order given. `columns` must be at least 1
// because the row count is divided by it.
Result<VImage> compose_frame_strip(const std::vector<fs::path>& frames, std::uint32_t columns,
                                   std::uint32_t cell_width, std::uint32_t cell_height) {
    const int cell_w = static_cast<int>(cell_width);
    const int cell_h = static_cast<int>(cell_height);
    // Rounds up: 21 frames in 8 columns give (21 + 7) / 8 = 3 rows, so 24 cells, of which the last
    // three stay black.
    const std::size_t rows = (frames.size() + columns - 1) / columns;
    image_io::ensure_vips();
    std::vector<VImage> cells;
    cells.reserve(rows * columns);
    for (const auto& frame_path : frames) {
        auto frame = image_io::load_image_by_content(frame_path, image_io::Access::Sequential);
        if (!frame) return fail("读取抽帧图片失败 {}: {}", frame_path.string(), frame.message());
        try {
            // The smaller ratio makes the whole frame fit without cropping. A 640x480 frame in a
            // 480x270 cell has ratios 0.75 and 0.5625, so it becomes 360x270 with 60 black pixels
            // on either side.
            const float scale = std::min(static_cast<float>(cell_w) / static_cast<float>(frame->width()),
                                         static_cast<float>(cell_h) / static_cast<float>(frame->height()));
            // The clamp keeps a rounded side from reaching 0 or passing the cell, which would make
            // the offsets for embed negative.
            const int scaled_w = std::clamp(static_cast<int>(std::round(static_cast<float>(frame->width()) * scale)), 1, cell_w);
            const int scaled_h = std::clamp(static_cast<int>(std::round(static_cast<float>(frame->height()) * scale)), 1, cell_h);
            VImage fitted = image_io::to_rgba8(image_io::resize_exact(*frame, scaled_w, scaled_h));
            // Blended by alpha onto the cell's opaque black.
            fitted = fitted.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0}));
            VImage cell = fitted.embed((cell_w - scaled_w) / 2, (cell_h - scaled_h) / 2, cell_w, cell_h,
                                       VImage::option()
                                           ->set("extend", VIPS_EXTEND_BACKGROUND)
                                           ->set("background", std::vector<double>{0, 0, 0}));
            // Decoded now, so a damaged frame is reported as that frame.
            cells.push_back(cell.copy_memory());
        } catch (const VError& error) {
            return fail("读取抽帧图片失败 {}: {}", frame_path.string(), image_io::vips_error_text(error));
        }
    }
    try {
        // Matches the real cells in size, in 8-bit format and in its three bands, since flatten
        // has taken the alpha band off them.
        const VImage black = VImage::black(cell_w, cell_h, VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR);
        while (cells.size() < rows * columns) cells.push_back(black);
        VImage strip = cells.size() == 1 ? cells.front()
                                         : VImage::arrayjoin(cells, VImage::option()->set("across", static_cast<int>(columns)));
        // Sets the colour tag and leaves the pixel values alone.
        return strip.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    } catch (const VError& error) {
        return fail("读取抽帧图片失败: {}", image_io::vips_error_text(error));
    }
}

// A sheet taller than wide is centred between two bars; one wider than tall stays at the top with
// the bar below. 1920x1620 becomes 1920x1920 with 300 black rows at the bottom.
VImage pad_strip_to_square(const VImage& image) {
    if (image.width() == image.height()) return image;
    const int side = std::max(image.width(), image.height());
    // The fill is zero in every band, so an image with alpha would get transparent bars. The strip
    // is therefore padded while it has three bands and turned into RGBA afterwards.
    return image.embed((side - image.width()) / 2, 0, side, side,
                       VImage::option()
                           ->set("extend", VIPS_EXTEND_BACKGROUND)
                           ->set("background", std::vector<double>(static_cast<std::size_t>(image.bands()), 0)));
}

namespace {

// Grabs the frame at `time`. A miss is an error at once unless this is the last frame of the
// strip, which gets a series of fallbacks and may then show a slightly earlier picture.
Status grab_strip_frame(const MediaTools& tools, const fs::path& video, const fs::path& frame, double time,
                        double duration, bool last) {
    if (extract_frame(tools, video, frame, {}, {"-ss", seconds_text(time)})) return ok();
    if (!last) return fail("ffmpeg 未生成抽帧文件（t={}s）：{}", seconds_text(time), frame.string());

    // The very end of a video often has no frame to decode at its exact
    // time: try a little earlier, then seek from the end, then reverse.
    std::vector<double> candidates;
    // Steps back from the probed duration, not from `time`, nearest first, so the picture found is
    // as late as possible.
    for (double back : {0.001, 0.04, 0.25, 0.5}) {
        const double candidate = std::max(duration - back, 0.0);
        // Candidates do not increase, so comparing with the previous one finds repeats. They arise
        // when short durations are held at zero: 0.2 gives 0.199, 0.16 and 0, and the second 0 is
        // skipped.
        if (!candidates.empty() && std::abs(candidate - candidates.back()) < 0.000001) continue;
        candidates.push_back(candidate);
    }
    for (double candidate : candidates) {
        const std::string text = seconds_text(candidate);
        // The slow exact seek goes first, then the jump within the input, since one can yield a
        // frame where the other does not.
        if (extract_frame(tools, video, frame, {}, {"-ss", text})) return ok();
        if (extract_frame(tools, video, frame, {"-ss", text}, {})) return ok();
    }
    // `-sseof` counts back from the end of the file and is an input option, so it has to go in the
    // list before `-i`.
    for (const char* offset : {"-0.5", "-1.0", "-3.0"}) {
        if (extract_frame(tools, video, frame, {"-sseof", offset}, {})) return ok();
    }
    // Reversed, the last decodable frame comes out first. The filter decodes and holds the entire
    // video in memory, so it stands last, and the 15 second limit bounds its cost.
    if (extract_frame(tools, video, frame, {}, {"-vf", "reverse"})) return ok();
    return fail("ffmpeg 未生成最后一帧图片（{}）。", frame.string());
}

}  // namespace

Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(const MediaTools& tools,
                                                                   std::string_view source_video_path,
                                                                   std::string_view output_dir_raw) {
    // Has to precede the first probe, which already needs ffprobe to be found.
    TRY(tools.ensure());
    const std::string video = strip(source_video_path);
    if (video.empty()) return Error{"视频路径不能为空。"};
    if (!is_file(video)) return Error{"源视频不存在或不可读取。"};
    const double duration = TRY(probe_duration_seconds(tools, video));
    if (duration < kStripMinSeconds || duration > kStripMaxSeconds)
        return fail("视频时长须在 {}～{} 秒之间（当前约 {:.2f} 秒），任务未创建。", 2, 15, duration);
    const VideoSize size = TRY(probe_video_size(tools, video));

    // The size has its rotation applied, like the frames ffmpeg writes, so the cells have the
    // shape of the pictures that go into them.
    const std::uint32_t columns = frame_strip_grid_cols(size.width, size.height);
    const auto [cell_width, cell_height] = frame_strip_cell_size(size.width, size.height);
    const std::vector<double> times = frame_strip_times(duration);
    const fs::path out = frame_strip_output_dir(output_dir_raw, video);

    std::error_code error;
    fs::create_directories(out, error);
    if (error) return fail("创建逐帧输出目录失败: {}", platform::os_error_text(error));
    auto folder_id = platform::random_uuid_v4();
    if (!folder_id) return fail("创建抽帧临时目录失败: {}", folder_id.message());
    // The random part keeps two runs over the same video from writing into each other's frames.
    const fs::path temp_folder = out / (".strip_frames_" + *folder_id);
    fs::create_directories(temp_folder, error);
    if (error) return fail("创建抽帧临时目录失败: {}", platform::os_error_text(error));

    std::vector<fs::path> frames;
    frames.reserve(times.size());
    for (std::size_t index = 0; index < times.size(); ++index) {
        const fs::path frame = temp_folder / fmt::format("frame_{:04}.png", index);
        TRY(grab_strip_frame(tools, video, frame, times[index], duration, index + 1 == times.size()));
        frames.push_back(frame);
    }
    VImage composite = TRY(compose_frame_strip(frames, columns, cell_width, cell_height));
    try {
        // Held in memory before the frames it reads are deleted.
        composite = image_io::to_rgba8(pad_strip_to_square(composite)).copy_memory();
    } catch (const VError& failure) {
        return fail("读取抽帧图片失败: {}", image_io::vips_error_text(failure));
    }
    // The error is not looked at: the sheet is already complete in memory, and a folder that
    // cannot be removed does not fail the job.
    fs::remove_all(temp_folder, error);

    auto file_id = platform::random_uuid_v4();
    if (!file_id) return fail("保存逐帧拼合图失败: {}", file_id.message());
    const fs::path composite_path = out / (*file_id + ".png");
    if (auto saved = image_io::save_image(composite, composite_path); !saved)
        return fail("保存逐帧拼合图失败: {}", saved.message());
    // The numbers let a reader find a frame again: frame n, counted from 0, is in column n %
    // columns and row n / columns. If the sheet was taller than wide, half the padding has to be
    // added to the horizontal position. The duration is the probed value, not rounded.
    return VideoFrameStripResult{paths::path_text(composite_path), duration, cell_width, cell_height, columns};
}

Result<VideoFrameStripResult> build_video_frame_strip_png_blocking(std::string_view source_video_path,
                                                                   std::string_view output_dir_raw) {
    return build_video_frame_strip_png_blocking(MediaTools::system(), source_video_path, output_dir_raw);
}

// ---- Fifteen-second segments --------------------------------------------------------

const infra::json::RecordDescriptor<VideoSegmentItem>& VideoSegmentItem::descriptor() {
    static const infra::json::RecordDescriptor<VideoSegmentItem> d{
        "VideoSegmentItem",
        {field("path", &VideoSegmentItem::path), field("index", &VideoSegmentItem::index),
         field("startSec", &VideoSegmentItem::start_sec), field("endSec", &VideoSegmentItem::end_sec)}};
    return d;
}

// Puts the segment's number and its whole seconds before a message, so a failure in a long split
// tells which piece it concerns.
std::string segment_error(std::uint32_t index, std::uint32_t start_second, std::uint32_t end_second,
                          std::string_view text) {
    return fmt::format("第 {} 段（{}–{} 秒）: {}", index, start_second, end_second, text);
}

namespace {

// The search goes on behind the inserted value, so a value that contains the placeholder itself is
// not expanded again and the loop ends. The placeholder must not be empty.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// Rounds down, so 40.7 becomes 40. The clamp is needed because converting a double outside the
// range of the integer type is undefined.
std::uint32_t whole_seconds(double seconds) {
    return static_cast<std::uint32_t>(std::clamp(std::floor(seconds), 0.0, 4294967295.0));
}

// Containers that hold H.264 video with AAC sound. A segment of a source in
// another container (WebM, Ogg, ...) is written as MP4 instead of failing.
bool holds_h264_and_aac(std::string_view extension) {
    static constexpr std::array<std::string_view, 11> kContainers{"mp4", "m4v", "mov", "mkv", "ts",  "m2ts",
                                                                  "mts", "avi", "flv", "3gp", "3g2"};
    const std::string lower = platform::to_lower_ascii(extension);
    return std::find(kContainers.begin(), kContainers.end(), lower) != kContainers.end();
}

struct AttemptPlan {
    // Points at a string literal in attempt_plans, so plans can be copied and kept without owning
    // the text.
    std::string_view encoder;
    bool with_audio;
};

// The encoders in their order; with sound first, then silent, per encoder.
std::vector<AttemptPlan> attempt_plans(bool has_audio) {
    // With sound there are four plans: libx264 with sound, libx264 silent, then h264_mf in the
    // same two forms. Without sound there are two. As the first success wins, a silent libx264
    // result comes before h264_mf with sound.
    std::vector<AttemptPlan> plans;
    for (std::string_view encoder : {"libx264", "h264_mf"}) {
        if (has_audio) plans.push_back({encoder, true});
        plans.push_back({encoder, false});
    }
    return plans;
}

// One attempt, writing a hidden sibling that becomes `target` on success.
Status encode_attempt(const MediaTools& tools, const fs::path& source, double start, double end,
                      const AttemptPlan& plan, const fs::path& target) {
    const fs::path program = TRY(tools.resolve("ffmpeg"));
    auto staged = TRY(platform::StagedFile::create_beside(target));
    const fs::path& temp = staged.path();
    platform::ChildSpec spec;
    spec.program = program;
    spec.arguments = segment_arguments(source, start, end, plan.encoder, plan.with_audio, temp);
    spec.standard_output = platform::ChildOutput::capture();
    spec.standard_error = platform::ChildOutput::capture();
    auto run = platform::run_child(spec);
    if (!run) return fail("无法启动 ffmpeg（{}）: {}", program.string(), run.message());
    if (!run->status.success()) {
        // The reason is taken from the error output, then from the standard output, and last from
        // the exit code, so the message has some detail even if ffmpeg printed nothing.
        std::string detail = stripped_output(run->standard_error);
        if (detail.empty()) detail = stripped_output(run->standard_output);
        if (detail.empty()) {
            // Without a normal exit, as after a signal, there is no exit code to show, and -1
            // stands in for it.
            const int code = run->status.kind == platform::ExitStatus::Kind::Exited ? run->status.code : -1;
            detail = fmt::format("ffmpeg 退出码 {}", code);
        }
        return fail("视频分段编码失败（编码器 {}，输出 {}）: {}", plan.encoder, target.string(), detail);
    }
    if (auto renamed = staged.replace(target); !renamed)
        return fail("视频分段编码失败（编码器 {}，输出 {}）: {}", plan.encoder, target.string(), renamed.message());
    return ok();
}

}  // namespace

// Fills the template: "{stem}_{index}.{ext}" with clip, 2 and mp4 gives clip_2.mp4. The order
// counts: the stem goes in after the numbers, so an "{index}" inside a file name stays as written,
// while an "{ext}" in it is still replaced.
std::string segment_file_name(std::string_view name_template, std::uint32_t index, std::uint32_t start_second,
                              std::uint32_t end_second, std::string_view stem, std::string_view extension) {
    std::string name(name_template);
    replace_all(name, "{index}", std::to_string(index));
    replace_all(name, "{start}", std::to_string(start_second));
    replace_all(name, "{end}", std::to_string(end_second));
    replace_all(name, "{stem}", stem);
    replace_all(name, "{ext}", extension);
    return name;
}

// The extension is kept in its own case if the container suits the codecs: clip.MOV gives clip and
// MOV, clip.webm gives clip and mp4. A missing or invalid extension also ends as mp4.
std::pair<std::string, std::string> segment_stem_and_extension(const fs::path& source) {
    std::string extension = "mp4";
    if (auto name = paths::file_name_of(source.string())) {
        auto parts = paths::split_file_name(*name);
        if (parts.extension && !parts.extension->empty() && platform::is_valid_utf8(*parts.extension) &&
            holds_h264_and_aac(*parts.extension))
            extension = *parts.extension;
    }
    return {video_stem(source), extension};
}

// Cuts the duration into pieces of 15 seconds and a shorter last one: 40 gives 0 to 15, 15 to 30
// and 30 to 40. A piece starts at exactly the value where the one before ended.
std::vector<std::pair<double, double>> segment_bounds(double duration) {
    std::vector<std::pair<double, double>> bounds;
    double start = 0;
    // A rest of a millisecond or less gets no piece of its own: 45.0005 stops after the third
    // segment, which ends at 45.
    while (start < duration - 0.001) {
        const double end = std::min(start + kSegmentLength, duration);
        if (end - start <= 0.000001) break;
        bounds.emplace_back(start, end);
        start = end;
    }
    return bounds;
}

// Cuts with filters instead of seeking, so ffmpeg decodes the source from its start for every
// segment and the cut need not fall on a key frame. setpts moves the piece's timestamps back to
// zero. The scale rounds odd sides down, 1921 to 1920, because yuv420p needs even ones.
std::vector<std::string> segment_arguments(const fs::path& source, double start, double end, std::string_view encoder,
                                           bool with_audio, const fs::path& output) {
    const std::string s = six_decimals(start);
    const std::string e = six_decimals(end);
    std::vector<std::string> arguments{"-hide_banner", "-loglevel", "warning", "-nostdin", "-y", "-i",
                                       tool_path_argument(source), "-vf",
                                       fmt::format("trim=start={}:end={},setpts=PTS-STARTPTS,"
                                                   "scale=trunc(iw/2)*2:trunc(ih/2)*2",
                                                   s, e)};
    // libx264 sets its quality by CRF. Any other name gets the options of h264_mf, so a further
    // encoder would need a branch of its own.
    if (encoder == "libx264") {
        for (const char* argument : {"-c:v", "libx264", "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p"})
            arguments.emplace_back(argument);
    } else {
        arguments.insert(arguments.end(), {"-c:v", std::string(encoder), "-pix_fmt", "yuv420p", "-rate_control",
                                           "quality", "-quality", "70"});
    }
    // Sound is cut with the same two time texts as the picture and also reset to zero, which keeps
    // them in step.
    if (with_audio) {
        arguments.insert(arguments.end(), {"-af", fmt::format("atrim=start={}:end={},asetpts=PTS-STARTPTS", s, e),
                                           "-c:a", "aac", "-b:a", "192k"});
    } else {
        arguments.emplace_back("-an");
    }
    // `+faststart` puts the index ahead of the media data, so playback can begin before the whole
    // file is read. The larger queue gives packets room while another stream has yet to start.
    for (const char* argument : {"-movflags", "+faststart", "-max_muxing_queue_size", "1024"})
        arguments.emplace_back(argument);
    // The output has to come last, since ffmpeg applies options to the file named after them.
    arguments.push_back(tool_path_argument(output));
    return arguments;
}

Result<std::vector<VideoSegmentItem>> split_video_into_15s_segments_blocking(
    const MediaTools& tools, std::string_view source_path, std::string_view output_dir,
    std::optional<std::string_view> segment_name_template) {
    TRY(tools.ensure());
    const std::string source = strip(source_path);
    const std::string folder = strip(output_dir);
    if (source.empty() || folder.empty()) return Error{"视频路径或输出目录不能为空。"};
    if (!is_file(source)) return Error{"源视频不存在或不可读取。"};
    if (!is_folder(folder)) return Error{"商品目录不存在或不可写入。"};
    const double duration = TRY(probe_duration_seconds(tools, source));
    if (duration <= kSegmentMinSeconds || duration > kSegmentMaxSeconds) return Error{"仅支持15秒至3分钟的视频"};

    const auto [stem, extension] = segment_stem_and_extension(source);
    const bool has_audio = TRY(probe_has_audio(tools, source));
    // A template that is absent or blank falls back to the default.
    std::string name_template = segment_name_template ? strip(*segment_name_template) : std::string();
    if (name_template.empty()) name_template = kDefaultSegmentNameTemplate;

    std::vector<VideoSegmentItem> items;
    std::uint32_t index = 1;
    for (const auto& [start, end] : segment_bounds(duration)) {
        const double length = end - start;
        const std::uint32_t start_second = whole_seconds(start);
        const std::uint32_t end_second = whole_seconds(end);
        const std::string name = segment_file_name(name_template, index, start_second, end_second, stem, extension);
        const auto desired = paths::contained_child(folder, name);
        if (!desired)
            return Error{segment_error(index, start_second, end_second,
                                       fmt::format("分段文件名无效（须为输出目录内的文件名）：{}", name))};
        // The claim reserves the name with an empty file and may settle on another name than
        // `desired`, so everything below uses `target`. A template without "{index}" thus still
        // gives the segments separate files.
        auto claimed = paths::claim_free_name(*desired, paths::split_file_name(name).stem);
        if (!claimed) return Error{segment_error(index, start_second, end_second, claimed.message())};
        const fs::path target = *claimed;

        // Starts out as a failure and is overwritten by each attempt, so if none works the text
        // reported is that of the last plan.
        Status encoded = Error{};
        for (const auto& plan : attempt_plans(has_audio)) {
            encoded = encode_attempt(tools, source, start, end, plan, target);
            if (encoded) break;
        }
        if (!encoded) {
            platform::remove_regular_file(target);  // the empty claim
            return Error{segment_error(index, start_second, end_second, encoded.message())};
        }
        if (!is_file(target)) return fail("分段输出文件未生成（第 {} 段）。", index);
        const double measured = TRY(probe_duration_seconds(tools, target));
        // Guards the upper limit only, against the planned length of this piece: a last segment of
        // 10 seconds may measure up to 10.05.
        if (measured > length + kSegmentLengthTolerance)
            return fail("第 {} 段时长约 {:.2f} 秒，超过允许的 {:.0f} 秒上限。", index, measured, length);
        // The index counts from 1, and both times are rounded down, so they suit display and names
        // rather than exact cuts.
        items.push_back({paths::path_text(target), index, start_second, end_second});
        ++index;
    }
    return items;
}

Result<std::vector<VideoSegmentItem>> split_video_into_15s_segments_blocking(
    std::string_view source_path, std::string_view output_dir, std::optional<std::string_view> segment_name_template) {
    return split_video_into_15s_segments_blocking(MediaTools::system(), source_path, output_dir,
                                                  segment_name_template);
}

}  // namespace vantro::api::media
