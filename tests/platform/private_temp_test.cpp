/*
 * Checks the folder "tmp" that is kept for the owner alone inside a given local folder, and the
 * files created in it. The folder is made when missing, narrowed when too open, and refused when
 * it is a link, a file or another user's. Creating a file goes through the same folder, so a
 * refused folder gives no file either. The tests compare real mode bits, with the umask cleared
 * where something new is created.
 */
#include "platform/private_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

using vantro::testing::TempFolder;

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission bits along with setuid, setgid and sticky. After a failed lstat the zeroed status
// gives mode 0, and the test goes on.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The umask of the process, set for one test so that it cannot hide a mode
// that relies on it.
class ScopedUmask {
public:
    // umask returns the old mask while setting the new one, and the destructor puts that old mask
    // back.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(PrivateTempFolder, IsCreatedPrivateTogetherWithTheLocalFolder) {
    TempFolder base;
    // Under a mask of 077 a folder asked for with 0777 would come out as 0700 and pass. With 0 the
    // requested mode shows unchanged.
    ScopedUmask open_umask(0);
    auto folder = private_temp_folder(base / ".local");
    ASSERT_TRUE(folder) << folder.message();
    EXPECT_EQ(*folder, base / ".local" / "tmp");
    EXPECT_EQ(mode_of(*folder), 0700);
}

TEST(PrivateTempFolder, ExistingFolderIsNarrowedToTheOwner) {
    TempFolder base;
    std::filesystem::create_directories(base / ".local" / "tmp");
    ::chmod((base / ".local" / "tmp").c_str(), 0777);
    auto folder = private_temp_folder(base / ".local");
    ASSERT_TRUE(folder) << folder.message();
    EXPECT_EQ(mode_of(*folder), 0700);
}

TEST(PrivateTempFolder, RefusesALinkAFileAndAForeignOwner) {
    TempFolder base;
    const auto elsewhere = base / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);

    const auto linked = base / "linked";
    std::filesystem::create_directories(linked);
    // The target has mode 0755, so narrowing the folder through the link would show as 0700 on
    // "elsewhere".
    std::filesystem::create_directory_symlink(elsewhere, linked / "tmp");
    auto through_link = private_temp_folder(linked);
    ASSERT_FALSE(through_link);
    EXPECT_NE(through_link.message().find("symbolic link"), std::string::npos) << through_link.message();
    EXPECT_EQ(mode_of(elsewhere), 0755) << "the link's target must be left alone";
    EXPECT_FALSE(create_private_temp_file(linked, "x-", ".tmp"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    const auto with_file = base / "with_file";
    std::filesystem::create_directories(with_file);
    std::ofstream(with_file / "tmp") << "not a folder";
    auto over_file = private_temp_folder(with_file);
    ASSERT_FALSE(over_file);
    EXPECT_NE(over_file.message().find("not a folder"), std::string::npos) << over_file.message();

    // The link and file checks above have already run for every user; only the rest needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    const auto foreign = base / "foreign";
    std::filesystem::create_directories(foreign / "tmp");
    ASSERT_EQ(::chown((foreign / "tmp").c_str(), 65534, 65534), 0);
    auto foreign_owner = private_temp_folder(foreign);
    ASSERT_FALSE(foreign_owner);
    EXPECT_NE(foreign_owner.message().find("owned by another user"), std::string::npos) << foreign_owner.message();
}

TEST(PrivateTempFile, IsNewOwnerOnlyCloseOnExecAndNamedByTheCaller) {
    TempFolder base;
    ScopedUmask open_umask(0);
    std::set<std::filesystem::path> names;
    // The set drops duplicates, so a single repeated name would leave fewer than 20 at the end.
    for (int index = 0; index < 20; ++index) {
        auto file = create_private_temp_file(base / ".local", "upload-", ".part");
        ASSERT_TRUE(file) << file.message();
        EXPECT_EQ(file->path.parent_path(), base / ".local" / "tmp");
        const std::string name = file->path.filename().string();
        EXPECT_TRUE(name.starts_with("upload-") && name.ends_with(".part")) << name;
        EXPECT_GT(name.size(), std::string("upload-.part").size()) << "the name needs a random part";
        EXPECT_EQ(mode_of(file->path), 0600);
        EXPECT_TRUE(::fcntl(file->fd.get(), F_GETFD) & FD_CLOEXEC);
        names.insert(file->path);

        // Written through the descriptor and read back through the path, which shows that both
        // mean the same file.
        ASSERT_EQ(::write(file->fd.get(), "data", 4), 4);
        std::ifstream written(file->path);
        std::string content;
        written >> content;
        EXPECT_EQ(content, "data");
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST(PrivateTempFile, RefusesNamePartsThatLeaveTheFolder) {
    TempFolder base;
    EXPECT_FALSE(create_private_temp_file(base / ".local", "../", ".tmp"));
    EXPECT_FALSE(create_private_temp_file(base / ".local", "x", "/y"));
    // The length is given so that the NUL and the "b" after it belong to the name part.
    EXPECT_FALSE(create_private_temp_file(base / ".local", std::string_view("a\0b", 3), ""));
    // Not even ".local" exists, so the name parts are refused before any folder is made.
    EXPECT_TRUE(std::filesystem::is_empty(base.path()));
}

}  // namespace
}  // namespace vantro::platform
