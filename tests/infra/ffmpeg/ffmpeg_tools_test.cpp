#include "infra/ffmpeg/ffmpeg_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::ffmpeg {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(FfmpegTools, ToolsAreFoundAndAnswer) {
    TempFolder folder;
    Folders folders{folder / ".local"};
    EXPECT_TRUE(is_ready(folders)) << "Debian's ffmpeg counts";
    {
        testing::ScopedEnvironment no_system_ffmpeg("PATH", "/nonexistent");
        EXPECT_FALSE(is_ready(folders));
    }
    auto ffmpeg = ffmpeg_command(folders);
    ASSERT_TRUE(ffmpeg) << "Debian's ffmpeg on PATH is found";
    EXPECT_TRUE(ffmpeg->arguments.empty());
    auto ffprobe = ffprobe_command(folders);
    ASSERT_TRUE(ffprobe);
    EXPECT_EQ(ffprobe->program.filename(), "ffprobe");
    EXPECT_TRUE(probe_tools(folders));
}

// A stand-in program that notes every run in "<program>.runs" and exits
// with the given code.
void write_counting_tool(const fs::path& program, int exit_code) {
    testing::write_text_file(program, "#!/bin/sh\necho run >> \"$0.runs\"\nexit " + std::to_string(exit_code) + "\n");
    fs::permissions(program, fs::perms(0755));
}

std::size_t runs_of(const fs::path& program) {
    const std::string runs = fs::exists(program.string() + ".runs") ? testing::file_contents(program.string() + ".runs") : "";
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
}

// The setup screen polls the probe; each program answers once until its file
// changes, and callers at the same moment share that one run. A suite of its
// own, so its process has remembered no other program under these names.
TEST(FfmpegToolProbe, AProgramIsAskedAgainOnlyWhenItsFileChanges) {
    TempFolder folder;
    testing::ScopedEnvironment no_system_ffmpeg("PATH", "/nonexistent");
    Folders folders{folder / ".local"};
    const fs::path ffmpeg = folders.install_dir() / "ffmpeg";
    const fs::path ffprobe = folders.install_dir() / "ffprobe";
    write_counting_tool(ffmpeg, 0);
    write_counting_tool(ffprobe, 0);

    std::vector<std::jthread> callers;
    for (int caller = 0; caller < 8; ++caller) callers.emplace_back([&] { EXPECT_TRUE(probe_tools(folders)); });
    callers.clear();
    EXPECT_EQ(runs_of(ffmpeg), 1u);
    EXPECT_EQ(runs_of(ffprobe), 1u);
    for (int call = 0; call < 5; ++call) EXPECT_TRUE(probe_tools(folders));
    EXPECT_EQ(runs_of(ffmpeg), 1u) << "an unchanged program is not run again";

    fs::last_write_time(ffmpeg, fs::last_write_time(ffmpeg) + std::chrono::seconds(1));
    EXPECT_TRUE(probe_tools(folders));
    EXPECT_EQ(runs_of(ffmpeg), 2u) << "a new modification time asks again";
    EXPECT_EQ(runs_of(ffprobe), 1u);

    // Replaced beside its name and renamed, as an install does, by one that fails.
    write_counting_tool(folders.install_dir() / "ffprobe.new", 13);
    fs::rename(folders.install_dir() / "ffprobe.new", ffprobe);
    for (int call = 0; call < 3; ++call) {
        auto failed = probe_tools(folders);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.message(), "未找到内置 ffprobe。请重新打开应用并完成「视频解码器」安装，或联系技术支持。");
    }
    EXPECT_EQ(runs_of(ffprobe), 2u) << "a failing answer is kept as well";

    fs::remove(ffprobe);
    EXPECT_EQ(probe_tools(folders).message(),
              "未找到内置 ffprobe。请重新打开应用并完成「视频解码器」安装，或联系技术支持。");
    write_counting_tool(ffprobe, 0);
    EXPECT_TRUE(probe_tools(folders)) << "a program put back is asked again";
}

}  // namespace
}  // namespace vantro::infra::ffmpeg
