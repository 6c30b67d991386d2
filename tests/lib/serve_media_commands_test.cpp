// The video commands through the running application: real videos made
// with Debian's ffmpeg (testsrc and sine), the answers as the page reads
// them, and the files they leave, measured with ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "support/media_fixtures.h"
#include "support/runtime_fixture.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::image_size;
using testing::make_rotated_copy;
using testing::make_video;
using testing::pixel_at;
using testing::ServeProcess;
using testing::names_in;
using testing::TempFolder;
using testing::VideoSpec;

// What ffprobe prints for the entries, white space trimmed.
std::string probe(const fs::path& file, const std::vector<std::string>& selection) {
    // The caller's selection goes between the fixed options, and the file stays one list element
    // at the end, so a name with spaces and quotes needs no escaping here.
    platform::ChildSpec spec;
    spec.program = "/usr/bin/ffprobe";
    spec.arguments = {"-v", "error"};
    spec.arguments.insert(spec.arguments.end(), selection.begin(), selection.end());
    // With this output format ffprobe prints bare values without section wrappers or key names, so
    // the text can be compared or parsed as it is.
    spec.arguments.insert(spec.arguments.end(), {"-of", "default=noprint_wrappers=1:nokey=1", file.string()});
    spec.standard_output = platform::ChildOutput::capture();
    auto run = platform::run_child(spec);
    // A failure becomes ordinary text instead of an exception, so a codec comparison shows
    // "ffprobe failed" in its mismatch.
    if (!run || !run->status.success()) return "ffprobe failed";
    std::string text = run->standard_output;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// std::stod throws when probe returns its failure text, which ends the test as failed rather than
// yielding a false length.
double duration_of(const fs::path& file) { return std::stod(probe(file, {"-show_entries", "format=duration"})); }

// The stream is an ffprobe specifier: "v:0" for the first video stream, "a:0" for the first sound
// stream.
std::string codec_of(const fs::path& file, const std::string& stream) {
    return probe(file, {"-select_streams", stream, "-show_entries", "stream=codec_name"});
}

// The largest difference between two equal rectangles of an image.
double largest_difference(const fs::path& image, int left_a, int left_b, int top, int width, int height) {
    testing::require_vips();
    auto loaded = vips::VImage::new_from_file(image.c_str());
    // The signed integer format lets the subtraction below go under zero before abs() is taken.
    auto a = loaded.extract_area(left_a, top, width, height).cast(VIPS_FORMAT_INT);
    auto b = loaded.extract_area(left_b, top, width, height).cast(VIPS_FORMAT_INT);
    // max() covers every pixel and band, so 0 means that the two rectangles are identical.
    return (a - b).abs().max();
}

// One server process answers all tests of the suite, since starting the application for each would
// be slow to no purpose, while every test has a fresh work folder of its own. The application's
// state therefore carries over from test to test, but the media files do not.
class ServeMediaCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The home folder must exist first, because the server is constructed on it; the teardown
        // goes the other way round, so the folder outlives the process that uses it.
        home_ = new TempFolder();
        serve_ = new ServeProcess(*home_);
    }
    static void TearDownTestSuite() {
        delete serve_;
        delete home_;
        serve_ = nullptr;
        home_ = nullptr;
    }
    // TempFolder provides only the outer folder; the oddly named one inside it has to be made
    // before a test writes a video there.
    void SetUp() override { fs::create_directories(dir_); }

    static std::pair<int, json> run(const std::string& command, const json& payload) {
        // The commands take their arguments under a "payload" key, which is added here so that
        // tests pass only the inner object. The pair holds the HTTP status and the parsed answer.
        return serve_->call_json(command, {{"payload", payload}});
    }

    static TempFolder* home_;
    static ServeProcess* serve_;
    TempFolder work_;
    // Non-ASCII letters, a space and both kinds of quote put each path through JSON escaping and
    // the tools' argument handling. It is initialised from work_, so it must stay declared after
    // it.
    fs::path dir_ = work_ / "视频 \"素材\" it's";
};

TempFolder* ServeMediaCommands::home_ = nullptr;
ServeProcess* ServeMediaCommands::serve_ = nullptr;

TEST_F(ServeMediaCommands, PosterIsWrittenBesideTheVideoOnceAndReused) {
    const auto video = dir_ / "库 \"clip\" 1.mp4";
    make_video(video, {160, 120, 2.0, false});
    // The blanks around the path must be trimmed: the answer below is compared with a path that
    // has none.
    auto [status, answer] = run("extract_asset_library_video_poster", {{"videoPath", "  " + video.string() + " "}});
    ASSERT_EQ(status, 200) << answer;
    const fs::path poster = dir_ / "库 \"clip\" 1.poster.jpg";
    EXPECT_EQ(answer, poster.string());
    EXPECT_EQ(image_size(poster), std::make_pair(160, 120));
    // Taken between the two calls: a second extraction would write the file anew and move this
    // time, even if the picture came out the same.
    const auto written = fs::last_write_time(poster);

    std::tie(status, answer) = run("extract_asset_library_video_poster", {{"videoPath", video.string()}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, poster.string());
    EXPECT_EQ(fs::last_write_time(poster), written) << "an existing poster is reused";

    // A phone video held sideways: its poster stands upright.
    make_rotated_copy(video, dir_ / "turned.mp4");
    std::tie(status, answer) = run("extract_asset_library_video_poster", {{"videoPath", (dir_ / "turned.mp4").string()}});
    ASSERT_EQ(status, 200) << answer;
    // The stored frame is 160 × 120; turned by the rotation it must come out as 120 × 160, so a
    // poster that ignored the rotation would fail here.
    EXPECT_EQ(image_size(answer.get<std::string>()), std::make_pair(120, 160));
    // The complete listing is compared, so a leftover partial file would fail the test as surely
    // as a missing poster.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"turned.mp4", "turned.poster.jpg", "库 \"clip\" 1.mp4",
                                                        "库 \"clip\" 1.poster.jpg"}));
}

TEST_F(ServeMediaCommands, FrameStripOfARotatedVideoTakesAFrameEveryHalfSecond) {
    const auto plain = dir_ / "plain.mp4";
    make_video(plain, {160, 120, 2.0, true});
    const auto video = dir_ / "竖屏 \"clip\".mp4";
    make_rotated_copy(plain, video);
    const auto out = dir_ / "strips";
    // The raw body is fetched instead of parsed JSON, because the order of the keys and the form
    // of the numbers are checked as text before it is parsed.
    auto [status, body] = serve_->call(
        "build_video_frame_strip_png",
        json{{"payload", {{"sourceVideoPath", " " + video.string() + " "}, {"outputDirRaw", " " + out.string()}}}}.dump());
    ASSERT_EQ(status, 200) << body;
    // Displayed as 120 × 160: seven columns of 360 × 480 cells.
    EXPECT_TRUE(body.starts_with("{\"compositeAbsolutePath\":\"")) << body;
    EXPECT_TRUE(body.ends_with(",\"cellWidth\":360,\"cellHeight\":480,\"gridCols\":7}")) << body;
    const json answer = json::parse(body);
    EXPECT_NEAR(answer["durationSec"].get<double>(), 2.0, 0.05);
    const fs::path composite = answer["compositeAbsolutePath"].get<std::string>();
    // This also shows that the blank before the output folder was trimmed, since out has none.
    EXPECT_EQ(composite.parent_path(), out / ".tmp");
    EXPECT_EQ(composite.extension(), ".png");
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(composite.stem().string().size(), 36u) << "a UUID names the composite";

    // Five frames (0 to 2 s, the last one by a fallback) in one row of seven
    // cells, the strip at the top of a black square.
    EXPECT_EQ(image_size(composite), std::make_pair(2520, 2520));
    const std::vector<double> black{0, 0, 0, 255};
    // Each sample is the centre of a 360 × 480 cell: cell 0 is read at x = 180 and cell 4 at x =
    // 1620, both at y = 240.
    for (int cell = 0; cell < 5; ++cell)
        EXPECT_NE(pixel_at(composite, 360 * cell + 180, 240), black) << "frame in cell " << cell;
    EXPECT_EQ(pixel_at(composite, 360 * 5 + 180, 240), black) << "the sixth cell has no frame";
    // The square is 2520 on a side, seven cells of 360, but the single row fills only the top 480
    // lines, so y = 1500 lies well below it.
    EXPECT_EQ(pixel_at(composite, 1260, 1500), black) << "padding below the strip";
    // Compares cell 0 with cell 4, which starts at x = 1440. Without this, a fallback that merely
    // repeated the first frame would pass the checks above.
    EXPECT_GT(largest_difference(composite, 0, 360 * 4, 0, 360, 480), 0) << "the last frame is not the first";
    EXPECT_EQ(names_in(out / ".tmp"), std::vector<std::string>{composite.filename().string()})
        << "the frames' folder is gone";
}

TEST_F(ServeMediaCommands, SegmentsOfAVideoWithSound) {
    const auto video = dir_ / "商品 \"clip\".mp4";
    // At 15.5 s the video gives one full segment and a remainder of half a second.
    make_video(video, {160, 120, 15.5, true, 10});
    const auto out = dir_ / "商品目录";
    fs::create_directory(out);
    // Occupies the name the first segment would take. The temporary stream closes at the end of
    // the statement, so the text is on disk before the command runs.
    std::ofstream(out / "分段1_0至15秒_商品 \"clip\".mp4") << "an earlier file stays";
    auto [status, body] = serve_->call(
        "split_video_into_15s_segments",
        json{{"payload", {{"sourcePath", video.string() + " "}, {"outputDir", " " + out.string()}}}}.dump());
    ASSERT_EQ(status, 200) << body;
    // The taken name gets a 2 after its stem; the second segment meets no clash and keeps its
    // plain name.
    const fs::path first = out / "分段1_0至15秒_商品 \"clip\"2.mp4";
    const fs::path second = out / "分段2_15至15秒_商品 \"clip\".mp4";
    // dump() escapes the quotes in the paths just as the answer must. Times are expected in whole
    // seconds, so the last piece reads 15 to 15 although it lasts about half a second, as measured
    // below.
    EXPECT_EQ(body, "[{\"path\":" + json(first.string()).dump() + ",\"index\":1,\"startSec\":0,\"endSec\":15},"
                    "{\"path\":" + json(second.string()).dump() + ",\"index\":2,\"startSec\":15,\"endSec\":15}]");
    EXPECT_NEAR(duration_of(first), 15.0, 0.1);
    EXPECT_NEAR(duration_of(second), 0.5, 0.1);
    for (const auto& piece : {first, second}) {
        EXPECT_EQ(codec_of(piece, "v:0"), "h264") << piece;
        EXPECT_EQ(codec_of(piece, "a:0"), "aac") << piece;
    }
    EXPECT_EQ(testing::ChildProcess::read(out / "分段1_0至15秒_商品 \"clip\".mp4"), "an earlier file stays");
    EXPECT_EQ(names_in(out).size(), 3u) << "no attempt files are left";
}

TEST_F(ServeMediaCommands, AWebmSourceGetsMp4SegmentsNamedByTheTemplate) {
    const auto video = dir_ / "clip.webm";
    make_video(video, {160, 120, 15.5, true, 10});
    const auto out = dir_ / "out";
    fs::create_directory(out);
    // The blanks around the template are dropped and the one inside is kept: with stem "clip" and
    // index 1 it gives "clip 第1段.mp4". {ext} stands for the segment's extension, not the source's
    // webm.
    auto [status, answer] = run("split_video_into_15s_segments", {{"sourcePath", video.string()},
                                                                   {"outputDir", out.string()},
                                                                   {"segmentNameTemplate", "  {stem} 第{index}段.{ext} "}});
    ASSERT_EQ(status, 200) << answer;
    // Stops the test here on a wrong count, before the elements are read by index.
    ASSERT_EQ(answer.size(), 2u) << answer;
    EXPECT_EQ(answer[0]["path"], (out / "clip 第1段.mp4").string());
    EXPECT_EQ(answer[1]["path"], (out / "clip 第2段.mp4").string());
    EXPECT_EQ(codec_of(out / "clip 第1段.mp4", "v:0"), "h264");
    EXPECT_EQ(codec_of(out / "clip 第1段.mp4", "a:0"), "aac");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"clip 第1段.mp4", "clip 第2段.mp4"}));
}

// Files that are not usable videos, through every video command: the
// command's text, and no file left behind.
TEST_F(ServeMediaCommands, BadVideosGetTheirTextsAndLeaveNoFiles) {
    const auto empty = dir_ / "empty.mp4";
    std::ofstream{empty};
    const auto corrupt = dir_ / "corrupt.mp4";
    // The length of 12 is given because the text begins with zero bytes, at which a plain C string
    // would end. The literal is split after \x18 because the f that follows is a hexadecimal digit
    // and would be read as part of the escape.
    std::ofstream(corrupt) << std::string("\0\0\0\x18" "ftypisom", 12) << "garbage that is not a video";
    const auto sound = dir_ / "sound only.m4a";
    // A readable file of 3 s without a picture: its length suits the strip, which then fails on
    // the resolution, but is too short for splitting.
    testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac", sound.string()});
    const auto half = dir_ / "half second.mp4";
    make_video(half, {160, 120, 0.5, false, 10});
    const auto out = dir_ / "out";
    fs::create_directory(out);

    struct Case {
        std::string command;
        json payload;
        std::string text;
    };
    const auto poster = [](const fs::path& video) { return json{{"videoPath", video.string()}}; };
    const auto strip = [&](const fs::path& video) {
        return json{{"sourceVideoPath", video.string()}, {"outputDirRaw", out.string()}};
    };
    const auto split = [&](const fs::path& video) { return json{{"sourcePath", video.string()}, {"outputDir", out.string()}}; };
    // The poster is taken at 0.5 s, where the half-second clip has already ended, so even that
    // valid video gets this text.
    const auto grab_failed = [](const fs::path& video) { return "ffmpeg 在 t=0.500s 抽帧失败（" + video.string() + "）。"; };
    const std::string unreadable = "无法读取视频时长，请确认文件有效。";
    // Some rows also fix the order of the checks: the half-second clip with a missing output
    // folder gets the folder's text, not the one about its length.
    const Case cases[] = {
        {"extract_asset_library_video_poster", poster(" "), "视频文件不存在。"},
        {"extract_asset_library_video_poster", poster(dir_ / "none.mp4"), "视频文件不存在。"},
        {"extract_asset_library_video_poster", poster(dir_), "视频文件不存在。"},
        {"extract_asset_library_video_poster", poster(empty), grab_failed(empty)},
        {"extract_asset_library_video_poster", poster(corrupt), grab_failed(corrupt)},
        {"extract_asset_library_video_poster", poster(sound), grab_failed(sound)},
        {"extract_asset_library_video_poster", poster(half), grab_failed(half)},
        {"build_video_frame_strip_png", strip(" "), "视频路径不能为空。"},
        {"build_video_frame_strip_png", strip(dir_ / "none.mp4"), "源视频不存在或不可读取。"},
        {"build_video_frame_strip_png", strip(empty), unreadable},
        {"build_video_frame_strip_png", strip(corrupt), unreadable},
        {"build_video_frame_strip_png", strip(sound), "无法解析视频分辨率: "},
        {"build_video_frame_strip_png", strip(half), "视频时长须在 2～15 秒之间（当前约 0.50 秒），任务未创建。"},
        {"split_video_into_15s_segments", split(" "), "视频路径或输出目录不能为空。"},
        {"split_video_into_15s_segments", json{{"sourcePath", half.string()}, {"outputDir", (dir_ / "none").string()}},
         "商品目录不存在或不可写入。"},
        {"split_video_into_15s_segments", split(dir_ / "none.mp4"), "源视频不存在或不可读取。"},
        {"split_video_into_15s_segments", split(empty), unreadable},
        {"split_video_into_15s_segments", split(corrupt), unreadable},
        {"split_video_into_15s_segments", split(sound), "仅支持15秒至3分钟的视频"},
        {"split_video_into_15s_segments", split(half), "仅支持15秒至3分钟的视频"},
    };
    for (const auto& c : cases) {
        auto [status, answer] = run(c.command, c.payload);
        EXPECT_EQ(status, 400) << c.command << " " << c.payload;
        EXPECT_EQ(answer, c.text) << c.command << " " << c.payload;
    }
    // Listed once after all cases, so a file left by any of them shows up here.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"corrupt.mp4", "empty.mp4", "half second.mp4", "out",
                                                        "sound only.m4a"}))
        << "no poster, whole or partial";
    EXPECT_TRUE(names_in(out).empty()) << "no segment and no strip folder";
}

// A machine without ffmpeg: the first video job installs the tools from the
// archive that ships beside the executable, then runs.
TEST(ServeMediaTools, TheFirstVideoJobInstallsTheShippedTools) {
    TempFolder home;
    const auto program = testing::application_shipping_ffmpeg(home / "app");
    // An empty folder that becomes the server's whole PATH, so no ffmpeg can be found through it.
    // The test's own video is made in this process, whose PATH is unchanged.
    fs::create_directories(home / "bin");
    const auto video = home / "clip.mp4";
    make_video(video, {160, 120, 2.0, false});

    ServeProcess serve(home, {{"PATH", (home / "bin").string()}}, program);
    auto [status, answer] = serve.call_json(
        "build_video_frame_strip_png", {{"payload", {{"sourceVideoPath", video.string()}, {"outputDirRaw", "0"}}}});
    ASSERT_EQ(status, 200) << answer;
    // Reading the composite's size proves that the installed tools really ran, not just that they
    // were unpacked.
    EXPECT_EQ(image_size(answer["compositeAbsolutePath"].get<std::string>()), std::make_pair(2400, 2400));
    const auto installed = home / "appdata/com.quorvel.ai/.local/ffmpeg-bin";
    EXPECT_TRUE(fs::is_regular_file(installed / "ffmpeg"));
    EXPECT_TRUE(fs::is_regular_file(installed / "ffprobe"));
}

}  // namespace
}  // namespace vantro::lib
