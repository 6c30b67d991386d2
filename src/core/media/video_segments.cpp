/*
 * Cuts one video into consecutive pieces of at most fifteen seconds, running ffmpeg anew for each
 * attempt at a piece. The source's duration is probed first and decides whether the video is taken
 * at all; the bounds, the names and the range checks follow from it. Each piece then goes through
 * the same steps in order: build a name, claim it in the output folder, encode beside it, move the
 * result over the claim and measure it. Pieces are made one after another, and the first one that
 * fails ends the split with an error naming it.
 */
#include "core/media/video_segments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/media/file_naming.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using infra::json::field;

// Compared with `<=` in the split, so a video just at fifteen seconds, which needs no cutting, is
// refused.
constexpr double kSegmentMinSeconds = 15.001;
// Compared with `>`, so the extra millisecond lets through a three-minute video whose probed
// duration runs slightly over 180.
constexpr double kSegmentMaxSeconds = 180.001;
constexpr double kSegmentLength = 15.0;
constexpr double kSegmentLengthTolerance = 0.05;

// Follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as no folder.
bool is_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Fixed notation with microseconds, never an exponent: 15 becomes "15.000000".
std::string six_decimals(double seconds) { return fmt::format("{:.6f}", seconds); }

}  // namespace

const infra::json::RecordDescriptor<VideoSegmentItem>& VideoSegmentItem::descriptor() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The JSON names differ from the members' names, so renaming a member leaves the
    // JSON as it is.
    static const infra::json::RecordDescriptor<VideoSegmentItem> d{
        "VideoSegmentItem",
        {field("path", &VideoSegmentItem::path), field("index", &VideoSegmentItem::index),
         field("startSec", &VideoSegmentItem::start_sec), field("endSec", &VideoSegmentItem::end_sec)}};
    return d;
}

std::string segment_error(std::uint32_t index, std::uint32_t start_second, std::uint32_t end_second,
                          std::string_view text) {
    return fmt::format("第 {} 段（{}–{} 秒）: {}", index, start_second, end_second, text);
}

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search goes on behind the inserted value, so a value that contains its own placeholder
    // is not expanded again and the loop ends. The placeholder must not be empty, as an empty one
    // is found at every position.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::uint32_t whole_seconds(double seconds) {
    // Rounded down, so 40.7 gives 40. The clamp comes before the cast because converting a double
    // outside the integer's range is undefined.
    return static_cast<std::uint32_t>(std::clamp(std::floor(seconds), 0.0, 4294967295.0));
}

// Containers that hold H.264 video with AAC sound. A segment of a source in
// another container (WebM, Ogg, ...) is written as MP4 instead of failing.
bool holds_h264_and_aac(std::string_view extension) {
    // Lower case and without the dot; the extension is lowered before the comparison, so "MP4"
    // matches too.
    static constexpr std::array<std::string_view, 11> kContainers{"mp4", "m4v", "mov", "mkv", "ts",  "m2ts",
                                                                  "mts", "avi", "flv", "3gp", "3g2"};
    const std::string lower = platform::to_lower_ascii(extension);
    return std::find(kContainers.begin(), kContainers.end(), lower) != kContainers.end();
}

struct AttemptPlan {
    // Points at a string literal in `attempt_plans`, so it outlives the plan.
    std::string_view encoder;
    Audio audio;
};

// The encoders in their order; with sound first, then silent, per encoder.
std::vector<AttemptPlan> attempt_plans(bool has_audio) {
    std::vector<AttemptPlan> plans;
    // With sound this gives four plans: libx264 with sound, libx264 silent, h264_mf with sound,
    // h264_mf silent. A source whose sound cannot be encoded therefore ends as a silent libx264
    // piece before h264_mf is tried at all.
    for (std::string_view encoder : {"libx264", "h264_mf"}) {
        if (has_audio) plans.push_back({encoder, Audio::Keep});
        plans.push_back({encoder, Audio::Drop});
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
    // ffmpeg writes to the hidden sibling and chooses the container by that file's extension, so
    // the sibling's name has to end as the target's does.
    spec.arguments = segment_arguments(source, start, end, plan.encoder, plan.audio, temp);
    spec.standard_output = platform::ChildOutput::capture();
    spec.standard_error = platform::ChildOutput::capture();
    auto run = platform::run_child(spec);
    if (!run) return fail("无法启动 ffmpeg（{}）: {}", program.string(), run.message());
    if (!run->status.success()) {
        // The most telling text wins: what ffmpeg wrote as errors, then its ordinary output, then
        // the bare exit code.
        std::string detail = tool_output_text(run->standard_error);
        if (detail.empty()) detail = tool_output_text(run->standard_output);
        if (detail.empty()) {
            // A program that did not exit by itself, such as one ended by a signal, has no exit
            // code and is shown as -1.
            const int code = run->status.kind == platform::ExitStatus::Kind::Exited ? run->status.code : -1;
            detail = fmt::format("ffmpeg 退出码 {}", code);
        }
        return fail("视频分段编码失败（编码器 {}，输出 {}）: {}", plan.encoder, target.string(), detail);
    }
    // Until this step the target holds just the empty claim, so a failed attempt leaves the name
    // ready for the next plan.
    if (auto renamed = staged.replace(target); !renamed)
        return fail("视频分段编码失败（编码器 {}，输出 {}）: {}", plan.encoder, target.string(), renamed.message());
    return ok();
}

}  // namespace

std::string segment_file_name(std::string_view name_template, std::uint32_t index, std::uint32_t start_second,
                              std::uint32_t end_second, std::string_view stem, std::string_view extension) {
    // The order matters: the stem goes in after the numbers, so a source named "{index}" keeps
    // that text, while "{ext}" inside a stem is still replaced by the last step. With the default
    // template, 2, 15, 30, "clip" and "mp4" give "分段2_15至30秒_clip.mp4".
    std::string name(name_template);
    replace_all(name, "{index}", std::to_string(index));
    replace_all(name, "{start}", std::to_string(start_second));
    replace_all(name, "{end}", std::to_string(end_second));
    replace_all(name, "{stem}", stem);
    replace_all(name, "{ext}", extension);
    return name;
}

std::pair<std::string, std::string> segment_stem_and_extension(const fs::path& source) {
    std::string extension = "mp4";
    if (auto name = file_name_of(source.string())) {
        auto parts = split_file_name(*name);
        // The extension keeps its own case, so "a.MOV" gives "MOV". One that is absent, empty, not
        // UTF-8 or not in the container list leaves "mp4" standing, as for "a.webm".
        if (parts.extension && !parts.extension->empty() && platform::is_valid_utf8(*parts.extension) &&
            holds_h264_and_aac(*parts.extension))
            extension = *parts.extension;
    }
    return {video_stem(source), extension};
}

std::vector<std::pair<double, double>> segment_bounds(double duration) {
    std::vector<std::pair<double, double>> bounds;
    double start = 0;
    // A remainder of up to about a millisecond gets no piece of its own. 40 gives 0–15, 15–30 and
    // 30–40; 30.0005 gives two pieces and ends at 30. A duration of 0 gives none.
    while (start < duration - 0.001) {
        const double end = std::min(start + kSegmentLength, duration);
        if (end - start <= 0.000001) break;
        bounds.emplace_back(start, end);
        start = end;
    }
    return bounds;
}

// The pictures come from the source opened at the piece's start, so a piece
// decodes from the key frame before its start rather than from the top of
// the file; the trim then counts from that start. The sound comes from a
// second opening read from the top and trimmed at the piece's bounds: audio
// decoding is cheap, and a decoder that started at the seek point would give
// the piece's first milliseconds other samples than one that has run up to
// them.
std::vector<std::string> segment_arguments(const fs::path& source, double start, double end, std::string_view encoder,
                                           Audio audio, const fs::path& output) {
    // Both times count from the top of the source. The seek and the sound's trim use them so; the
    // pictures' trim does not, because its input already begins at `start`.
    const std::string s = six_decimals(start);
    const std::string e = six_decimals(end);
    const std::string source_argument = tool_path_argument(source);
    // Standing before its "-i", "-ss" seeks in the input. "-nostdin" keeps ffmpeg from waiting for
    // keys, and "-y" lets it write over a file that exists.
    std::vector<std::string> arguments{"-hide_banner", "-loglevel", "warning", "-nostdin", "-y", "-ss", s};
    // Before an "-i" these switches apply to that input alone: the first opening gives no sound,
    // the second no pictures. Moved behind the inputs they would silence or blind the output.
    if (audio == Audio::Keep) arguments.emplace_back("-an");
    arguments.insert(arguments.end(), {"-i", source_argument});
    if (audio == Audio::Keep) arguments.insert(arguments.end(), {"-vn", "-i", source_argument});
    // For the piece 15–30 this trims from 0 to 15. The scale rounds odd sides down, 1081 to 1080,
    // since yuv420p with H.264 needs even ones.
    arguments.insert(arguments.end(), {"-vf", fmt::format("trim=start={}:end={},setpts=PTS-STARTPTS,"
                                                          "scale=trunc(iw/2)*2:trunc(ih/2)*2",
                                                          six_decimals(0), six_decimals(end - start))});
    if (encoder == "libx264") {
        for (const char* argument : {"-c:v", "libx264", "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p"})
            arguments.emplace_back(argument);
    } else {
        arguments.insert(arguments.end(), {"-c:v", std::string(encoder), "-pix_fmt", "yuv420p", "-rate_control",
                                           "quality", "-quality", "70"});
    }
    if (audio == Audio::Keep) {
        // For the piece 15–30 the sound is trimmed from 15 to 30 and its clock then reset to 0, so
        // that it starts together with the pictures.
        arguments.insert(arguments.end(), {"-af", fmt::format("atrim=start={}:end={},asetpts=PTS-STARTPTS", s, e),
                                           "-c:a", "aac", "-b:a", "192k"});
    } else {
        arguments.emplace_back("-an");
    }
    // "+faststart" puts an MP4's index at the front, so playing can begin before the whole file is
    // read; the queue size lets more packets wait while the other stream gets going.
    for (const char* argument : {"-movflags", "+faststart", "-max_muxing_queue_size", "1024"})
        arguments.emplace_back(argument);
    arguments.push_back(tool_path_argument(output));
    return arguments;
}

Result<std::vector<VideoSegmentItem>> split_video_into_15s_segments_blocking(
    const MediaTools& tools, std::string_view source_path, std::string_view output_dir,
    std::optional<std::string_view> segment_name_template) {
    TRY(tools.ensure());
    const std::string source = trimmed_path_text(source_path);
    const std::string folder = trimmed_path_text(output_dir);
    if (source.empty() || folder.empty()) return Error{"视频路径或输出目录不能为空。"};
    if (!platform::is_regular_file_at(source)) return Error{"源视频不存在或不可读取。"};
    if (!is_folder(folder)) return Error{"商品目录不存在或不可写入。"};
    const double duration = TRY(probe_duration_seconds(tools, source));
    // 15.001 is refused; 15.002 passes and gives a second piece of two milliseconds. 180 gives
    // twelve pieces.
    if (duration <= kSegmentMinSeconds || duration > kSegmentMaxSeconds) return Error{"仅支持15秒至3分钟的视频"};

    const auto [stem, extension] = segment_stem_and_extension(source);
    const bool has_audio = TRY(probe_has_audio(tools, source));
    std::string name_template = segment_name_template ? trimmed_path_text(*segment_name_template) : std::string();
    // A template that is absent or holds nothing but white space falls back to the default.
    if (name_template.empty()) name_template = kDefaultSegmentNameTemplate;

    std::vector<VideoSegmentItem> items;
    std::uint32_t index = 1;
    for (const auto& [start, end] : segment_bounds(duration)) {
        const double length = end - start;
        const std::uint32_t start_second = whole_seconds(start);
        const std::uint32_t end_second = whole_seconds(end);
        const std::string name = segment_file_name(name_template, index, start_second, end_second, stem, extension);
        // The template comes from the caller and may contain separators, so the finished name is
        // checked, not the template.
        const auto desired = contained_child(folder, name);
        if (!desired)
            return Error{segment_error(index, start_second, end_second,
                                       fmt::format("分段文件名无效（须为输出目录内的文件名）：{}", name))};
        // The claim may differ from the desired name, so from here on `target` alone is used, also
        // in the returned item.
        auto claimed = claim_free_name(*desired, split_file_name(name).stem);
        if (!claimed) return Error{segment_error(index, start_second, end_second, claimed.message())};
        const fs::path target = *claimed;

        // Starts as a failure; the first plan that works ends the loop, and otherwise the last
        // plan's error is the one reported.
        Status encoded = Error{};
        for (const auto& plan : attempt_plans(has_audio)) {
            encoded = encode_attempt(tools, source, start, end, plan, target);
            if (encoded) break;
        }
        if (!encoded) {
            platform::remove_regular_file(target);  // the empty claim
            return Error{segment_error(index, start_second, end_second, encoded.message())};
        }
        if (!platform::is_regular_file_at(target)) return fail("分段输出文件未生成（第 {} 段）。", index);
        const double measured = TRY(probe_duration_seconds(tools, target));
        // Measured against this piece's own length, so the last 10 second piece of a 40 second
        // video may reach 10.05. A shorter piece is accepted.
        if (measured > length + kSegmentLengthTolerance)
            return fail("第 {} 段时长约 {:.2f} 秒，超过允许的 {:.0f} 秒上限。", index, measured, length);
        // The seconds are the whole ones used in the name, not the exact bounds: a last piece
        // 30–40.7 is reported as 30 to 40.
        items.push_back({path_text(target), index, start_second, end_second});
        ++index;
    }
    return items;
}

Result<std::vector<VideoSegmentItem>> split_video_into_15s_segments_blocking(
    std::string_view source_path, std::string_view output_dir, std::optional<std::string_view> segment_name_template) {
    return split_video_into_15s_segments_blocking(MediaTools::system(), source_path, output_dir,
                                                  segment_name_template);
}

}  // namespace vantro::core::media
