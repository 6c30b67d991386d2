/*
 * Checks how the application root is chosen and how other locations follow from it. Small folder
 * trees play the part of a checkout and of an installed program: the root is looked for from the
 * executable, then from the working folder, and at last falls back to a folder under APPDATA. The
 * runtime test joins relative settings to that root, and the address test reads the COMFYUI
 * variables, set for one case at a time.
 */
#include "infra/config/paths.h"

#include <fstream>

#include <gtest/gtest.h>

#include "infra/config/app_config.h"
#include "support/temp_folder.h"

namespace vantro::infra::config {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempFolder;

// Creates the parent folders first, because an ofstream does not make them and would fail without
// a word.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "{}";
}

TEST(AppRoot, FindsTheProjectFolderAboveTheExecutable) {
    TempFolder folder;
    touch(folder / "project/package.json");
    fs::create_directories(folder / "project/src");
    touch(folder / "project/build/release/vantro");
    // The search climbs past release and build to project, which holds both package.json and src.
    EXPECT_EQ(find_dev_project_root_from(folder / "project/build/release/vantro"), folder / "project");
    EXPECT_EQ(app_root_from(folder / "project/build/release/vantro", folder.path()), folder / "project");

    touch(folder / "lonely/bin/vantro");
    EXPECT_EQ(find_dev_project_root_from(folder / "lonely/bin/vantro"), std::nullopt);
}

TEST(AppRoot, FallsBackFromTheWorkingFolderToThePerUserFolder) {
    TempFolder folder;
    ScopedEnvironment appdata("APPDATA", (folder / "appdata").string());
    const fs::path elsewhere = folder / "installed/vantro";
    touch(elsewhere);

    touch(folder / "checkout/package.json");
    fs::create_directories(folder / "checkout/src");
    EXPECT_EQ(app_root_from(elsewhere, folder / "checkout/src"), folder / "checkout") << "working in the source folder";
    EXPECT_EQ(app_root_from(elsewhere, folder / "checkout"), folder / "checkout") << "working in the project folder";

    touch(folder / "only-package/package.json");
    EXPECT_EQ(app_root_from(elsewhere, folder / "only-package"), folder / "appdata/com.quorvel.ai")
        << "one marker is not enough";
    // Without an executable path the working folder is still tried, and here it has no markers
    // either.
    EXPECT_EQ(app_root_from(std::nullopt, folder / "installed"), folder / "appdata/com.quorvel.ai");
}

TEST(RuntimePaths, ResolveAgainstTheApplicationRootUnlessAbsolute) {
    TempFolder folder;
    ScopedEnvironment appdata("APPDATA", folder.path().string());
    RuntimeConfig runtime;
    runtime.runtime_root = "/opt/rt";
    EXPECT_EQ(resolve_runtime_root(runtime), fs::path("/opt/rt"));
    EXPECT_EQ(python_executable(runtime), fs::path("/opt/rt/envs/comfyui-default/bin/python3"));
    EXPECT_EQ(comfyui_main_path(runtime), fs::path("/opt/rt/comfyui/main.py"));
    runtime.runtime_root = "rt";
    // The expectation calls app_root() rather than naming a folder, since the result depends on
    // where the test runs.
    EXPECT_EQ(resolve_runtime_root(runtime), app_root() / "rt");
    EXPECT_EQ(resolve_data_root(runtime), app_root() / ".local/data");
    EXPECT_EQ(resolve_python_path(runtime), std::nullopt);
    runtime.python_path = "py/bin/python3";
    EXPECT_EQ(resolve_python_path(runtime), app_root() / "py/bin/python3");
}

TEST(ComfyuiAddress, PortAndAddressVariables) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint16_t> port;
    };
    // Blanks around the number and a leading plus are accepted. 0 and 65535 are the ends of the
    // 16-bit range; 70000 lies above it and must give nullopt, not wrap round to 4464.
    const Case cases[] = {
        {"+8080", 8080}, {" 8080 ", 8080}, {"0", 0},           {"65535", 65535},        {"70000", std::nullopt},
        {"-1", std::nullopt}, {"8080x", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}, {"+", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnvironment port("COMFYUI_PORT", c.value);
        EXPECT_EQ(comfyui_port_from_env(), c.port) << c.value.value_or("<unset>");
    }
    {
        // A variable of blanks alone counts as unset, so the address is built from the trimmed
        // host and the port.
        ScopedEnvironment address("COMFYUI_BASE_URL", "   ");
        EXPECT_EQ(comfyui_base_url(" 127.0.0.1 ", 18188), "http://127.0.0.1:18188");
    }
    {
        ScopedEnvironment address("COMFYUI_BASE_URL", " http://box:1 ");
        EXPECT_EQ(comfyui_base_url("127.0.0.1", 18188), "http://box:1");
    }
}

}  // namespace
}  // namespace vantro::infra::config
