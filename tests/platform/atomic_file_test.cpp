/*
 * Checks that replacing a file either swaps in the whole new content or changes nothing. Each test
 * works in its own temporary folder, writes through replace_file_contents, reads back through
 * read_file_bytes, and counts the folder's entries to catch leftovers. The second test changes the
 * file size limit and the SIGXFSZ action for the whole process, so both are put back before the
 * first assertion that could leave the test early.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheWholeFileAndKeepsItsPermissions) {
    TempFolder folder;
    const auto target = folder / "cache.json";
    ASSERT_TRUE(replace_file_contents(target, "first"));
    EXPECT_EQ(*read_file_bytes(target), "first");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));

    ::chmod(target.c_str(), 0600);
    // A reader that opened the old file keeps reading the old content whole.
    int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(replace_file_contents(target, "second, longer"));
    char buffer[32] = {};
    // Five is the length of "first". Had the file been rewritten in place, this descriptor would
    // yield the 14 bytes of "second, longer".
    ASSERT_EQ(::read(reader, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    ::close(reader);

    EXPECT_EQ(*read_file_bytes(target), "second, longer");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(entries_in(folder.path()), 1u) << "no temporary file is left behind";
}

TEST(AtomicFile, AWriteThatFailsLeavesTheOldFileAndNoTemporaryFile) {
    TempFolder folder;
    const auto target = folder / "cache.json";
    ASSERT_TRUE(replace_file_contents(target, "old content"));

    // A disk that takes 16 bytes and no more.
    struct sigaction ignore {}, previous {};
    // Passing the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with EFBIG, error 27, instead.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit drops; the hard limit stays, so the saved value can be restored without
    // privileges.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto written = replace_file_contents(target, std::string(4096, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(written);
    EXPECT_NE(written.message().find("(os error 27)"), std::string::npos) << written.message();
    EXPECT_EQ(*read_file_bytes(target), "old content");
    EXPECT_EQ(entries_in(folder.path()), 1u);

    auto missing_folder = replace_file_contents(folder / "absent" / "cache.json", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_NE(missing_folder.message().find("(os error 2)"), std::string::npos) << missing_folder.message();
}

}  // namespace
}  // namespace vantro::platform
