/*
 * Checks that paths named by a product package manifest land beneath their base folders, and that
 * a path which is absolute or climbs out is refused with a message naming the part it belongs to.
 * The first test calls the function for each kind of part directly; the second runs the check over
 * whole manifests built by package_with.
 */
#include "products/package_paths.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vantro::products {
namespace {

namespace fs = std::filesystem;

// Fills the remaining fields with fixed values so that a case varies just the paths under test.
// The id "wf" reappears in the expected workflow messages.
ProductPackageManifest package_with(std::string source_entry, std::vector<ModelDependency> models = {},
                                    std::vector<CustomNodeDependency> nodes = {}) {
    ProductPackageManifest package;
    package.id = "p";
    package.version = "1";
    package.workflow.id = "wf";
    package.workflow.source_entry = std::move(source_entry);
    package.dependencies.models = std::move(models);
    package.dependencies.custom_nodes = std::move(nodes);
    return package;
}

TEST(PackagePaths, PlacesEachPartInsideItsFolder) {
    testing::TempFolder folder;
    const auto data = folder / "data";
    const auto runtime = folder / "runtime";

    EXPECT_EQ(*workflow_install_folder(data, package_with("portrait").workflow), data / "product-packages" / "portrait");
    // A backslash in the manifest separates folders on every platform, so this path gains a
    // "checkpoints" level.
    EXPECT_EQ(*model_file_path(runtime, {"sd", "checkpoints\\sd.safetensors", {}}),
              runtime / "comfyui" / "models" / "checkpoints" / "sd.safetensors");
    // With no folder given, the node's first field, "ipadapter", serves as the folder name.
    EXPECT_EQ(*custom_node_folder(runtime, {"ipadapter", std::nullopt, {}, {}}),
              runtime / "comfyui" / "custom_nodes" / "ipadapter");
    EXPECT_EQ(*custom_node_folder(runtime, {"ipadapter", "ComfyUI_IPAdapter", {}, {}}),
              runtime / "comfyui" / "custom_nodes" / "ComfyUI_IPAdapter");
    EXPECT_EQ(*local_source_path(folder.path(), {"local_file", "resources/wf.json", {}, {}, {}, {}}),
              folder / "resources" / "wf.json");

    // Messages quote the path exactly as the manifest wrote it, before any separator is converted.
    EXPECT_EQ(workflow_install_folder(data, package_with("../../home").workflow).message(),
              "workflow wf: path `../../home` leaves its base folder");
    EXPECT_EQ(model_file_path(runtime, {"sd", "/etc/passwd", {}}).message(), "model sd: path `/etc/passwd` is not relative");
    EXPECT_EQ(model_file_path(runtime, {"sd", "  ", {}}).message(), "model sd is missing required path");
    // An empty folder text counts as given, so it is refused instead of falling back to "n".
    EXPECT_EQ(custom_node_folder(runtime, {"n", "", {}, {}}).message(), "custom node n: path `` names no file or folder");
    // The fallback name goes through the same check as an explicit folder.
    EXPECT_EQ(custom_node_folder(runtime, {"..", std::nullopt, {}, {}}).message(),
              "custom node ..: path `..` leaves its base folder");
    EXPECT_EQ(local_source_path(folder.path(), {"local_dir", "C:\\nodes", {}, {}, {}, {}}).message(),
              "source local_dir: path `C:\\nodes` is not relative");
}

TEST(PackagePaths, NamesTheFirstPartOfAPackageThatWouldLeaveItsFolder) {
    // The blank model path passes here, although model_file_path reports it as missing when asked
    // for that model.
    EXPECT_TRUE(check_package_paths(package_with("portrait", {{"m", "loras/a.safetensors", {}}, {"blank", " ", {}}},
                                                 {{"n", std::nullopt, {}, {}}})));
    struct Case {
        ProductPackageManifest package;
        std::string message;
    };
    // Depth is what counts, not the mere presence of "..": "a/../.." goes down one level, back to
    // the base, then above it, and is refused.
    const Case cases[] = {
        {package_with(""), "workflow wf: path `` names no file or folder"},
        {package_with("a/../.."), "workflow wf: path `a/../..` leaves its base folder"},
        {package_with("ok", {{"m", "..\\..\\x.bin", {}}}), "model m: path `..\\..\\x.bin` leaves its base folder"},
        {package_with("ok", {}, {{"n", "/tmp/n", {}, {}}}), "custom node n: path `/tmp/n` is not relative"},
        {package_with("ok", {}, {{"", std::nullopt, {}, {}}}), "custom node : path `` names no file or folder"},
    };
    for (const auto& c : cases) {
        auto checked = check_package_paths(c.package);
        // Stops before message() is read from a result that holds no error.
        ASSERT_FALSE(checked) << c.message;
        EXPECT_EQ(checked.message(), c.message);
    }
}

}  // namespace
}  // namespace vantro::products
