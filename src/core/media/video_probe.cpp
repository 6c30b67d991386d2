#include "core/media/video_probe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/media/file_naming.h"
#include "infra/ffmpeg/ffmpeg_bundle.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/owned_threads.h"
#include "platform/random_id.h"
#include "platform/staged_file.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;


bool is_non_empty_file(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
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
    if (!run) return fail("无法运行 ffprobe: {}", run.message());
    return std::move(run).value();
}

// A decimal number as the probes print it: an optional "+", then what
// from_chars reads, and nothing else.
std::optional<double> parse_double(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string trimmed_path_text(std::string_view text) { return std::string(platform::trim_white_space(text)); }

// Paths reach the programs absolute: a relative name such as "concat:a|b"
// or "http:..." would otherwise be read as a protocol, not a file.
std::string tool_path_argument(const fs::path& path) {
    std::error_code ignored;
    return fs::absolute(path, ignored).string();
}

std::string tool_output_text(const std::string& bytes) { return trimmed_path_text(platform::to_utf8_lossy(bytes)); }

// The file stem by the naming rule: "video" when absent, empty or not UTF-8.
std::string video_stem(const fs::path& path) {
    auto name = file_name_of(path.string());
    if (!name) return "video";
    std::string stem = split_file_name(*name).stem;
    if (stem.empty() || !platform::is_valid_utf8(stem)) return "video";
    return stem;
}

// The application's own lookup and installer: a machine without the tools
// gets them from the shipped archive before the first long video job.
MediaTools MediaTools::system() {
    namespace ffmpeg = infra::ffmpeg;
    return MediaTools{
        [](std::string_view program) { return ffmpeg::resolve_tool(program, ffmpeg::Folders::of_application()); },
        [] { return ffmpeg::ensure_tools(); }};
}

std::string seconds_text(double seconds) { return fmt::format("{:.3f}", seconds); }

Result<bool> probe_has_audio(const MediaTools& tools, const fs::path& video) {
    auto run = TRY(run_ffprobe(tools, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                                       "csv=p=0", tool_path_argument(video)}));
    if (!run.status.success()) return Error{"无法检测视频音轨，请确认文件有效。"};
    return !run.standard_output.empty();
}

namespace {

const char* const kDurationUnreadable = "无法读取视频时长，请确认文件有效。";
const char* const kSizeUnreadable = "无法读取视频分辨率，请确认文件有效。";

// The container's duration from the text ffprobe printed for it.
Result<double> duration_from_text(const std::string& text) {
    const auto value = parse_double(text);
    if (!value) return fail("无法解析视频时长: {}", text);
    if (!std::isfinite(*value) || *value <= 0) return Error{kDurationUnreadable};
    return *value;
}

// ffmpeg turns frames by the stream's display rotation, so a quarter turn
// swaps the sides of what the page and the frame grabs see.
VideoSize as_displayed(VideoSize size, std::string_view rotation_output) {
    const double degrees = parse_rotation(rotation_output);
    const long quarter_turns = std::lround(std::abs(degrees) / 90.0);
    if (std::abs(std::abs(degrees) - 90.0 * static_cast<double>(quarter_turns)) < 1.0 && quarter_turns % 2 == 1)
        std::swap(size.width, size.height);
    return size;
}

}  // namespace

Result<double> probe_duration_seconds(const MediaTools& tools, const fs::path& video) {
    auto run = TRY(run_ffprobe(tools, {"-v", "error", "-show_entries", "format=duration", "-of",
                                       "default=noprint_wrappers=1:nokey=1", tool_path_argument(video)}));
    if (!run.status.success()) return Error{kDurationUnreadable};
    return duration_from_text(tool_output_text(run.standard_output));
}

Result<VideoSize> parse_video_size(std::string_view output) {
    const std::string text = trimmed_path_text(output);
    const auto separator = text.find('x');
    if (separator == std::string::npos) return fail("无法解析视频分辨率: {}", text);
    const std::string width_text = text.substr(0, separator);
    std::string height_text = text.substr(separator + 1);
    // A stream with side data (a rotated phone video) gets an empty field of
    // its own after the height ("320x240x" and an empty line); it is no part
    // of the height.
    const auto line_end = height_text.find('\n');
    const std::string first_line = trimmed_path_text(height_text.substr(0, line_end));
    if (first_line.ends_with('x') && first_line.find('x') == first_line.size() - 1 &&
        trimmed_path_text(line_end == std::string::npos ? std::string() : height_text.substr(line_end)).empty())
        height_text = first_line.substr(0, first_line.size() - 1);
    const auto width = parse_u32(trimmed_path_text(width_text));
    if (!width) return fail("无法解析视频宽度: {}", width_text);
    const auto height = parse_u32(trimmed_path_text(height_text));
    if (!height) return fail("无法解析视频高度: {}", height_text);
    if (*width == 0 || *height == 0) return Error{"无法读取视频分辨率，请确认文件有效。"};
    return VideoSize{*width, *height};
}

double parse_rotation(std::string_view output) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = platform::trim_white_space(output.substr(0, end));
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (const auto equals = line.find('='); equals != std::string_view::npos) line.remove_prefix(equals + 1);
        if (auto value = parse_double(line); value && std::isfinite(*value)) return *value;
    }
    return 0;
}

Result<VideoSize> probe_video_size(const MediaTools& tools, const fs::path& video) {
    auto run = TRY(run_ffprobe(tools, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                       "-of", "csv=p=0:s=x", tool_path_argument(video)}));
    if (!run.status.success()) return Error{kSizeUnreadable};
    VideoSize size = TRY(parse_video_size(platform::to_utf8_lossy(run.standard_output)));
    auto rotation = run_ffprobe(tools, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream_side_data=rotation:stream_tags=rotate", "-of",
                                        "default=noprint_wrappers=1:nokey=1", tool_path_argument(video)});
    if (!rotation || !rotation->status.success()) return size;
    return as_displayed(size, platform::to_utf8_lossy(rotation->standard_output));
}

// One ffprobe run prints every entry as "key=value" on a line of its own: the
// first video stream's sides and rotation, then the container's duration.
// Each is read as the probe that asks for it alone reads its own output.
Result<DurationAndSize> probe_duration_and_size(const MediaTools& tools, const fs::path& video) {
    auto run = TRY(run_ffprobe(tools, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "format=duration:stream=width,height:stream_side_data=rotation:stream_tags=rotate",
                                       "-of", "default=noprint_wrappers=1", tool_path_argument(video)}));
    // The duration is asked for first wherever both are needed, so a failed
    // run is reported as the duration's.
    if (!run.status.success()) return Error{kDurationUnreadable};
    const std::string output = platform::to_utf8_lossy(run.standard_output);
    std::optional<std::string> duration;
    std::optional<std::string> width;
    std::optional<std::string> height;
    std::string rotation;
    for (std::string_view rest = output; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string value(line.substr(equals + 1));
        if (key == "duration" && !duration) duration = value;
        else if (key == "width" && !width) width = value;
        else if (key == "height" && !height) height = value;
        else if (key == "rotation" || key == "TAG:rotate") rotation += value + "\n";
    }
    DurationAndSize probed{duration_from_text(trimmed_path_text(duration.value_or(""))), Error{kSizeUnreadable}};
    // As the "WxH" line of the size's own probe; none without a video stream.
    const std::string size_line = width && height ? *width + "x" + *height : std::string();
    auto size = parse_video_size(size_line);
    if (size) probed.size = as_displayed(*size, rotation);
    else probed.size = std::move(size).error();
    return probed;
}

namespace {

// What every grab puts after its input and seek: no sound, one picture, and
// "-update 1" for one image at exactly this name, even when the folder holds
// a "%" that the image writer would read as a number pattern.
void add_single_image_output(std::vector<std::string>& arguments, const fs::path& output) {
    for (const char* argument : {"-an", "-frames:v", "1", "-q:v", "2", "-update", "1"}) arguments.emplace_back(argument);
    arguments.push_back(tool_path_argument(output));
}

std::vector<std::string> quiet_ffmpeg_arguments() { return {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"}; }

}  // namespace

bool extract_frame(const MediaTools& tools, const fs::path& video, const fs::path& output,
                   const std::vector<std::string>& seek_arguments, const std::vector<std::string>& extra_arguments) {
    platform::remove_regular_file(output);
    auto program = tools.resolve("ffmpeg");
    if (!program) return false;
    auto staged = platform::StagedFile::create_beside(output);
    if (!staged) return false;
    const fs::path& temp = staged->path();

    platform::ChildSpec spec;
    spec.program = *program;
    spec.arguments = quiet_ffmpeg_arguments();
    spec.arguments.insert(spec.arguments.end(), seek_arguments.begin(), seek_arguments.end());
    spec.arguments.push_back("-i");
    spec.arguments.push_back(tool_path_argument(video));
    spec.arguments.insert(spec.arguments.end(), extra_arguments.begin(), extra_arguments.end());
    add_single_image_output(spec.arguments, temp);
    spec.standard_error = platform::ChildOutput::capture();

    auto run = platform::run_child(spec);
    const bool written = run && run->status.success() && is_non_empty_file(temp);
    return written && staged->replace(output);
}

namespace {

constexpr std::string_view kFittedPrefix = "fitted_";
constexpr std::string_view kFittedExtension = ".png";

// An image name pattern for ffmpeg's image writer that puts `path`'s folder
// and prefix before the frame's number, a "%" in them kept as itself.
std::string image_pattern(const fs::path& folder, std::string_view prefix) {
    std::string pattern;
    for (char c : tool_path_argument(folder / prefix)) {
        pattern += c;
        if (c == '%') pattern += '%';
    }
    return pattern + "%d" + std::string(kFittedExtension);
}

// The number the image writer put in a fitted image's name.
std::optional<std::size_t> fitted_image_number(std::string_view name) {
    if (!name.starts_with(kFittedPrefix) || !name.ends_with(kFittedExtension)) return std::nullopt;
    name.remove_prefix(kFittedPrefix.size());
    name.remove_suffix(kFittedExtension.size());
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (name.empty() || error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return number;
}

// Tells each image of a pass as ffmpeg closes it, from a watch on the folder
// set before the run starts, on a thread of its own until `finish`. The
// images come in the order of their numbers, so the image numbered n answers
// the sorted times from the last told number up to n, as the walk over the
// folder at the end finds; anything else (a number again or lower, an empty
// image, lost events) ends the telling, and the forecast is not taken.
class FittedImageWatch {
public:
    FittedImageWatch(const fs::path& folder, const std::vector<std::size_t>& order, const FittedFrameWritten& written)
        : folder_(folder), order_(order), written_(written), told_(order.size()) {
        inotify_ = platform::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        wake_ = platform::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!inotify_ || !wake_ || ::inotify_add_watch(inotify_.get(), folder.c_str(), IN_CLOSE_WRITE) < 0) return;
        watching_ = thread_.start("fitted-frames", [this](std::stop_token) { watch(); });
    }

    ~FittedImageWatch() { finish(); }
    FittedImageWatch(const FittedImageWatch&) = delete;
    FittedImageWatch& operator=(const FittedImageWatch&) = delete;

    // Once the run has ended: every image it closed is in the queue by then.
    void finish() {
        if (watching_ && !finished_) {
            // Adding one to a fresh counter cannot overflow it.
            const std::uint64_t one = 1;
            while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
        finished_ = true;
        thread_.close_and_join();
    }

    // The image told for each time, or none where every image was not told.
    std::optional<std::vector<std::optional<fs::path>>> told() const {
        if (!watching_ || broken_) return std::nullopt;
        return told_;
    }

private:
    void watch() {
        std::array<pollfd, 2> watched{pollfd{inotify_.get(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
        alignas(inotify_event) std::array<char, 16384> buffer{};
        bool finishing = false;
        while (!broken_) {
            if (!finishing) {
                if (::poll(watched.data(), watched.size(), -1) < 0) {
                    if (errno == EINTR) continue;
                    broken_ = true;
                    return;
                }
                finishing = watched[1].revents != 0;
            }
            const ssize_t count = ::read(inotify_.get(), buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) {
                if (finishing) return;
                continue;
            }
            if (count <= 0) {
                broken_ = true;
                return;
            }
            for (ssize_t offset = 0; offset < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) broken_ = true;
                if (!broken_ && event->len > 0) closed(event->name);
            }
        }
    }

    void closed(std::string_view name) {
        const auto number = fitted_image_number(name);
        if (!number) return;
        const fs::path image = folder_ / name;
        if ((told_any_ && *number <= last_number_) || !is_non_empty_file(image)) {
            broken_ = true;
            return;
        }
        told_any_ = true;
        last_number_ = *number;
        std::vector<std::size_t> indices;
        for (; next_position_ < std::min(*number, order_.size()); ++next_position_) {
            indices.push_back(order_[next_position_]);
            told_[order_[next_position_]] = image;
        }
        if (!indices.empty()) written_(image, indices);
    }

    fs::path folder_;
    const std::vector<std::size_t>& order_;
    const FittedFrameWritten& written_;
    platform::UniqueFd inotify_;
    platform::UniqueFd wake_;
    platform::OwnedThreads thread_;
    bool watching_ = false;
    bool finished_ = false;
    // Written by the watching thread only, read once it has been joined.
    bool broken_ = false;
    bool told_any_ = false;
    std::size_t last_number_ = 0;
    std::size_t next_position_ = 0;
    std::vector<std::optional<fs::path>> told_;
};

}  // namespace

// One select filter keeps each frame that is the first at or after some time
// (the frame before it lies before that time), so ffmpeg scales and encodes
// only the frames asked for, as many as there are distinct answers. Each kept
// frame's timestamp becomes the number of times at or before it, and the
// image writer names the file after that number: with the times sorted, the
// frame named n answers the sorted times from the previous file's number up
// to n. A seek compares a frame's timestamp with the time rounded to the
// nearest tick of the stream's time base, so the filters compare ticks too:
// a frame half a tick before the time is the seek's answer.
std::optional<FittedFrames> extract_fitted_frames_in_one_pass(const MediaTools& tools, const fs::path& video,
                                                              const fs::path& folder, const std::vector<double>& times,
                                                              std::uint32_t fit_width, std::uint32_t fit_height,
                                                              const FittedFrameWritten& written) {
    auto program = tools.resolve("ffmpeg");
    if (!program) return std::nullopt;
    std::vector<std::size_t> order(times.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t left, std::size_t right) { return times[left] < times[right]; });

    std::string selection = "isnan(prev_pts)";
    std::string count = "0";
    for (std::size_t index : order) {
        const std::string tick = fmt::format("round({:.6f}/TB)", std::max(times[index], 0.0));
        selection += fmt::format("+gte(pts,{0})*lt(prev_pts,{0})", tick);
        count += fmt::format("+lte({},PTS)", tick);
    }
    const std::string fit = fmt::format("min({}/iw,{}/ih)", fit_width, fit_height);
    const std::string graph = fmt::format(
        "[0:V:0]select='{}',setpts='({})/TB',"
        "scale=w='max(1,min({},round(iw*{})))':h='max(1,min({},round(ih*{})))':flags=lanczos[fitted]",
        selection, count, fit_width, fit, fit_height, fit);

    platform::ChildSpec spec;
    spec.program = *program;
    spec.arguments = quiet_ffmpeg_arguments();
    spec.arguments.insert(spec.arguments.end(),
                          {"-i", tool_path_argument(video), "-filter_complex", graph, "-map", "[fitted]", "-an",
                           "-fps_mode", "passthrough", "-enc_time_base", "1:1",
                           // Read back once and deleted: stored without
                           // compression, their pixels are the same for less work.
                           "-compression_level", "0", "-f", "image2", "-frame_pts", "1",
                           image_pattern(folder, kFittedPrefix)});
    spec.standard_error = platform::ChildOutput::capture();
    FittedImageWatch watch(folder, order, written);
    auto run = platform::run_child(spec);
    watch.finish();
    if (!run || !run->status.success()) return std::nullopt;

    // Sorted time `position` is answered by the lowest-numbered file above
    // it: walking down, the last file seen is that one.
    FittedFrames fitted;
    fitted.images.resize(times.size());
    std::optional<fs::path> answer;
    for (std::size_t position = order.size(); position-- > 0;) {
        const fs::path image = folder / fmt::format("{}{}{}", kFittedPrefix, position + 1, kFittedExtension);
        if (is_non_empty_file(image)) answer = image;
        fitted.images[order[position]] = answer;
    }
    fitted.told_as_written = watch.told() == fitted.images;
    return fitted;
}

Result<std::string> extract_asset_library_video_poster_blocking(const MediaTools& tools, std::string_view video_path) {
    const std::string video = trimmed_path_text(video_path);
    if (!platform::is_regular_file_at(video)) return Error{"视频文件不存在。"};
    const auto parent = parent_of(video);
    if (!parent) return Error{"无法解析视频所在目录。"};
    const fs::path poster = fs::path(*parent) / (video_stem(video) + ".poster.jpg");
    if (platform::is_regular_file_at(poster)) return path_text(poster);
    if (!extract_frame(tools, video, poster, {}, {"-ss", seconds_text(0.5)}))
        return fail("ffmpeg 在 t={}s 抽帧失败（{}）。", seconds_text(0.5), video);
    if (!platform::is_regular_file_at(poster)) return Error{"生成视频封面失败。"};
    return path_text(poster);
}

Result<std::string> extract_asset_library_video_poster_blocking(std::string_view video_path) {
    return extract_asset_library_video_poster_blocking(MediaTools::system(), video_path);
}
}  // namespace vantro::core::media
