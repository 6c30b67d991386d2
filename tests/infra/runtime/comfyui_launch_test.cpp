/*
 * Checks how a ComfyUI launch is put together without starting a process: whether a help text
 * offers an option, which arguments and environment follow from the configuration, and which
 * interpreter path is accepted. The path checks use a temporary runtime tree, and the other tests
 * work on plain values.
 */
#include "infra/runtime/comfyui_launch.h"

#include <gtest/gtest.h>

#include "infra/config/app_config.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime::comfyui_launch {
namespace {

using testing::TempFolder;

TEST(ComfyuiLaunch, HelpMentionsAnOptionOnlyAsAWholeWord) {
    struct Case {
        std::string help;
        std::string option;
        bool mentioned;
    };
    // An option counts when it starts the text or follows white space, and ends at white space, a
    // comma or the end of the text. So `--enable-manager` is not found in
    // `--enable-manager-legacy-ui`, where a hyphen follows, nor in the bracketed usage line.
    const Case cases[] = {
        {"  --enable-manager-legacy-ui     use the old ui\n", "--enable-manager", false},
        {"  --enable-manager-legacy-ui     use the old ui\n", "--enable-manager-legacy-ui", true},
        {"  --enable-manager, --em  enable it\r\n", "--enable-manager", true},
        {"--enable-manager", "--enable-manager", true},
        {"\t--enable-manager\tenable\n", "--enable-manager", true},
        {"usage: main.py [--enable-manager]\n", "--enable-manager", false},
        {"", "--enable-manager", false},
    };
    for (const auto& c : cases) EXPECT_EQ(help_mentions(c.help, c.option), c.mentioned) << c.help << " / " << c.option;
}

TEST(ComfyuiLaunch, ServerCommandLineAndEnvironmentFollowTheConfiguration) {
    auto config = config::AppConfig::defaults();
    config.runtime.comfyui_port = 18188;
    config.runtime.comfyui_host = "127.0.0.1";
    config.installer.pip_index_url = "https://index.example/simple";
    // The last member holds the overrides: two names that the launch sets itself, to show which
    // value wins, and one that it does not know.
    RuntimePaths paths{"/r/envs/e/bin/python3", "/r/comfyui/main.py", "/r/comfyui",
                       {{"PYTHONNOUSERSITE", "0"}, {"PIP_INDEX_URL", "https://override/simple"}, {"EXTRA", "x"}}};

    // The whole list is compared, so an extra argument or a changed order fails too.
    EXPECT_EQ(comfyui_arguments(config, paths, Manager::Omitted, ManagerLegacyUi::Omitted),
              (std::vector<std::string>{"/r/comfyui/main.py", "--listen", "127.0.0.1", "--port", "18188", "--cpu"}));
    EXPECT_EQ(comfyui_arguments(config, paths, Manager::Enabled, ManagerLegacyUi::Enabled).back(), "--enable-manager-legacy-ui");

    auto environment = comfyui_environment(config, paths);
    EXPECT_EQ(environment["PYTHONNOUSERSITE"], "0") << "an override replaces the value set before it";
    EXPECT_EQ(environment["PIP_INDEX_URL"], "https://override/simple");
    // The configured pip index also reaches uv. No override names this variable, so the configured
    // value stays, unlike for pip above.
    EXPECT_EQ(environment["UV_INDEX_URL"], "https://index.example/simple");
    EXPECT_EQ(environment["EXTRA"], "x");
    EXPECT_TRUE(environment.contains("PATH")) << "the application's own environment is kept";
}

TEST(ComfyuiLaunch, PathsAreCheckedBeforeAnythingRuns) {
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    // Nothing has been created yet, so the message shows the default place of the managed
    // interpreter.
    auto missing = resolve_runtime_paths(config, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "managed runtime python not found: " + (folder / "runtime/envs/comfyui-default/bin/python3").string());

    testing::make_runtime_tree(folder / "runtime");
    // Set once the managed tree exists, so that a fallback to it would succeed and be noticed.
    config.runtime.python_path = (folder / "elsewhere/python3").string();
    auto configured = resolve_runtime_paths(config, {});
    ASSERT_FALSE(configured) << "a configured interpreter that does not exist is not replaced by the managed one";
    EXPECT_EQ(configured.message(), "managed runtime python not found: " + (folder / "elsewhere/python3").string());

    // With no path configured, the managed interpreter, there since the tree was made, is used
    // again.
    config.runtime.python_path.reset();
    auto found = resolve_runtime_paths(config, {{"A", "1"}});
    ASSERT_TRUE(found) << found.message();
    EXPECT_EQ(found->working_dir, folder / "runtime/comfyui");
    EXPECT_EQ(found->env_overrides.at("A"), "1");
}

}  // namespace
}  // namespace vantro::infra::runtime::comfyui_launch
