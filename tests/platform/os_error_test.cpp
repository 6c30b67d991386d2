/*
 * Checks that an error number, given plain or as a system error_code, becomes the system's message
 * followed by the code.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vantro::platform {
namespace {

TEST(OsErrorText, IsTheSystemMessageFollowedByTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::error_code(EACCES, std::system_category())), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vantro::platform
