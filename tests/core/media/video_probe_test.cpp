/*
 * Checks how video files are measured and how still frames are taken from them. The parsers are
 * tested on plain text; the other tests generate small clips with ffmpeg and run the real tools on
 * them. The tools are reached through MediaTools, whose first callback turns a program name into a
 * path, so a test can make the lookup fail, point it at nothing or count its uses. Error texts are
 * compared as the user would see them, which ties these tests to the exact wording.
 */
#include "core/media/video_probe.h"

#include <atomic>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/media_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using testing::image_size;
using testing::make_rotated_copy;
using testing::make_video;
using testing::must;
using testing::names_in;
using testing::TempFolder;


TEST(VideoProbeRulesTest, VideoSizeText) {
    struct Case {
        std::string output;
        std::optional<VideoSize> size;
        std::string error;
    };
    // The text is split at the first x, so "10x10x10" fails on the height "10x10", yet a single
    // trailing x is tolerated. A plus sign and surrounding blanks are accepted. 4294967296 is
    // 2^32, one more than 32 unsigned bits hold. "0x0" parses but is no usable size, so it gets
    // the message for an unreadable file.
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
        // An empty size marks a case that must fail, and error is compared only then.
        if (c.size) {
            ASSERT_TRUE(size) << c.output << ": " << size.message();
            EXPECT_EQ(*size, *c.size);
        } else {
            EXPECT_EQ(size.message(), c.error) << c.output;
        }
    }
    // Both the key=value form and a bare number are read, past blank lines; empty output means no
    // rotation.
    EXPECT_EQ(parse_rotation("rotation=-90\n"), -90);
    EXPECT_EQ(parse_rotation("\n90\n"), 90);
    EXPECT_EQ(parse_rotation(""), 0);
}

class VideoProbeTest : public testing::VideoTest {};

TEST_F(VideoProbeTest, ProbesOfRealFiles) {
    // The quotes, the space and the non-ASCII characters check that the path reaches the tools as
    // one argument.
    const auto with_audio = folder_ / "with audio \"q\" 视频.mp4";
    const auto silent = folder_ / "silent.mp4";
    make_video(with_audio, {320, 240, 2.0, true});
    make_video(silent, {320, 240, 2.0, false});
    EXPECT_TRUE(must(probe_has_audio(tools_, with_audio)));
    EXPECT_FALSE(must(probe_has_audio(tools_, silent)));
    // The tolerance allows for a container duration that does not land on exactly 2 seconds.
    EXPECT_NEAR(must(probe_duration_seconds(tools_, silent)), 2.0, 0.05);
    EXPECT_EQ(must(probe_video_size(tools_, with_audio)), (VideoSize{320, 240}));

    const auto rotated = folder_ / "rotated.mp4";
    make_rotated_copy(silent, rotated);
    // The rotated copy of a 320x240 clip has to report 240x320, so the rotation is applied to the
    // stored size.
    EXPECT_EQ(must(probe_video_size(tools_, rotated)), (VideoSize{240, 320})) << "the displayed size";

    std::ofstream(folder_ / "corrupt.mp4") << "ftypisom garbage that is not a video";
    EXPECT_EQ(probe_has_audio(tools_, folder_ / "corrupt.mp4").message(), "无法检测视频音轨，请确认文件有效。");
    EXPECT_EQ(probe_duration_seconds(tools_, folder_ / "corrupt.mp4").message(), "无法读取视频时长，请确认文件有效。");
    EXPECT_EQ(probe_video_size(tools_, folder_ / "corrupt.mp4").message(), "无法读取视频分辨率，请确认文件有效。");

    testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac", (folder_ / "sound.m4a").string()});
    // A sound file is valid and the probe run succeeds, but it prints no size. The result is a
    // parse failure with nothing after the colon, unlike the message for the corrupt file above.
    EXPECT_EQ(probe_video_size(tools_, folder_ / "sound.m4a").message(), "无法解析视频分辨率: ");

    // A failed lookup is passed on word for word, while a path that cannot be started, as below,
    // gets the prefix of the run.
    MediaTools missing{[](std::string_view) -> Result<fs::path> { return Error{"未找到内置 ffprobe。"}; }, [] { return ok(); }};
    EXPECT_EQ(probe_has_audio(missing, silent).message(), "未找到内置 ffprobe。");
    MediaTools unstartable{[](std::string_view) -> Result<fs::path> { return fs::path("/nonexistent/ffprobe"); },
                           [] { return ok(); }};
    EXPECT_TRUE(probe_duration_seconds(unstartable, silent).message().starts_with("无法运行 ffprobe: "));
}

// The one run that reads the duration and the size gives each what its own
// probe gives, values and error texts alike.
TEST_F(VideoProbeTest, OneProbeForDurationAndSizeAgreesWithEachProbeAlone) {
    make_video(folder_ / "with audio.mp4", {320, 240, 2.0, true});
    make_video(folder_ / "silent.mp4", {160, 120, 3.2, false});
    make_rotated_copy(folder_ / "silent.mp4", folder_ / "rotated.mp4");
    std::ofstream(folder_ / "corrupt.mp4") << "ftypisom garbage that is not a video";
    testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac", (folder_ / "sound.m4a").string()});
    // Turns a value or an error into one string, so a single comparison covers both outcomes.
    const auto text = [](const auto& result) {
        return result ? fmt::format("{}", *result) : "error " + result.message();
    };
    const auto size_text = [](const Result<VideoSize>& size) {
        return size ? fmt::format("{}x{}", size->width, size->height) : "error " + size.message();
    };
    // The last two names fail differently: corrupt.mp4 fails the run itself, while sound.m4a has a
    // duration but no size, so the combined probe succeeds and its size field holds the error.
    for (const char* name : {"with audio.mp4", "silent.mp4", "rotated.mp4", "corrupt.mp4", "sound.m4a"}) {
        SCOPED_TRACE(name);
        const fs::path video = folder_ / name;
        auto both = probe_duration_and_size(tools_, video);
        const auto duration_alone = probe_duration_seconds(tools_, video);
        if (!duration_alone) {
            EXPECT_EQ(both.message(), duration_alone.message()) << "a failed run is the duration's failure";
            continue;
        }
        ASSERT_TRUE(both) << both.message();
        EXPECT_EQ(text(both->duration), text(duration_alone));
        EXPECT_EQ(size_text(both->size), size_text(probe_video_size(tools_, video)));
    }
    // Agreement alone would also hold if both probes ignored the rotation, so the 160x120 clip is
    // checked against the literal 120x160.
    auto rotated = probe_duration_and_size(tools_, folder_ / "rotated.mp4");
    ASSERT_TRUE(rotated) << rotated.message();
    EXPECT_EQ(size_text(rotated->size), "120x160");
}

TEST_F(VideoProbeTest, ExtractFrameLeavesNoFileWhenItFails) {
    // ffmpeg can read a percent sign in an image output path as a frame number pattern, and the
    // frame is written into this folder.
    const auto video = folder_ / "100% done/clip.mp4";
    fs::create_directories(video.parent_path());
    make_video(video, {160, 120, 1.0, false});
    const auto frame = video.parent_path() / "frame.png";
    ASSERT_TRUE(extract_frame(tools_, video, frame, {}, {"-ss", "0.200"}));
    EXPECT_EQ(image_size(frame), std::make_pair(160, 120));
    // A later grab that yields nothing removes the old image instead of passing it off as new.
    EXPECT_FALSE(extract_frame(tools_, video, frame, {}, {"-ss", "5.000"}));
    // The clip alone remains: neither the old frame.png nor a partial file may be left behind.
    EXPECT_EQ(names_in(video.parent_path()), std::vector<std::string>{"clip.mp4"});
}

TEST_F(VideoProbeTest, PosterIsWrittenOnceAndReused) {
    const auto video = folder_ / "库 clip.mp4";
    make_video(video, {160, 120, 2.0, false});
    std::atomic<int> runs{0};
    // Counts tool lookups, which stand in for tool runs. The second call below must leave the
    // count at 1.
    MediaTools counting{[&](std::string_view program) -> Result<fs::path> {
                            ++runs;
                            return fs::path("/usr/bin") / program;
                        },
                        [] { return ok(); }};
    // The blanks around the path are trimmed, and the poster is named after the clean path: "库
    // clip.mp4" gives "库 clip.poster.jpg" beside it.
    auto poster = extract_asset_library_video_poster_blocking(counting, "  " + video.string() + " ");
    ASSERT_TRUE(poster) << poster.message();
    EXPECT_EQ(*poster, (folder_ / "库 clip.poster.jpg").string());
    EXPECT_EQ(image_size(*poster), std::make_pair(160, 120));
    EXPECT_EQ(runs.load(), 1);
    auto again = extract_asset_library_video_poster_blocking(counting, video.string());
    EXPECT_EQ(*again, *poster);
    EXPECT_EQ(runs.load(), 1) << "an existing poster is reused without running ffmpeg";

    // At 0.4 seconds the clip ends before the grab at 0.500, so there is no frame to take.
    const auto short_video = folder_ / "short.mp4";
    make_video(short_video, {160, 120, 0.4, false});
    EXPECT_EQ(extract_asset_library_video_poster_blocking(tools_, short_video.string()).message(),
              "ffmpeg 在 t=0.500s 抽帧失败（" + short_video.string() + "）。");
    // A file left here would be taken for a finished poster on the next call, since an existing
    // one is reused.
    EXPECT_FALSE(fs::exists(folder_ / "short.poster.jpg"));
    EXPECT_EQ(extract_asset_library_video_poster_blocking(tools_, (folder_ / "none.mp4").string()).message(), "视频文件不存在。");
    EXPECT_EQ(extract_asset_library_video_poster_blocking(tools_, folder_.path().string()).message(), "视频文件不存在。");
}

}  // namespace
}  // namespace vantro::core::media
