/*
 * Runs the video commands with the ffmpeg and ffprobe found under /usr/bin, on short clips
 * generated in a temporary folder. The rule tests come first and check parsing, layout, naming and
 * argument lists without running a program. The later tests pass a set of tool functions into each
 * command, and replace them to imitate a program that is missing, cannot start or refuses an
 * encoder. They then check the result or error text and which files remain. For the encoder
 * fallback, a wrapper script logs its runs, and the tests read the order of attempts from that
 * log.
 */
#include "api/media.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "infra/json/record.h"
#include "support/media_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::api::media {
namespace {

namespace fs = std::filesystem;
using testing::image_size;
using testing::make_rotated_copy;
using testing::make_video;
using testing::pixel_at;
using testing::names_in;
using testing::TempFolder;
using testing::VideoSpec;

// The first function turns a program name into its path, the second reports whether the tools are
// ready. Here the second one always succeeds; tests that need a failure put their own in its
// place.
MediaTools debian_tools() {
    return MediaTools{[](std::string_view program) -> Result<fs::path> { return fs::path("/usr/bin") / program; },
                      [] { return ok(); }};
}

// The value, or a test failure that shows the error text.
template <class T>
T must(Result<T> result) {
    if (!result) {
        // Records the failure and goes on with a default value, so T must be default
        // constructible.
        ADD_FAILURE() << result.message();
        return T{};
    }
    return std::move(result).value();
}

double measured_duration(const fs::path& video) { return must(probe_duration_seconds(debian_tools(), video)); }

TEST(MediaRulesTest, VideoSizeText) {
    struct Case {
        std::string output;
        std::optional<VideoSize> size;
        std::string error;
    };
    // The text is split at the first x: 10x10x10 leaves 10x10 as the height, which is no number.
    // 4294967296 is one more than 32 bits can hold. A plus sign, inner blanks and a trailing x are
    // accepted, while 0x0 parses but is refused as an unreadable size.
    const Case cases[] = {
        {"1920x1080\n", VideoSize{1920, 1080}, ""},
        {" +720 x 480 ", VideoSize{720, 480}, ""},
        {"0x0", std::nullopt, "无法读取视频分辨率，请确认文件有效。"},
        {"1920", std::nullopt, "无法解析视频分辨率: 1920"},
        {"", std::nullopt, "无法解析视频分辨率: "},
        {"-5x10", std::nullopt, "无法解析视频宽度: -5"},
        {"10x4294967296", std::nullopt, "无法解析视频高度: 4294967296"},
        {"10x10x10", std::nullopt, "无法解析视频高度: 10x10"},
        {"320x240x\n\n", VideoSize{320, 240}, ""},
    };
    for (const auto& c : cases) {
        auto size = parse_video_size(c.output);
        if (c.size) {
            ASSERT_TRUE(size) << c.output << ": " << size.message();
            EXPECT_EQ(*size, *c.size);
        } else {
            EXPECT_EQ(size.message(), c.error) << c.output;
        }
    }
    // The rotation may come with its key or as a bare number, and no output means no rotation.
    EXPECT_EQ(parse_rotation("rotation=-90\n"), -90);
    EXPECT_EQ(parse_rotation("\n90\n"), 90);
    EXPECT_EQ(parse_rotation(""), 0);
}

TEST(MediaRulesTest, FrameStripLayout) {
    // A frame is taken every half second from 0, and the end counts when it falls on a step: 2.0 s
    // gives five times, 3.2 s gives seven with the last at 3.0.
    EXPECT_EQ(frame_strip_times(2.0), (std::vector<double>{0, 0.5, 1, 1.5, 2}));
    EXPECT_EQ(frame_strip_times(3.2).size(), 7u);
    EXPECT_EQ(frame_strip_times(3.2).back(), 3.0);
    EXPECT_EQ(frame_strip_times(15.0).size(), 31u);
    EXPECT_EQ(frame_strip_times(1.999), (std::vector<double>{0, 0.5, 1, 1.5}));
    EXPECT_EQ(frame_strip_times(2.0000004).back(), 2.0) << "a time equal to an earlier one at three decimals is dropped";

    struct Case {
        std::uint32_t width, height, columns, cell_width, cell_height;
    };
    // The longer side becomes 480 and the other shrinks with it, rounded down: 1000x1300 gives
    // 1000 * 480 / 1300 = 369. It stays at least 1, as for 1x10000. Wider frames get fewer
    // columns, from 8 for an upright 1080x1920 through 6 for a square to 4 for 1920x1080.
    const Case cases[] = {{1920, 1080, 4, 480, 270}, {1080, 1920, 8, 270, 480}, {720, 720, 6, 480, 480},
                          {1280, 720, 4, 480, 270},  {1000, 1500, 7, 320, 480}, {1000, 1300, 6, 369, 480},
                          {1700, 1000, 5, 480, 282}, {1, 10000, 8, 1, 480}};
    for (const auto& c : cases) {
        EXPECT_EQ(frame_strip_grid_cols(c.width, c.height), c.columns) << c.width << "x" << c.height;
        EXPECT_EQ(frame_strip_cell_size(c.width, c.height), std::make_pair(c.cell_width, c.cell_height))
            << c.width << "x" << c.height;
    }
    // A trimmed 0 or a 1 means the folder of the video itself. The match is on the whole text, so
    // 10 is taken as a folder name.
    EXPECT_EQ(frame_strip_output_dir(" 0 ", "/videos/a.mp4"), "/videos/.tmp");
    EXPECT_EQ(frame_strip_output_dir("1", "/videos/a.mp4"), "/videos/.tmp");
    EXPECT_EQ(frame_strip_output_dir("10", "/videos/a.mp4"), "10/.tmp");
    EXPECT_EQ(frame_strip_output_dir("/out", "/videos/a.mp4"), "/out/.tmp");
}

TEST(MediaRulesTest, SegmentBoundsNamesAndContainers) {
    const auto count = [](double duration) { return segment_bounds(duration).size(); };
    // Pieces are 15 s long and the last takes the rest: 16 s gives 0 to 15 and 15 to 16. A rest of
    // 0.002 s still makes a piece, one of 0.001 s does not.
    EXPECT_EQ(count(16), 2u);
    EXPECT_EQ(segment_bounds(16).back(), std::make_pair(15.0, 16.0));
    EXPECT_EQ(count(30.0), 2u);
    EXPECT_EQ(count(30.5), 3u);
    EXPECT_EQ(count(180.0), 12u);
    EXPECT_EQ(count(180.001), 12u) << "a remainder of 0.001 s is not written";
    EXPECT_EQ(count(15.002), 2u);

    EXPECT_EQ(segment_file_name(kDefaultSegmentNameTemplate, 3, 30, 40, "clip", "mov"), "分段3_30至40秒_clip.mov");
    // The stem goes in first and gives {ext}-1, whose {ext} is then replaced like one from the
    // template. Changing the order of replacement would change this result.
    EXPECT_EQ(segment_file_name("{stem}-{index}", 1, 0, 15, "{ext}", "mp4"), "mp4-1") << "inserted values meet the later placeholders";
    EXPECT_EQ(segment_file_name("a{ext}{ext}", 1, 0, 15, "s", "mp4"), "amp4mp4");

    struct Case {
        std::string source, stem, extension;
    };
    // mov, MP4 and mkv keep their extension and its case; webm, ogv and a missing extension become
    // mp4. Just the last dot splits the name, and a leading dot alone does not start an extension.
    const Case cases[] = {{"/v/clip.mov", "clip", "mov"}, {"/v/clip.MP4", "clip", "MP4"}, {"/v/clip.webm", "clip", "mp4"},
                          {"/v/clip.ogv", "clip", "mp4"}, {"/v/clip", "clip", "mp4"},     {"/v/.hidden", ".hidden", "mp4"},
                          {"/v/a.b.mkv", "a.b", "mkv"}};
    for (const auto& c : cases)
        EXPECT_EQ(segment_stem_and_extension(c.source), std::make_pair(c.stem, c.extension)) << c.source;

    const auto arguments = segment_arguments("/v/a.mp4", 15, 30, "libx264", true, "/o/p.mp4");
    // The scale filter rounds both sides down to even numbers, 161 to 160, because yuv420p
    // encoding with libx264 needs even sizes. The setpts and asetpts parts make the piece's
    // timestamps start at zero. The output path stays last, which the wrapper script below relies
    // on when it writes to its last argument.
    const std::vector<std::string> expected{
        "-hide_banner", "-loglevel", "warning", "-nostdin", "-y", "-i", "/v/a.mp4", "-vf",
        "trim=start=15.000000:end=30.000000,setpts=PTS-STARTPTS,scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264",
        "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p", "-af",
        "atrim=start=15.000000:end=30.000000,asetpts=PTS-STARTPTS", "-c:a", "aac", "-b:a", "192k", "-movflags",
        "+faststart", "-max_muxing_queue_size", "1024", "/o/p.mp4"};
    EXPECT_EQ(arguments, expected);
    EXPECT_EQ(segment_error(2, 15, 16, "x"), "第 2 段（15–16 秒）: x");
}

// GoogleTest builds a new fixture object for each test, so every test starts with a folder of its
// own.
class VideoTest : public ::testing::Test {
protected:
    TempFolder folder_;
    MediaTools tools_ = debian_tools();
};

TEST_F(VideoTest, ProbesOfRealFiles) {
    const auto with_audio = folder_ / "with audio \"q\" 视频.mp4";
    const auto silent = folder_ / "silent.mp4";
    // The numbers are width, height and length in seconds; the flag adds a sound track.
    make_video(with_audio, {320, 240, 2.0, true});
    make_video(silent, {320, 240, 2.0, false});
    EXPECT_TRUE(must(probe_has_audio(tools_, with_audio)));
    EXPECT_FALSE(must(probe_has_audio(tools_, silent)));
    EXPECT_NEAR(must(probe_duration_seconds(tools_, silent)), 2.0, 0.05);
    EXPECT_EQ(must(probe_video_size(tools_, with_audio)), (VideoSize{320, 240}));

    const auto rotated = folder_ / "rotated.mp4";
    // The copy is turned by a quarter, so 320x240 is shown as 240x320 and the probe has to swap
    // the sides.
    make_rotated_copy(silent, rotated);
    EXPECT_EQ(must(probe_video_size(tools_, rotated)), (VideoSize{240, 320})) << "the displayed size";

    std::ofstream(folder_ / "corrupt.mp4") << "ftypisom garbage that is not a video";
    EXPECT_EQ(probe_has_audio(tools_, folder_ / "corrupt.mp4").message(), "无法检测视频音轨，请确认文件有效。");
    EXPECT_EQ(probe_duration_seconds(tools_, folder_ / "corrupt.mp4").message(), "无法读取视频时长，请确认文件有效。");
    EXPECT_EQ(probe_video_size(tools_, folder_ / "corrupt.mp4").message(), "无法读取视频分辨率，请确认文件有效。");

    // ffprobe can read a file with sound alone but finds no video size to print, so the error is
    // about parsing an empty text and not about a damaged file.
    testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac", (folder_ / "sound.m4a").string()});
    EXPECT_EQ(probe_video_size(tools_, folder_ / "sound.m4a").message(), "无法解析视频分辨率: ");

    // A failed lookup is passed on word for word, while a path that resolves but cannot be started
    // gets an error of its own.
    MediaTools missing{[](std::string_view) -> Result<fs::path> { return Error{"未找到内置 ffprobe。"}; }, [] { return ok(); }};
    EXPECT_EQ(probe_has_audio(missing, silent).message(), "未找到内置 ffprobe。");
    MediaTools unstartable{[](std::string_view) -> Result<fs::path> { return fs::path("/nonexistent/ffprobe"); },
                           [] { return ok(); }};
    EXPECT_TRUE(probe_duration_seconds(unstartable, silent).message().starts_with("无法运行 ffprobe: "));
}

TEST_F(VideoTest, ExtractFrameLeavesNoFileWhenItFails) {
    // The percent sign is part of the test: ffmpeg's image writer can read a percent pattern in an
    // output path as a frame number.
    const auto video = folder_ / "100% done/clip.mp4";
    fs::create_directories(video.parent_path());
    make_video(video, {160, 120, 1.0, false});
    const auto frame = video.parent_path() / "frame.png";
    // 0.2 s lies inside the one-second clip, the 5 s asked for later lies beyond its end.
    ASSERT_TRUE(extract_frame(tools_, video, frame, {}, {"-ss", "0.200"}));
    EXPECT_EQ(image_size(frame), std::make_pair(160, 120));
    // A later grab that yields nothing removes the old image instead of passing it off as new.
    EXPECT_FALSE(extract_frame(tools_, video, frame, {}, {"-ss", "5.000"}));
    EXPECT_EQ(names_in(video.parent_path()), std::vector<std::string>{"clip.mp4"});
}

TEST_F(VideoTest, PosterIsWrittenOnceAndReused) {
    const auto video = folder_ / "库 clip.mp4";
    make_video(video, {160, 120, 2.0, false});
    // Counts lookups of a program. A count of 1 after the first poster shows that ffmpeg was the
    // one tool needed, with no probe before it.
    std::atomic<int> runs{0};
    MediaTools counting{[&](std::string_view program) -> Result<fs::path> {
                            ++runs;
                            return fs::path("/usr/bin") / program;
                        },
                        [] { return ok(); }};
    auto poster = extract_asset_library_video_poster_blocking(counting, "  " + video.string() + " ");
    ASSERT_TRUE(poster) << poster.message();
    // The poster sits beside the video and takes its stem, with .poster.jpg in place of the
    // extension.
    EXPECT_EQ(*poster, (folder_ / "库 clip.poster.jpg").string());
    EXPECT_EQ(image_size(*poster), std::make_pair(160, 120));
    EXPECT_EQ(runs.load(), 1);
    auto again = extract_asset_library_video_poster_blocking(counting, video.string());
    EXPECT_EQ(*again, *poster);
    EXPECT_EQ(runs.load(), 1) << "an existing poster is reused without running ffmpeg";

    const auto short_video = folder_ / "short.mp4";
    // The frame is taken at 0.5 s, which a clip of 0.4 s never reaches. No poster may remain,
    // since an existing one would be reused by the next call.
    make_video(short_video, {160, 120, 0.4, false});
    EXPECT_EQ(extract_asset_library_video_poster_blocking(tools_, short_video.string()).message(),
              "ffmpeg 在 t=0.500s 抽帧失败（" + short_video.string() + "）。");
    EXPECT_FALSE(fs::exists(folder_ / "short.poster.jpg"));
    EXPECT_EQ(extract_asset_library_video_poster_blocking(tools_, (folder_ / "none.mp4").string()).message(), "视频文件不存在。");
    // A folder gets the same answer as a missing file.
    EXPECT_EQ(extract_asset_library_video_poster_blocking(tools_, folder_.path().string()).message(), "视频文件不存在。");
}

TEST_F(VideoTest, FrameStripOfASquareVideo) {
    const auto video = folder_ / "square.mp4";
    // Two seconds give five frames, at 480x480 each in a grid of 6 columns. The row is 6 * 480 =
    // 2880 wide, and the picture is padded below to a square of 2880.
    make_video(video, {720, 720, 2.0, false});
    auto strip = build_video_frame_strip_png_blocking(tools_, video.string(), " 0 ");
    ASSERT_TRUE(strip) << strip.message();
    EXPECT_EQ(fs::path(strip->composite_absolute_path).parent_path(), folder_ / ".tmp");
    EXPECT_EQ(fs::path(strip->composite_absolute_path).extension(), ".png");
    EXPECT_NEAR(strip->duration_sec, 2.0, 0.05);
    EXPECT_EQ(strip->cell_width, 480u);
    EXPECT_EQ(strip->cell_height, 480u);
    EXPECT_EQ(strip->grid_cols, 6u);
    EXPECT_EQ(image_size(strip->composite_absolute_path), std::make_pair(2880, 2880));
    const auto black = std::vector<double>{0, 0, 0, 255};
    // x = 2640 is the middle of the sixth cell, which runs from 2400 to 2879. The next point lies
    // below the single row, which ends at 480, and the last is the middle of the first cell.
    EXPECT_EQ(pixel_at(strip->composite_absolute_path, 2880 - 240, 240), black) << "the sixth cell has no frame";
    EXPECT_EQ(pixel_at(strip->composite_absolute_path, 1000, 1000), black) << "padding below the one row";
    EXPECT_NE(pixel_at(strip->composite_absolute_path, 240, 240), black) << "the first frame";
    EXPECT_EQ(names_in(folder_ / ".tmp").size(), 1u) << "the frames' folder is gone";
    const std::string json = infra::json::write_text(*strip);
    EXPECT_TRUE(json.starts_with("{\"compositeAbsolutePath\":\"")) << json;
    // The fields are written in a fixed order with gridCols last, so the closing brace is part of
    // the match.
    EXPECT_NE(json.find(",\"cellWidth\":480,\"cellHeight\":480,\"gridCols\":6}"), std::string::npos) << json;
}

TEST_F(VideoTest, FrameStripOfARotatedVideoUsesItsDisplayedShape) {
    const auto plain = folder_ / "plain.mp4";
    make_video(plain, {320, 240, 2.0, false});
    make_rotated_copy(plain, folder_ / "rotated.mp4");
    // The shape shown is 240x320, so a cell is 240 * 480 / 320 = 360 wide and 480 high, and 7
    // columns make 2520. The out folder is not created beforehand.
    auto strip = build_video_frame_strip_png_blocking(tools_, (folder_ / "rotated.mp4").string(), (folder_ / "out").string());
    ASSERT_TRUE(strip) << strip.message();
    EXPECT_EQ(strip->grid_cols, 7u);
    EXPECT_EQ(std::make_pair(strip->cell_width, strip->cell_height), std::make_pair(360u, 480u));
    EXPECT_EQ(image_size(strip->composite_absolute_path), std::make_pair(2520, 2520));
}

TEST_F(VideoTest, FrameStripRefusals) {
    const auto one_second = folder_ / "one.mp4";
    make_video(one_second, {160, 120, 1.0, false});
    // The clip is valid and one second long, so the refusal comes from the lower limit of 2 s.
    EXPECT_EQ(build_video_frame_strip_png_blocking(tools_, one_second.string(), "0").message(),
              "视频时长须在 2～15 秒之间（当前约 1.00 秒），任务未创建。");
    EXPECT_EQ(build_video_frame_strip_png_blocking(tools_, " ", "0").message(), "视频路径不能为空。");
    EXPECT_EQ(build_video_frame_strip_png_blocking(tools_, (folder_ / "no.mp4").string(), "0").message(), "源视频不存在或不可读取。");
    // The lookup still works here; just the readiness check fails, and its text comes back
    // unchanged.
    MediaTools not_ready{debian_tools().resolve, [] { return Status(Error{"未找到内置 ffmpeg。"}); }};
    EXPECT_EQ(build_video_frame_strip_png_blocking(not_ready, one_second.string(), "0").message(), "未找到内置 ffmpeg。");
    // None of the refusals may create the folder for the strip.
    EXPECT_FALSE(fs::exists(folder_ / ".tmp"));
}

// ffmpeg as seen through a wrapper: it records each run's encoder and can
// refuse libx264, standing in for h264_mf with libx264 where it runs.
fs::path write_ffmpeg_wrapper(const fs::path& folder, bool refuse_everything) {
    // The script logs the encoder and whether sound was asked for, before it decides anything, so
    // refused runs are logged too. In the mode that refuses everything it first writes a partial
    // output file, which the caller then has to remove. For h264_mf it replaces eight arguments
    // from -c:v on, so a different number of encoder options there would make it cut in the wrong
    // place.
    const auto wrapper = folder / "ffmpeg";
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
    // The script must be executable, as it is started like the real program.
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

// Gives one entry per run in the order they happened, and an empty list when no log exists.
std::vector<std::string> logged_runs(const fs::path& folder) {
    std::ifstream in(folder / "runs.log");
    std::vector<std::string> runs;
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
}

TEST_F(VideoTest, SegmentsOfAVideoWithSound) {
    const auto video = folder_ / "clip.mov";
    make_video(video, {160, 120, 16.0, true});
    const auto out = folder_ / "product";
    fs::create_directory(out);
    // Takes the name of the first piece, so that piece must move on to clip2 while the second
    // keeps its plain name.
    std::ofstream(out / "分段1_0至15秒_clip.mov") << "an earlier file stays";
    auto pieces = split_video_into_15s_segments_blocking(tools_, video.string(), " " + out.string() + " ", std::nullopt);
    ASSERT_TRUE(pieces) << pieces.message();
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0].path, (out / "分段1_0至15秒_clip2.mov").string());
    EXPECT_EQ((*pieces)[1].path, (out / "分段2_15至16秒_clip.mov").string());
    EXPECT_EQ(((*pieces)[1].index), 2u);
    EXPECT_EQ(((*pieces)[1].start_sec), 15u);
    EXPECT_EQ(((*pieces)[1].end_sec), 16u);
    EXPECT_NEAR(measured_duration((*pieces)[0].path), 15.0, 0.1);
    EXPECT_NEAR(measured_duration((*pieces)[1].path), 1.0, 0.1);
    EXPECT_TRUE(must(probe_has_audio(tools_, (*pieces)[1].path)));
    // The earlier file and the two pieces make three.
    EXPECT_EQ(names_in(out).size(), 3u) << "no hidden attempt files are left";
    EXPECT_EQ(infra::json::write_text((*pieces)[1]),
              "{\"path\":\"" + (out / "分段2_15至16秒_clip.mov").string() + "\",\"index\":2,\"startSec\":15,\"endSec\":16}");
}

TEST_F(VideoTest, AWebmSourceGetsMp4Segments) {
    const auto video = folder_ / "clip.webm";
    make_video(video, {160, 120, 16.0, true});
    // A template of blanks counts as none, so the default names are used. The source is webm, so
    // the pieces are mp4.
    auto pieces = split_video_into_15s_segments_blocking(tools_, video.string(), folder_.path().string(), "  ");
    ASSERT_TRUE(pieces) << pieces.message();
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ(fs::path((*pieces)[0].path).filename(), "分段1_0至15秒_clip.mp4");
    EXPECT_TRUE(must(probe_has_audio(tools_, (*pieces)[0].path)));
}

TEST_F(VideoTest, WithoutLibx264TheSecondEncoderMakesThePiece) {
    const auto video = folder_ / "silent.mp4";
    make_video(video, {160, 120, 15.5, false});
    const auto bin = folder_ / "bin";
    fs::create_directory(bin);
    const auto wrapper = write_ffmpeg_wrapper(bin, false);
    MediaTools tools{[&](std::string_view program) -> Result<fs::path> {
                         return program == "ffmpeg" ? wrapper : fs::path("/usr/bin/ffprobe");
                     },
                     [] { return ok(); }};
    fs::create_directory(folder_ / "out");
    // 15.5 s gives two pieces, and {index} counts them from 1.
    auto pieces = split_video_into_15s_segments_blocking(tools, video.string(), (folder_ / "out").string(), "p{index}.{ext}");
    ASSERT_TRUE(pieces) << pieces.message();
    EXPECT_EQ(names_in(folder_ / "out"), (std::vector<std::string>{"p1.mp4", "p2.mp4"}));
    // libx264 is tried again for the second piece: its failure on the first is not remembered. The
    // clip has no sound, so each encoder gets one attempt per piece.
    EXPECT_EQ(logged_runs(bin), (std::vector<std::string>{"libx264 silent", "h264_mf silent", "libx264 silent",
                                                          "h264_mf silent"}));
}

TEST_F(VideoTest, EveryAttemptFailingLeavesNothingAndReportsTheLast) {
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
    // The first piece fails for good, so the second is never started and the error names piece 1
    // with the encoder of the last attempt.
    auto pieces = split_video_into_15s_segments_blocking(tools, video.string(), out.string(), std::nullopt);
    const std::string target = (out / "分段1_0至15秒_clip.mp4").string();
    EXPECT_EQ(pieces.message(), "第 1 段（0–15 秒）: 视频分段编码失败（编码器 h264_mf，输出 " + target + "）: Unknown encoder h264_mf");
    // Each encoder is tried with sound and then without, before the next one has its turn.
    EXPECT_EQ(logged_runs(bin), (std::vector<std::string>{"libx264 audio", "libx264 silent", "h264_mf audio", "h264_mf silent"}));
    // The wrapper wrote a partial file on each of the four attempts, so an empty folder shows that
    // all of them were removed.
    EXPECT_TRUE(names_in(out).empty()) << "no partial file under any name";
}

TEST_F(VideoTest, SegmentRefusals) {
    const auto video = folder_ / "fifteen.mp4";
    // Exactly 15 s is refused; the clip of 15.5 s further down gets past this limit.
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
    make_video(longer, {160, 120, 15.5, false});
    // The template is filled in first and the finished name is checked, so the error shows
    // ../longer1.mp4. The folder above is checked as well, because that is where such a file would
    // land.
    auto escaping = split_video_into_15s_segments_blocking(tools_, longer.string(), out, "../{stem}{index}.mp4");
    EXPECT_EQ(escaping.message(), "第 1 段（0–15 秒）: 分段文件名无效（须为输出目录内的文件名）：../longer1.mp4");
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_FALSE(fs::exists(folder_ / "longer1.mp4"));

    // Without an extension ffmpeg cannot tell which container to write, so the libx264 attempts
    // fail too and the error names the last encoder tried.
    auto no_extension = split_video_into_15s_segments_blocking(tools_, longer.string(), out, "{stem}_{index}");
    EXPECT_TRUE(no_extension.message().starts_with("第 1 段（0–15 秒）: 视频分段编码失败（编码器 h264_mf")) << no_extension.message();
    EXPECT_TRUE(names_in(out).empty());
}

}  // namespace
}  // namespace vantro::api::media
