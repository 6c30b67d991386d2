/*
 * Runs the file commands against real temporary folders: saving bytes, removing a file, picking a
 * free file name and allocating a product folder in the workspace. A test lays out files, calls a
 * command, then checks the returned path or error text together with what is on disk afterwards.
 * Steps within a test build on the files and folders that earlier steps made, so their order
 * matters.
 */
#include "api/file_operations.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/settings_fixture.h"
#include "support/temp_folder.h"
#include "support/file_contents.h"

namespace vantro::api::file_operations {
namespace {

using vantro::testing::file_contents;

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempFolder;
using testing::WorkspaceTest;

// The stream is a temporary, so the byte is flushed and closed before this returns. The parent
// folder must exist, since ofstream creates none and a failed open goes unreported here.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(FileCommandsTest, SaveBinaryFileWritesOverwritesAndRefuses) {
    TempFolder folder;
    const std::vector<std::uint8_t> bytes{0, 1, 254, 255};
    // None of the three parent folders exists yet, so the save has to create them, and the quotes
    // and non-ASCII letters must survive in the name.
    const auto path = folder / "made/on the/way/文件 \"q\".bin";
    ASSERT_TRUE(save_binary_file("  " + path.string() + "\n", bytes));
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(file_contents(path), std::string("\x00\x01\xfe\xff", 4));
    ASSERT_TRUE(save_binary_file(path.string(), std::vector<std::uint8_t>{7}));
    EXPECT_EQ(file_contents(path), "\x07");
    // One name means the overwrite left no temporary file beside the target.
    EXPECT_EQ(names_in(path.parent_path()).size(), 1u);

    EXPECT_EQ(save_binary_file("  ", bytes).message(), "文件路径不能为空。");
    EXPECT_EQ(save_binary_file("/", bytes).message(), "文件路径无效，缺少父目录。");
    // A regular file stands where a parent folder is needed.
    touch(folder / "plain");
    EXPECT_TRUE(save_binary_file((folder / "plain/child").string(), bytes).message().starts_with("创建目录失败: "));
    fs::create_directory(folder / "a folder");
    EXPECT_EQ(save_binary_file((folder / "a folder").string(), bytes).message(), "保存文件失败: Is a directory (os error 21)");

    // Saving through a link must fail and leave the linked file's content alone.
    TempFolder outside;
    std::ofstream(outside / "victim") << "keep";
    fs::create_symlink(outside / "victim", folder / "link");
    EXPECT_TRUE(save_binary_file((folder / "link").string(), bytes).message().starts_with("保存文件失败: "));
    EXPECT_EQ(file_contents(outside / "victim"), "keep");
}

TEST(FileCommandsTest, RemoveFileIfExistsDeletesOnlyRegularFiles) {
    TempFolder folder;
    touch(folder / "gone.png");
    fs::create_directory(folder / "kept");
    TempFolder outside;
    touch(outside / "target");
    fs::create_symlink(outside / "target", folder / "link");
    // A folder, a missing path, an empty path and a link all report success too, though nothing is
    // deleted for them.
    for (const std::string& path : {" " + (folder / "gone.png").string() + " ", (folder / "kept").string(),
                                    (folder / "missing").string(), std::string(), (folder / "link").string()})
        EXPECT_TRUE(remove_file_if_exists(path)) << path;
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"kept", "link"}));
    EXPECT_TRUE(fs::exists(outside / "target"));
}

TEST(FileCommandsTest, ResolveIncrementalFilePath) {
    TempFolder folder;
    EXPECT_EQ(resolve_incremental_file_path("\t").message(), "文件路径不能为空。");
    // The folder sub does not exist, and the double slash and dots come back as written: just the
    // outer spaces go.
    const std::string unnormalised = folder.path().string() + "//sub/../封面.png";
    EXPECT_EQ(*resolve_incremental_file_path("  " + unnormalised + "  "), unnormalised);
    touch(folder / "封面.png");
    EXPECT_EQ(*resolve_incremental_file_path((folder / "封面.png").string()), (folder / "封面2.png").string());
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"封面.png"})) << "nothing is created";
}


TEST_F(WorkspaceTest, AllocateProductLibraryDirectory) {
    const auto library = root() / "商品库";
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), "  新品/春:款  "), (library / "新品_春_款").string());
    EXPECT_TRUE(fs::is_directory(library / "新品_春_款"));
    // A plain file also occupies a name, so the next free number is 3.
    touch(library / "新品_春_款2");
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), "新品/春:款"), (library / "新品_春_款3").string());
    // Names of dots and spaces fall back to the placeholder, which is numbered like other names.
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), " ... "), (library / "未命名产品").string());
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), ".."), (library / "未命名产品2").string());

    fixture_.set("app.locale", "en");
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), "Spring"), (root() / "Products/Spring").string());

    fixture_.set("workspace.root", (root() / "missing").string());
    EXPECT_EQ(allocate_product_library_directory(fixture_.settings(), "x").message(),
              "工作目录无效或不存在，请在系统设置中重新选择。");
    fixture_.set("workspace.root", "   ");
    EXPECT_EQ(allocate_product_library_directory(fixture_.settings(), "x").message(), "请先在系统设置中配置工作目录。");
}

TEST_F(WorkspaceTest, AllocateProductLibraryDirectoryReportsAnUncreatableLibrary) {
    touch(root() / "商品库");  // a file where the library folder belongs
    EXPECT_TRUE(allocate_product_library_directory(fixture_.settings(), "x")
                    .message()
                    .starts_with("app_state_create_workspace_library_failed:"));
}


}  // namespace
}  // namespace vantro::api::file_operations
