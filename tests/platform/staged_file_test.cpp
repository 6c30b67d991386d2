/*
 * Checks how a file is replaced by way of a staged one: content goes to a separate file in the
 * target's folder, which takes the target's name only once it is whole. A StagedFile is created
 * beside its target, written, then named by replace or publish_new; one dropped without a name
 * removes its file. Descriptors opened before a replacement play the part of processes still using
 * the old file.
 */
#include "platform/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempFolder;
using Names = std::vector<std::string>;

std::string content_of(const fs::path& path) { return read_whole_file(path).value(); }

// Fills a file in place, without staging, so the setup doesn't lean on the staging under test.
void write_plain(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_all(fd.get(), bytes));
}

fs::perms permissions_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

fs::perms new_file_permissions() {
    // The mask can only be read by setting it, so it is put back at once; it belongs to the whole
    // process, and a file made in between would get no masking. With a mask of 022 the result is
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return fs::perms(0666 & ~mask);
}

// What another run holds open: the content it opened, whole.
std::string read_from(int fd) {
    char buffer[64] = {};
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, 0);
    return count < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(count));
}

TEST(StagedFile, WriteReplacingSwapsTheWholeFileAndKeepsItsPermissions) {
    TempFolder folder;
    const auto target = folder / "cache.json";
    ASSERT_TRUE(write_file_replacing(target, "first"));
    EXPECT_EQ(content_of(target), "first");
    EXPECT_EQ(permissions_of(target), new_file_permissions());

    ::chmod(target.c_str(), 0600);
    // Opened before the replacement, this descriptor stays tied to the old file. Had the second
    // write gone into that file in place, the read below would show the new bytes instead of
    // "first".
    UniqueFd reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    // The length is given because a plain literal would end at the zero byte: 6 + 1 + 6 = 13
    // bytes, all of which must reach the file.
    const std::string second("second\0longer", 13);
    ASSERT_TRUE(write_file_replacing(target, second));
    EXPECT_EQ(read_from(reader.get()), "first") << "a reader of the old file keeps reading it whole";
    EXPECT_EQ(content_of(target), second);
    EXPECT_EQ(permissions_of(target), fs::perms(0600));
    EXPECT_EQ(names_in(folder.path()), Names{"cache.json"}) << "no staged file is left behind";
}

TEST(StagedFile, WriteReplacingRefusesFoldersLinksAndMissingFolders) {
    TempFolder folder;
    fs::create_directory(folder / "dir");
    auto into_folder = write_file_replacing(folder / "dir", "x");
    ASSERT_FALSE(into_folder);
    EXPECT_EQ(into_folder.message(), "Is a directory (os error 21)");

    TempFolder outside;
    write_plain(outside / "secret", "keep");
    fs::create_symlink(outside / "secret", folder / "link");
    // A link is refused rather than followed or replaced: the file outside keeps its content and
    // the name stays a link.
    EXPECT_FALSE(write_file_replacing(folder / "link", "overwrite"));
    EXPECT_EQ(content_of(outside / "secret"), "keep");
    EXPECT_TRUE(fs::is_symlink(folder / "link"));

    auto missing_folder = write_file_replacing(folder / "absent" / "cache.json", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.message(), "No such file or directory (os error 2)");
    EXPECT_EQ(names_in(folder.path()), (Names{"dir", "link"}));
}

TEST(StagedFile, AFullDiskLeavesTheOldFileWholeAndNoStagedFile) {
    struct Case {
        const char* writer;
        std::function<Status(const fs::path& source, const fs::path& target)> write;
    };
    const Case cases[] = {
        {"write_file_replacing", [](const fs::path&, const fs::path& target) {
             return write_file_replacing(target, std::string(4096, 'n'));
         }},
        {"copy_file_replacing", [](const fs::path& source, const fs::path& target) {
             return copy_file_replacing(source, target);
         }},
        {"a staged file dropped after a failed write", [](const fs::path&, const fs::path& target) -> Status {
             // TRY returns a failed Status at once, so after a failed write replace is not
             // reached, and leaving the lambda destroys the staged file.
             auto staged = TRY(StagedFile::create_beside(target));
             TRY(staged.write(std::string(4096, 'n')));
             return staged.replace(target);
         }},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const auto source = folder / "new-tool";
        const auto target = folder / "tool";
        write_plain(source, std::string(4096, 'n'));
        write_plain(target, "old content");
        Status written = ok();
        {
            // The limit lasts for this block only: the 4096-byte source is written before it, and
            // the checks run after it.
            testing::SmallDisk disk(16);
            written = c.write(source, target);
        }
        ASSERT_FALSE(written) << c.writer;
        EXPECT_EQ(written.message(), "File too large (os error 27)") << c.writer;
        EXPECT_EQ(content_of(target), "old content") << c.writer;
        EXPECT_EQ(names_in(folder.path()), (Names{"new-tool", "tool"})) << c.writer;
    }
}

TEST(StagedFile, CopyReplacingTakesTheSourceModeAndLeavesARunningProgramItsFile) {
    TempFolder folder;
    const auto source = folder / "ffmpeg-new";
    const auto target = folder / "ffmpeg";
    write_plain(source, "new program");
    ::chmod(source.c_str(), 0750);
    write_plain(target, "old program");
    UniqueFd running(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(running);

    ASSERT_TRUE(copy_file_replacing(source, target));
    EXPECT_EQ(content_of(target), "new program");
    // 0750 comes from the source; the old target was created with at most 0644.
    EXPECT_EQ(permissions_of(target), fs::perms(0750));
    EXPECT_EQ(read_from(running.get()), "old program");
    EXPECT_EQ(names_in(folder.path()), (Names{"ffmpeg", "ffmpeg-new"}));

    auto missing = copy_file_replacing(folder / "absent", target);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
    EXPECT_EQ(content_of(target), "new program");
}

// Two installs copying the same program at once: each writes a file of its
// own, so the name ends up with one whole copy, never a mix of both.
TEST(StagedFile, WritersBesideOneNameNeverShareAFile) {
    TempFolder folder;
    const auto target = folder / "ffmpeg";
    auto first = StagedFile::create_beside(target);
    auto second = StagedFile::create_beside(target);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    ASSERT_TRUE(first->write("first install, the longer one"));
    ASSERT_TRUE(second->write("second"));
    // Both staged files are whole by now, so the order of the replace calls alone decides which
    // text the name ends up with.
    ASSERT_TRUE(second->replace(target));
    EXPECT_EQ(content_of(target), "second");
    ASSERT_TRUE(first->replace(target));
    EXPECT_EQ(content_of(target), "first install, the longer one");

    {
        auto late = StagedFile::create_beside(target);
        ASSERT_TRUE(late && late->write("late"));
        // Two results in one: the outer one says the call worked, the inner false that the name
        // was taken. The staged file then stays with `late`, which removes it at the end of the
        // block.
        auto published = late->publish_new(target);
        ASSERT_TRUE(published);
        EXPECT_FALSE(*published) << "a name that must be new is never written over";
        EXPECT_TRUE(fs::exists(late->path()));
        EXPECT_EQ(content_of(target), "first install, the longer one");
    }
    EXPECT_EQ(names_in(folder.path()), Names{"ffmpeg"}) << "the staged file that got no name is removed";
}

TEST(StagedFile, AFileForASecretIsOwnerOnlyBeforeItHoldsAnything) {
    TempFolder folder;
    // Permissions are given at creation and checked before the write, since a chmod after it would
    // leave a moment in which others could open the secret.
    auto staged = StagedFile::create_beside(folder / "key", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(staged);
    EXPECT_EQ(permissions_of(staged->path()), fs::perms(0600));
    ASSERT_TRUE(staged->write("secret"));
    ASSERT_TRUE(staged->flush_to_disk());
    ASSERT_TRUE(staged->replace(folder / "key"));
    EXPECT_EQ(permissions_of(folder / "key"), fs::perms(0600));
}

}  // namespace
}  // namespace vantro::platform
