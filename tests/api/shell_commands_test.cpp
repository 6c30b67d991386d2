/*
 * Checks the messages that refuse a bad folder, path or link, passing only arguments that must be
 * turned down, so that no program is opened on the machine running the test.
 */
#include "api/shell_commands.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vantro::api::shell_commands {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(ShellCommandsTest, RefusalsComeBeforeAnyProgramStarts) {
    TempFolder folder;
    touch(folder / "file.txt");
    EXPECT_EQ(open_directory("  ").message(), "目录不存在或尚不可用。");
    EXPECT_EQ(open_directory((folder / "file.txt").string()).message(), "目录不存在或尚不可用。");
    EXPECT_EQ(open_directory((folder / "missing").string()).message(), "目录不存在或尚不可用。");
    EXPECT_EQ(reveal_path_in_file_manager((folder / "missing").string()).message(), "文件不存在或尚不可用。");
    EXPECT_EQ(reveal_path_in_file_manager("").message(), "文件不存在或尚不可用。");
    EXPECT_EQ(open_external_url(" \t").message(), "链接不能为空。");
    for (const char* url : {"HTTP://example.test", "ftp://example.test", "javascript:alert(1)", "file:///etc/passwd",
                            "-https://x"})
        EXPECT_EQ(open_external_url(url).message(), "仅支持 http 或 https 链接。") << url;
}


}  // namespace
}  // namespace vantro::api::shell_commands
