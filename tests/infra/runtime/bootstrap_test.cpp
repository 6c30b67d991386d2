/*
 * Checks how a runtime folder is set up and how the manifest records what was installed.
 * bootstrap_runtime either notes that external paths are used or copies a bundle into the runtime
 * root, and it reads the manifest first to decide whether a copy is needed. The tests write and
 * break manifests by hand, run the bootstrap several times on the same folder, and inspect both
 * the manifest and the files. The last test covers the link handling of the bundle copy alone.
 */
#include "infra/runtime/bootstrap.h"

#include <gtest/gtest.h>

#include "infra/config/app_config.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime::bootstrap {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Both roots are moved into the test's temporary folder, so that nothing touches the default
// locations.
config::RuntimeConfig runtime_in(const TempFolder& folder) {
    auto runtime = config::RuntimeConfig::defaults();
    runtime.runtime_root = (folder / "runtime").string();
    runtime.data_root = (folder / "data").string();
    return runtime;
}

TEST(Bootstrap, ManifestIsWrittenPrettyAndReadBack) {
    // The missing version must appear as null instead of being left out, and the quotes in the
    // bundle path check the escaping.
    RuntimeManifest manifest{"0.1.0", "comfyui-default", std::nullopt, "1700000000", InstallMode::ManagedBundle, "/b \"x\""};
    EXPECT_EQ(manifest_text(manifest),
              "{\n  \"runtime_version\": \"0.1.0\",\n  \"env_name\": \"comfyui-default\",\n  \"comfyui_version\": null,\n"
              "  \"installed_at\": \"1700000000\",\n  \"install_mode\": \"managed_bundle\",\n  \"bundle_source\": \"/b \\\"x\\\"\"\n}");

    TempFolder folder;
    auto runtime = runtime_in(folder);
    fs::create_directories(folder / "runtime");
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // there is a manifest. A missing file is a success with nothing inside.
    EXPECT_FALSE(load_manifest(runtime).value()) << "no file is no manifest";
    ASSERT_TRUE(save_manifest(runtime, manifest));
    EXPECT_EQ(load_manifest(runtime).value(), manifest);
    // Counting the folder's entries catches any leftover, whatever its name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "runtime"), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";

    const std::pair<std::string, std::string> broken[] = {
        {"{not json", "failed to parse runtime manifest "},
        {R"({"runtime_version":"0.1.0","env_name":"e","install_mode":"managed_bundle"})", "missing field `installed_at`"},
        {R"({"runtime_version":"0.1.0","env_name":"e","installed_at":"1","install_mode":"portable"})", "failed to parse"},
        {R"(["0.1.0","e",null,"1","external_overrides",null])", ""},
    };
    for (const auto& [text, expected] : broken) {
        testing::write_text_file(manifest_path(runtime), text);
        auto loaded = load_manifest(runtime);
        // An entry without an expected message must load. That is the manifest written as a list,
        // whose values are taken in the order of the fields, so the fifth becomes the install
        // mode.
        if (expected.empty()) {
            ASSERT_TRUE(loaded) << loaded.message();
            EXPECT_EQ(loaded.value()->install_mode, InstallMode::ExternalOverrides);
        } else {
            ASSERT_FALSE(loaded) << text;
            EXPECT_NE(loaded.message().find(expected), std::string::npos) << loaded.message();
        }
    }
}

TEST(Bootstrap, ExternalOverridesAreRecordedWithoutCopying) {
    TempFolder folder;
    auto runtime = runtime_in(folder);
    // This file is never created, yet the bootstrap succeeds: an external path is recorded without
    // being checked for existence. No bundle source is needed either, unlike in the managed case.
    runtime.comfyui_main_path = (folder / "elsewhere/main.py").string();
    ASSERT_TRUE(bootstrap_runtime(runtime));
    for (auto sub : {"input", "output", "logs", "cache", "models"}) EXPECT_TRUE(fs::is_directory(folder / "data" / sub));
    auto manifest = load_manifest(runtime).value();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->install_mode, InstallMode::ExternalOverrides);
    EXPECT_FALSE(manifest->bundle_source);
}

TEST(Bootstrap, ManagedRuntimeIsInstalledFromTheBundleWhenMissingOrOld) {
    TempFolder folder;
    auto runtime = runtime_in(folder);
    // The order of these two calls follows the checks: first that a bundle source is set at all,
    // then that it exists.
    EXPECT_EQ(bootstrap_runtime(runtime).message(), "managed runtime is not installed and runtime.bundle_source is not configured");
    runtime.bundle_source = (folder / "bundle").string();
    EXPECT_EQ(bootstrap_runtime(runtime).message(), "runtime bundle source does not exist: " + (folder / "bundle").string());

    testing::make_runtime_tree(folder / "bundle");
    // These four names mark the limits of what the copy skips: .git and .gitignore are left out,
    // even in a subfolder, but x.git does not begin with .git and .GIT differs in case, so both
    // are copied.
    fs::create_directories(folder / "bundle/comfyui/.git");
    testing::write_text_file(folder / "bundle/comfyui/custom_nodes/.gitignore", "x");
    testing::write_text_file(folder / "bundle/comfyui/x.git", "kept");
    testing::write_text_file(folder / "bundle/comfyui/.GIT", "kept");
    testing::write_text_file(folder / "runtime/comfyui/user-file.txt", "mine");
    testing::write_text_file(folder / "runtime/comfyui/main.py", "old");

    // The first run finds no manifest and installs. It asks for 0.0.9 so that the manifest it
    // leaves falls short of the 0.1.0 required by the next run.
    runtime.required_runtime_version = "0.0.9";
    ASSERT_TRUE(bootstrap_runtime(runtime));
    runtime.required_runtime_version = "0.1.0";
    ASSERT_TRUE(bootstrap_runtime(runtime)) << "an older manifest makes it install again";
    EXPECT_EQ(load_manifest(runtime).value()->runtime_version, "0.1.0");
    EXPECT_EQ(load_manifest(runtime).value()->bundle_source, (folder / "bundle").string());
    EXPECT_NE(testing::file_contents(folder / "runtime/comfyui/main.py"), "old") << "bundle files replace the runtime's";
    EXPECT_EQ(testing::file_contents(folder / "runtime/comfyui/user-file.txt"), "mine") << "other files stay";
    EXPECT_FALSE(fs::exists(folder / "runtime/comfyui/.git"));
    EXPECT_FALSE(fs::exists(folder / "runtime/comfyui/custom_nodes/.gitignore"));
    EXPECT_TRUE(fs::exists(folder / "runtime/comfyui/x.git"));
    EXPECT_TRUE(fs::exists(folder / "runtime/comfyui/.GIT"));
    // Only the owner's execute bit is compared, as the other bits may differ between systems.
    EXPECT_EQ(fs::status(folder / "runtime/envs/comfyui-default/bin/python3").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    testing::write_text_file(manifest_path(runtime), "{broken");
    // The edit comes after the last good install, so a copy made despite the broken manifest would
    // overwrite it and be noticed.
    testing::write_text_file(folder / "runtime/comfyui/main.py", "edited");
    EXPECT_NE(bootstrap_runtime(runtime).message().find("failed to parse runtime manifest"), std::string::npos);
    EXPECT_EQ(testing::file_contents(folder / "runtime/comfyui/main.py"), "edited") << "nothing is copied over an unreadable manifest";
}

TEST(Bootstrap, BundleLinksAreMadeAgainWithTheirText) {
    TempFolder folder;
    fs::create_directories(folder / "bundle/lib");
    testing::write_text_file(folder / "bundle/a-target.txt", "t");
    // The link's text is relative to lib and must arrive unchanged. An absolute path would tie the
    // copy to the bundle's location.
    fs::create_symlink("../a-target.txt", folder / "bundle/lib/link");
    ASSERT_TRUE(copy_bundle_tree(folder / "bundle", folder / "dest"));
    EXPECT_EQ(fs::read_symlink(folder / "dest/lib/link"), "../a-target.txt");

    fs::create_directories(folder / "bundle2/a");
    // From bundle2/a this points to bundle2/z-missing, which does not exist. Such a link makes the
    // copy fail instead of being skipped or carried over.
    fs::create_symlink("../z-missing", folder / "bundle2/a/dangling");
    auto copied = copy_bundle_tree(folder / "bundle2", folder / "dest2");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.message().rfind("failed to inspect symlink target ", 0), 0u) << copied.message();
}

}  // namespace
}  // namespace vantro::infra::runtime::bootstrap
