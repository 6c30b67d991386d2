/*
 * Checks that a UniqueFd closes its descriptor when it is overwritten or destroyed, and that a
 * moved-from or released one closes nothing.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantro::platform {
namespace {

// F_GETFD fails on a closed number. Numbers are reused, so a check for closed holds only while
// nothing else is opened in between.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesExactlyWhatItOwns) {
    int first = open_null();
    int second = open_null();
    ASSERT_TRUE(is_open(first));
    ASSERT_TRUE(is_open(second));
    {
        UniqueFd owner(first);
        UniqueFd other(second);
        owner = std::move(other);  // gives up `first`, takes `second`
        EXPECT_FALSE(is_open(first));
        EXPECT_FALSE(other.valid());
        EXPECT_EQ(owner.get(), second);

        UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner.valid());
        EXPECT_TRUE(is_open(second));
    }
    EXPECT_FALSE(is_open(second));
}

TEST(UniqueFd, ReleaseHandsOverWithoutClosing) {
    int fd = open_null();
    {
        UniqueFd owner(fd);
        EXPECT_EQ(owner.release(), fd);
        EXPECT_FALSE(owner);
    }
    // The test owns the descriptor again and has to close it itself.
    EXPECT_TRUE(is_open(fd));
    ::close(fd);
}

}  // namespace
}  // namespace vantro::platform
