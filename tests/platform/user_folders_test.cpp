/*
 * Checks how user_folder picks its base from the environment: APPDATA, then XDG_DATA_HOME, then
 * .local/share under HOME, then the current folder, with the same last folder name added to each.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

using vantro::testing::ScopedEnvironment;
using vantro::testing::TempFolder;

TEST(UserFolder, PrefersAppDataThenXdgDataHomeThenHome) {
    struct Case {
        std::optional<std::string> app_data;
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home;
        std::string expected;
    };
    // A value that can't be used falls through to the next choice: a relative or empty
    // XDG_DATA_HOME leads to HOME, and an empty HOME counts as none.
    const Case cases[] = {
        {"/data/app", "/xdg", "/home/u", "/data/app/com.quorvel.ai"},
        {"/data/\xFF", "/xdg", "/home/u", "/xdg/com.quorvel.ai"},  // not UTF-8: ignored
        {std::nullopt, "/xdg", "/home/u", "/xdg/com.quorvel.ai"},
        {std::nullopt, "relative", "/home/u", "/home/u/.local/share/com.quorvel.ai"},
        {std::nullopt, "", "/home/u", "/home/u/.local/share/com.quorvel.ai"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/com.quorvel.ai"},
        {std::nullopt, std::nullopt, "", "./com.quorvel.ai"},
        {std::nullopt, std::nullopt, std::nullopt, "./com.quorvel.ai"},
    };
    for (const auto& c : cases) {
        // All three are set in every round, so the machine's own values can't decide the result.
        ScopedEnvironment app_data("APPDATA", c.app_data);
        ScopedEnvironment xdg_data_home("XDG_DATA_HOME", c.xdg_data_home);
        ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(user_folder(), std::filesystem::path(c.expected)) << c.expected;
    }
}

TEST(UserFolder, IsNotCreated) {
    TempFolder base;
    // The base does exist here, so the folder could have been made; only its path may come back.
    ScopedEnvironment app_data("APPDATA", base.path().string());
    EXPECT_EQ(user_folder(), base / "com.quorvel.ai");
    EXPECT_FALSE(std::filesystem::exists(base / "com.quorvel.ai"));
}

}  // namespace
}  // namespace vantro::platform
