#include "infra/ffmpeg/ffmpeg_tools.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantro::infra::ffmpeg
