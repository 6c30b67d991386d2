/*
 * Checks how a video is cut into 15-second pieces, first through the pure rules for bounds, names,
 * ffmpeg arguments and error text, then by running ffmpeg on generated videos. The tests that cut
 * follow one path: make a source in the fixture's folder, call
 * split_video_into_15s_segments_blocking, then look at the returned pieces, the output folder and
 * the media. For encoder failures the fixture's tools give way to a Python wrapper whose log shows
 * which encoder ran and whether sound was asked for. The seeking test cuts the same source a
 * second way and compares decoded frames, not file bytes.
 */
#include "core/media/video_segments.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/media_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using testing::make_video;
using testing::must;
using testing::names_in;
using testing::TempFolder;
using testing::VideoSpec;


// Probes with tools it makes itself, because a free function cannot reach the fixture's tools_.
double measured_duration(const fs::path& video) { return must(probe_duration_seconds(testing::debian_media_tools(), video)); }

TEST(VideoSegmentsRulesTest, BoundsNamesAndContainers) {
    const auto count = [](double duration) { return segment_bounds(duration).size(); };
    // 16 s gives 0–15 and 15–16: the last piece ends at the video's end, not at the next multiple
    // of 15.
    EXPECT_EQ(count(16), 2u);
    EXPECT_EQ(segment_bounds(16).back(), std::make_pair(15.0, 16.0));
    // An exact multiple gives no empty extra piece, while 0.5 s past 30 is enough for a third.
    EXPECT_EQ(count(30.0), 2u);
    EXPECT_EQ(count(30.5), 3u);
    EXPECT_EQ(count(180.0), 12u);
    EXPECT_EQ(count(180.001), 12u) << "a remainder of 0.001 s is not written";
    // Together with the line above this brackets the cutoff for a remainder: 0.001 s is dropped,
    // 0.002 s past 15 becomes a piece.
    EXPECT_EQ(count(15.002), 2u);

    EXPECT_EQ(segment_file_name(kDefaultSegmentNameTemplate, 3, 30, 40, "clip", "mov"), "分段3_30至40秒_clip.mov");
    // The stem goes in first and leaves "{ext}-1", then the extension replaces the text the stem
    // brought along. Changing the order of the replacements would change this result.
    EXPECT_EQ(segment_file_name("{stem}-{index}", 1, 0, 15, "{ext}", "mp4"), "mp4-1") << "inserted values meet the later placeholders";
    // Each occurrence of a placeholder is replaced, not just the first.
    EXPECT_EQ(segment_file_name("a{ext}{ext}", 1, 0, 15, "s", "mp4"), "amp4mp4");

    struct Case {
        std::string source, stem, extension;
    };
    // mov, mkv and MP4 keep their extension as spelled, while webm, ogv and a missing extension
    // turn into mp4. A leading dot alone starts no extension, so ".hidden" is all stem, and in
    // "a.b.mkv" only the last dot counts.
    const Case cases[] = {{"/v/clip.mov", "clip", "mov"}, {"/v/clip.MP4", "clip", "MP4"}, {"/v/clip.webm", "clip", "mp4"},
                          {"/v/clip.ogv", "clip", "mp4"}, {"/v/clip", "clip", "mp4"},     {"/v/.hidden", ".hidden", "mp4"},
                          {"/v/a.b.mkv", "a.b", "mkv"}};
    for (const auto& c : cases)
        EXPECT_EQ(segment_stem_and_extension(c.source), std::make_pair(c.stem, c.extension)) << c.source;

    // The whole list is compared in order, because ffmpeg applies an option to the input or output
    // that follows it.
    struct ArgumentsCase {
        Audio audio;
        std::vector<std::string> expected;
    };
    // The piece runs from 15 to 30.5. The picture input is seeked to 15, which makes that point
    // time 0, so its trim runs from 0 to 30.5 - 15 = 15.5. With sound the file is opened a second
    // time without a seek, so atrim keeps the source's own times, 15 to 30.5. The scale filter
    // rounds odd sizes down to even ones, which yuv420p needs.
    const ArgumentsCase argument_cases[] = {
        {Audio::Keep,
         {"-hide_banner", "-loglevel", "warning", "-nostdin", "-y", "-ss", "15.000000", "-an", "-i", "/v/a.mp4", "-vn", "-i",
          "/v/a.mp4", "-vf", "trim=start=0.000000:end=15.500000,setpts=PTS-STARTPTS,scale=trunc(iw/2)*2:trunc(ih/2)*2",
          "-c:v", "libx264", "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p", "-af",
          "atrim=start=15.000000:end=30.500000,asetpts=PTS-STARTPTS", "-c:a", "aac", "-b:a", "192k", "-movflags",
          "+faststart", "-max_muxing_queue_size", "1024", "/o/p.mp4"}},
        {Audio::Drop,
         {"-hide_banner", "-loglevel", "warning", "-nostdin", "-y", "-ss", "15.000000", "-i", "/v/a.mp4", "-vf",
          "trim=start=0.000000:end=15.500000,setpts=PTS-STARTPTS,scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264",
          "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p", "-an", "-movflags", "+faststart",
          "-max_muxing_queue_size", "1024", "/o/p.mp4"}},
    };
    for (const auto& c : argument_cases)
        EXPECT_EQ(segment_arguments("/v/a.mp4", 15, 30.5, "libx264", c.audio, "/o/p.mp4"), c.expected);
    EXPECT_EQ(segment_error(2, 15, 16, "x"), "第 2 段（15–16 秒）: x");
}

// Adds nothing to the shared base, which supplies tools_ and folder_; the separate name groups
// these tests.
class VideoSegmentsTest : public testing::VideoTest {};


// ffmpeg as seen through a wrapper: it records each run's encoder and can
// refuse libx264, standing in for h264_mf with libx264 where it runs.
fs::path write_ffmpeg_wrapper(const fs::path& folder, bool refuse_everything) {
    // The script writes runs.log beside itself, so logged_runs must be given this same folder.
    const auto wrapper = folder / "ffmpeg";
    // The run is logged before any refusal, so failed attempts count too. When everything is
    // refused, the script first writes a few bytes to its last argument, the output, so there is a
    // partial file to clean up. Otherwise the eight arguments from -c:v on are replaced by libx264
    // settings; that slice must follow if the number of encoder options changes. execv then hands
    // ffmpeg's own exit status and error text to the caller.
    std::ofstream(wrapper) << "#!/usr/bin/python3\n"
                              "import os, sys\n"
                              "args = sys.argv[1:]\n"
                              "encoder = args[args.index('-c:v') + 1] if '-c:v' in args else ''\n"
                              "with open(os.path.join(os.path.dirname(sys.argv[0]), 'runs.log'), 'a') as log:\n"
                              "    log.write(encoder + (' audio' if '-af' in args else ' silent') + '\\n')\n"
                           << (refuse_everything ? "open(args[-1], 'wb').write(b'partial')\n"
                                                   "sys.stderr.write('Unknown encoder ' + encoder)\nsys.exit(1)\n"
                                                 : "")
                           << "if encoder == 'libx264':\n"
                              "    sys.stderr.write(\"Unknown encoder 'libx264'\")\n    sys.exit(1)\n"
                              "at = args.index('-c:v')\n"
                              "args[at:at + 8] = ['-c:v', 'libx264', '-pix_fmt', 'yuv420p']\n"
                              "os.execv('/usr/bin/ffmpeg', ['ffmpeg'] + args)\n";
    // Without the execute permission the script could not be started as a program.
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

// Returns one entry per run, in the order they ran; if no run was logged the list is empty.
std::vector<std::string> logged_runs(const fs::path& folder) {
    std::ifstream in(folder / "runs.log");
    std::vector<std::string> runs;
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
}

TEST_F(VideoSegmentsTest, SegmentsOfAVideoWithSound) {
    const auto video = folder_ / "clip.mov";
    make_video(video, {160, 120, 16.0, true});
    const auto out = folder_ / "product";
    fs::create_directory(out);
    // Takes exactly the name the first piece would get, so that piece must become "clip2" while
    // the second keeps plain "clip".
    std::ofstream(out / "分段1_0至15秒_clip.mov") << "an earlier file stays";
    // The spaces around the folder must be trimmed, as the paths expected below have none. No
    // template means the default one.
    auto pieces = split_video_into_15s_segments_blocking(tools_, video.string(), " " + out.string() + " ", std::nullopt);
    ASSERT_TRUE(pieces) << pieces.message();
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0].path, (out / "分段1_0至15秒_clip2.mov").string());
    EXPECT_EQ((*pieces)[1].path, (out / "分段2_15至16秒_clip.mov").string());
    EXPECT_EQ(((*pieces)[1].index), 2u);
    EXPECT_EQ(((*pieces)[1].start_sec), 15u);
    EXPECT_EQ(((*pieces)[1].end_sec), 16u);
    // Encoded streams end on whole frames, so the length is compared with a margin.
    EXPECT_NEAR(measured_duration((*pieces)[0].path), 15.0, 0.1);
    EXPECT_NEAR(measured_duration((*pieces)[1].path), 1.0, 0.1);
    EXPECT_TRUE(must(probe_has_audio(tools_, (*pieces)[1].path)));
    EXPECT_EQ(names_in(out).size(), 3u) << "no hidden attempt files are left";
    // Pins the key names, their order and that the seconds are written as whole numbers.
    EXPECT_EQ(infra::json::write_text((*pieces)[1]),
              "{\"path\":\"" + (out / "分段2_15至16秒_clip.mov").string() + "\",\"index\":2,\"startSec\":15,\"endSec\":16}");
}

// What each video decodes to, frame by frame: ffmpeg's digest of every video
// and audio frame with its time stamps. One ffmpeg run reads them all, each
// into a digest of its own.
std::vector<std::string> decoded_frames(const std::vector<fs::path>& videos, const fs::path& folder) {
    platform::ChildSpec spec;
    spec.program = "/usr/bin/ffmpeg";
    spec.arguments = {"-v", "error", "-nostdin", "-y"};
    // All inputs are listed before any output, so the position in `videos` is also ffmpeg's input
    // number for -map.
    for (const auto& video : videos) spec.arguments.insert(spec.arguments.end(), {"-i", video.string()});
    std::vector<fs::path> digests;
    for (std::size_t input = 0; input < videos.size(); ++input) {
        // The input number keeps equal file names apart within one call. Later calls can meet the
        // same name again, such as frames-2-p1.mp4.md5 for each two-piece source, and -y lets
        // ffmpeg overwrite it.
        digests.push_back(folder / fmt::format("frames-{}-{}.md5", input, videos[input].filename().string()));
        spec.arguments.insert(spec.arguments.end(), {"-map", std::to_string(input), "-f", "framemd5", digests.back().string()});
    }
    spec.standard_error = platform::ChildOutput::capture();
    auto run = platform::run_child(spec);
    // The first half covers a program that could not be run, the second one that ended with an
    // error; only the latter has ffmpeg's text.
    if (!run || !run->status.success())
        throw std::runtime_error("framemd5 failed: " + (run ? run->standard_error : run.message()));
    std::vector<std::string> decoded;
    for (const auto& digest : digests) {
        std::string frames;
        std::ifstream lines(digest);
        // Header lines start with '#' and describe the streams and the writing software, not the
        // frames, so they are left out of the comparison.
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with('#')) frames += line + "\n";
        decoded.push_back(std::move(frames));
    }
    return decoded;
}

// The pieces as they were cut before pieces seeked: the whole source decoded
// from its start and trimmed at each piece's bounds, one output per piece of
// one ffmpeg run (each output as a run of its own would make it).
void cut_from_the_start(const fs::path& source, const std::vector<std::pair<double, double>>& bounds, bool audio,
                        const std::vector<fs::path>& outputs) {
    // There is no -ss here, so the filters see the source's own time stamps and take the bounds as
    // they are.
    std::vector<std::string> arguments{"-i", source.string()};
    for (std::size_t piece = 0; piece < bounds.size(); ++piece) {
        const std::string s = fmt::format("{:.6f}", bounds[piece].first);
        const std::string e = fmt::format("{:.6f}", bounds[piece].second);
        // These encoder settings must stay equal to those of segment_arguments: encoding is lossy,
        // so another preset or quality would change the decoded frames and fail the comparison for
        // the wrong reason.
        arguments.insert(arguments.end(),
                         {"-vf", "trim=start=" + s + ":end=" + e + ",setpts=PTS-STARTPTS,scale=trunc(iw/2)*2:trunc(ih/2)*2",
                          "-c:v", "libx264", "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p"});
        if (audio)
            arguments.insert(arguments.end(), {"-af", "atrim=start=" + s + ":end=" + e + ",asetpts=PTS-STARTPTS", "-c:a",
                                               "aac", "-b:a", "192k"});
        else
            arguments.push_back("-an");
        // The output path closes its group of options, so the next piece starts afresh. `outputs`
        // needs at least as many entries as `bounds`.
        arguments.insert(arguments.end(), {"-movflags", "+faststart", "-max_muxing_queue_size", "1024", outputs[piece].string()});
    }
    testing::run_ffmpeg(arguments);
}

// Seeking must not change a single decoded frame. The sources put a key frame
// right on a piece's start (the 31 s video has one every 10 s, so at 30 s)
// and use sound whose decoder needs what came before (Opus in WebM): the
// cases where a decoder started at the seek point gives other samples.
TEST_F(VideoSegmentsTest, SeekingPiecesDecodeToTheSameFramesAsCuttingFromTheStart) {
    struct Case {
        std::string name;
        VideoSpec spec;
        bool rotated = false;
    };
    const Case cases[] = {
        {"sound.mp4", {160, 120, 31.0, true}},
        {"opus.webm", {160, 120, 16.0, true}},
        {"silent.mp4", {160, 120, 16.0, false}},
        {"turned.mp4", {160, 120, 16.0, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path source = folder_ / c.name;
        make_video(source, c.spec);
        // The turned copy replaces the source for both ways of cutting, so they start from the
        // same rotated input.
        if (c.rotated) {
            const fs::path turned = folder_ / ("turned-" + c.name);
            testing::make_rotated_copy(source, turned);
            source = turned;
        }
        const fs::path out = folder_ / (c.name + "-pieces");
        fs::create_directory(out);
        // The fixed .mp4 in the template gives the WebM source MP4 pieces too, the same container
        // as the reference cuts.
        auto pieces = split_video_into_15s_segments_blocking(tools_, source.string(), out.string(), "p{index}.mp4");
        ASSERT_TRUE(pieces) << pieces.message();
        // Bounds come from the probed length, not from the spec, because the generated file may be
        // slightly longer or shorter than asked.
        const auto bounds = segment_bounds(must(probe_duration_seconds(tools_, source)));
        ASSERT_EQ(pieces->size(), bounds.size());
        std::vector<fs::path> landed;
        for (std::size_t piece = 0; piece < bounds.size(); ++piece)
            landed.push_back(folder_ / (c.name + "-landed" + std::to_string(piece) + ".mp4"));
        cut_from_the_start(source, bounds, c.spec.audio, landed);
        // References come first, then the pieces, so a piece's counterpart lies bounds.size()
        // entries earlier. With three pieces, frames[4] is compared with frames[1].
        std::vector<fs::path> compared = landed;
        for (const auto& made : *pieces) compared.emplace_back(made.path);
        const auto frames = decoded_frames(compared, folder_.path());
        for (std::size_t piece = 0; piece < bounds.size(); ++piece) {
            const std::string& expected = frames[piece];
            // Two empty digests would be equal, so an empty reference has to fail by itself.
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(frames[bounds.size() + piece], expected) << "piece " << piece + 1;
        }
    }
}

TEST_F(VideoSegmentsTest, AWebmSourceGetsMp4Segments) {
    const auto video = folder_ / "clip.webm";
    make_video(video, {160, 120, 16.0, true});
    // A template of blanks counts as none, which the default name below shows.
    auto pieces = split_video_into_15s_segments_blocking(tools_, video.string(), folder_.path().string(), "  ");
    ASSERT_TRUE(pieces) << pieces.message();
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ(fs::path((*pieces)[0].path).filename(), "分段1_0至15秒_clip.mp4");
    EXPECT_TRUE(must(probe_has_audio(tools_, (*pieces)[0].path)));
}

TEST_F(VideoSegmentsTest, WithoutLibx264TheSecondEncoderMakesThePiece) {
    const auto video = folder_ / "silent.mp4";
    make_video(video, {160, 120, 15.5, false});
    const auto bin = folder_ / "bin";
    fs::create_directory(bin);
    const auto wrapper = write_ffmpeg_wrapper(bin, false);
    // The lookup gives the wrapper for ffmpeg and the real ffprobe for anything else. It holds
    // `wrapper` by reference, so `tools` must not outlive it.
    MediaTools tools{[&](std::string_view program) -> Result<fs::path> {
                         return program == "ffmpeg" ? wrapper : fs::path("/usr/bin/ffprobe");
                     },
                     [] { return ok(); }};
    fs::create_directory(folder_ / "out");
    auto pieces = split_video_into_15s_segments_blocking(tools, video.string(), (folder_ / "out").string(), "p{index}.{ext}");
    ASSERT_TRUE(pieces) << pieces.message();
    EXPECT_EQ(names_in(folder_ / "out"), (std::vector<std::string>{"p1.mp4", "p2.mp4"}));
    // 15.5 s makes two pieces, and each tries libx264 again: the refusal met by the first piece is
    // not remembered for the second.
    EXPECT_EQ(logged_runs(bin), (std::vector<std::string>{"libx264 silent", "h264_mf silent", "libx264 silent",
                                                          "h264_mf silent"}));
}

TEST_F(VideoSegmentsTest, EveryAttemptFailingLeavesNothingAndReportsTheLast) {
    const auto video = folder_ / "clip.mp4";
    make_video(video, {160, 120, 15.5, true});
    const auto bin = folder_ / "bin";
    fs::create_directory(bin);
    const auto wrapper = write_ffmpeg_wrapper(bin, true);
    MediaTools tools{[&](std::string_view program) -> Result<fs::path> {
                         return program == "ffmpeg" ? wrapper : fs::path("/usr/bin/ffprobe");
                     },
                     [] { return ok(); }};
    const auto out = folder_ / "out";
    fs::create_directory(out);
    auto pieces = split_video_into_15s_segments_blocking(tools, video.string(), out.string(), std::nullopt);
    const std::string target = (out / "分段1_0至15秒_clip.mp4").string();
    // The message names the piece's final path and the last encoder tried.
    EXPECT_EQ(pieces.message(), "第 1 段（0–15 秒）: 视频分段编码失败（编码器 h264_mf，输出 " + target + "）: Unknown encoder h264_mf");
    // Each encoder is tried with sound and then without before the next one gets its turn. Four
    // runs, not eight, show that the second piece was never started.
    EXPECT_EQ(logged_runs(bin), (std::vector<std::string>{"libx264 audio", "libx264 silent", "h264_mf audio", "h264_mf silent"}));
    EXPECT_TRUE(names_in(out).empty()) << "no partial file under any name";
}

TEST_F(VideoSegmentsTest, SegmentRefusals) {
    const auto video = folder_ / "fifteen.mp4";
    // Exactly 15 s is still refused, so the lower limit itself is outside the accepted range.
    make_video(video, {160, 120, 15.0, false});
    fs::create_directory(folder_ / "out");
    const std::string out = (folder_ / "out").string();
    EXPECT_EQ(split_video_into_15s_segments_blocking(tools_, video.string(), out, std::nullopt).message(), "仅支持15秒至3分钟的视频");
    EXPECT_EQ(split_video_into_15s_segments_blocking(tools_, "", out, std::nullopt).message(), "视频路径或输出目录不能为空。");
    EXPECT_EQ(split_video_into_15s_segments_blocking(tools_, video.string(), (folder_ / "nope").string(), std::nullopt).message(),
              "商品目录不存在或不可写入。");
    EXPECT_EQ(split_video_into_15s_segments_blocking(tools_, (folder_ / "x.mp4").string(), out, std::nullopt).message(),
              "源视频不存在或不可读取。");

    const auto longer = folder_ / "longer.mp4";
    // Half a second over the limit gets past the length check, so the checks on the file name are
    // reached.
    make_video(longer, {160, 120, 15.5, false});
    auto escaping = split_video_into_15s_segments_blocking(tools_, longer.string(), out, "../{stem}{index}.mp4");
    // The name is judged after its placeholders are filled in, as the message shows.
    EXPECT_EQ(escaping.message(), "第 1 段（0–15 秒）: 分段文件名无效（须为输出目录内的文件名）：../longer1.mp4");
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_FALSE(fs::exists(folder_ / "longer1.mp4"));

    // ffmpeg picks the container from the output's extension, so "longer_1" makes the encoders
    // fail one after the other instead of being refused as a name.
    auto no_extension = split_video_into_15s_segments_blocking(tools_, longer.string(), out, "{stem}_{index}");
    EXPECT_TRUE(no_extension.message().starts_with("第 1 段（0–15 秒）: 视频分段编码失败（编码器 h264_mf")) << no_extension.message();
    EXPECT_TRUE(names_in(out).empty());
}

}  // namespace
}  // namespace vantro::core::media
