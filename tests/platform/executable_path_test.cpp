#include "platform/executable_path.h"

#include <errno.h>

#include <gtest/gtest.h>

namespace vantro::platform {
namespace {

TEST(ExecutablePath, IsTheAbsolutePathOfTheRunningProgram) {
    auto path = executable_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    // argv[0], as the test runner started us, names the same file.
    EXPECT_EQ(*path, std::filesystem::canonical(program_invocation_name));
}

}  // namespace
}  // namespace vantro::platform
