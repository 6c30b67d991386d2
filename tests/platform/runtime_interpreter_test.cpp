/*
 * Pins where an environment lives under a runtime root: its own folder below envs, with the
 * interpreter at bin/python3 and pip.conf beside bin.
 */
#include "platform/runtime_interpreter.h"

#include <gtest/gtest.h>

namespace vantro::platform {
namespace {

TEST(RuntimeInterpreter, InterpreterAndPipConfigurationShareTheEnvironmentFolder) {
    const std::filesystem::path root = "/srv/app/.local/runtime";
    EXPECT_EQ(runtime_interpreter_path(root, "comfyui-default"),
              std::filesystem::path("/srv/app/.local/runtime/envs/comfyui-default/bin/python3"));
    EXPECT_EQ(runtime_pip_config_path(root, "comfyui-default"),
              std::filesystem::path("/srv/app/.local/runtime/envs/comfyui-default/pip.conf"));
    // A second name shows that the folder follows the argument.
    EXPECT_EQ(runtime_environment_folder(root, "other"), std::filesystem::path("/srv/app/.local/runtime/envs/other"));
}

}  // namespace
}  // namespace vantro::platform
