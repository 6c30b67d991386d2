// Video facts through ffprobe and single frames through ffmpeg, run as child
// processes (never decoded here): sound, duration and displayed size, one-
// frame grabs and the library's video posters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vantro::core::media {

// How the programs are found and made usable; the system's by default.
struct MediaTools {
    std::function<Result<std::filesystem::path>(std::string_view)> resolve;
    std::function<Status()> ensure;

    static MediaTools system();
};

Result<bool> probe_has_audio(const MediaTools& tools, const std::filesystem::path& video);
// Finite and above 0.
Result<double> probe_duration_seconds(const MediaTools& tools, const std::filesystem::path& video);

struct VideoSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const VideoSize&) const = default;
};
// The size of the first video stream as it is displayed: a stream rotated by
// a quarter turn reports its sides swapped.
Result<VideoSize> probe_video_size(const MediaTools& tools, const std::filesystem::path& video);

// The duration and the displayed size from one ffprobe run, each with the
// value or the error text its own probe above gives; the error is the
// duration's when the run fails.
struct DurationAndSize {
    Result<double> duration;
    Result<VideoSize> size;
};
Result<DurationAndSize> probe_duration_and_size(const MediaTools& tools, const std::filesystem::path& video);

// Parses ffprobe's "WxH" line; the errors are the page's texts.
Result<VideoSize> parse_video_size(std::string_view output);
// The rotation in degrees from ffprobe's side-data and tag lines; 0 when none.
double parse_rotation(std::string_view output);

// Writes one frame of the video to `output` (format by extension): true when
// a non-empty file was written. The image goes to a hidden sibling first, so
// a failed grab leaves no file and a reader never sees half of one.
bool extract_frame(const MediaTools& tools, const std::filesystem::path& video, const std::filesystem::path& output,
                   const std::vector<std::string>& seek_arguments, const std::vector<std::string>& extra_arguments);

// For each time (to the microsecond, as ffmpeg reads a seek), the frame that
// `extract_frame` gives with the exact seek ("-ss" and the time after the
// input): the first frame at or after the time.
// All come from one decoding of the video, and each chosen frame is scaled in
// the same run to fit within `fit_width` x `fit_height` (its aspect kept, the
// sides rounded as the strip's cells round them) and written once as a PNG
// into `folder`, however many times pick it. The image of each time, in the
// order given; none for a time that no frame reaches. Nothing at all when
// ffmpeg could not run or failed, so that no answer of a broken run is taken.
// The pass tells as it goes: each image as soon as ffmpeg has closed
// it, with the indices of the times it answers (on a thread of the pass's
// own, one image at a time, in the order of the times). What was told is only
// a forecast: `told_as_written` says whether every image was told once, in
// order, and answers exactly the times the images in the folder answer at
// the end.
struct FittedFrames {
    std::vector<std::optional<std::filesystem::path>> images;
    bool told_as_written = false;
};
using FittedFrameWritten =
    std::function<void(const std::filesystem::path& image, const std::vector<std::size_t>& time_indices)>;
std::optional<FittedFrames> extract_fitted_frames_in_one_pass(const MediaTools& tools, const std::filesystem::path& video,
                                                              const std::filesystem::path& folder,
                                                              const std::vector<double>& times, std::uint32_t fit_width,
                                                              std::uint32_t fit_height, const FittedFrameWritten& written);

// "<folder>/<stem>.poster.jpg", reused when it exists.
Result<std::string> extract_asset_library_video_poster_blocking(const MediaTools& tools, std::string_view video_path);
Result<std::string> extract_asset_library_video_poster_blocking(std::string_view video_path);

// Seconds with exactly three decimals ("0.500").
std::string seconds_text(double seconds);

// The path as the programs receive it: absolute, so that a relative name such
// as "concat:a|b" or "http:..." is never read as a protocol.
std::string tool_path_argument(const std::filesystem::path& path);

// What a program printed, as UTF-8 without surrounding white space.
std::string tool_output_text(const std::string& bytes);

// A path text from the page, without surrounding white space.
std::string trimmed_path_text(std::string_view text);

// The file stem by the naming rule: "video" when absent, empty or not UTF-8.
std::string video_stem(const std::filesystem::path& path);

}  // namespace vantro::core::media
