#include "platform/files.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "support/file_contents.h"

namespace vantro::platform {
namespace {

using vantro::testing::file_contents;

using testing::TempFolder;
namespace fs = std::filesystem;

TEST(FilesTest, PublishAndClaimNeverTakeATakenName) {
    TempFolder folder;
    std::ofstream(folder / "taken") << "first";
    std::ofstream(folder / "temp") << "second";
    auto published = publish_new_file(folder / "temp", folder / "taken");
    ASSERT_TRUE(published);
    EXPECT_FALSE(*published);
    EXPECT_EQ(file_contents(folder / "taken"), "first");
    EXPECT_TRUE(fs::exists(folder / "temp"));

    published = publish_new_file(folder / "temp", folder / "free");
    ASSERT_TRUE(published);
    EXPECT_TRUE(*published);
    EXPECT_EQ(file_contents(folder / "free"), "second");
    EXPECT_FALSE(fs::exists(folder / "temp"));

    fs::create_symlink(folder / "nowhere", folder / "dangling");
    auto claimed = claim_new_file(folder / "dangling");
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed) << "a dangling link is a taken name";
    claimed = claim_new_file(folder / "new");
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(*claimed);
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST(FilesTest, RemoveTouchesRegularFilesOnly) {
    TempFolder folder;
    std::ofstream(folder / "file") << "x";
    fs::create_directory(folder / "dir");
    std::ofstream(folder / "target") << "y";
    fs::create_symlink(folder / "target", folder / "link");
    EXPECT_TRUE(remove_regular_file(folder / "file"));
    EXPECT_FALSE(remove_regular_file(folder / "dir"));
    EXPECT_FALSE(remove_regular_file(folder / "link"));
    EXPECT_FALSE(remove_regular_file(folder / "missing"));
    EXPECT_TRUE(fs::exists(folder / "dir"));
    EXPECT_TRUE(fs::exists(folder / "target"));
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
}

TEST(FilesTest, TempSiblingKeepsTheExtensionLast) {
    auto temp = temp_sibling("/some/folder/clip.final.mov");
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->parent_path(), "/some/folder");
    EXPECT_EQ(temp->extension(), ".mov");
    EXPECT_TRUE(temp->filename().string().starts_with(".clip.final.mov."));
}

}  // namespace
}  // namespace vantro::platform
