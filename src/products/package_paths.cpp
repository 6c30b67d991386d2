/*
 * Turns the names in a product package into paths on disk and reports a bad one together with the
 * part it belongs to. The path functions join a fixed base folder with the catalog's text through
 * platform::contained_path and pass a failure through named, which puts the kind and id in front
 * of the message. check_package_paths applies only the text rule, so it needs no root folder and
 * can run before any install location is known.
 */
#include "products/package_paths.h"

#include "platform/contained_path.h"
#include "platform/utf8.h"

namespace vantro::products {
namespace fs = std::filesystem;
namespace {

// Success passes through unchanged; a failure for model "m1" reads "model m1: " followed by the
// original message. The overload below does the same for checks that yield no path.
Result<fs::path> named(Result<fs::path> path, std::string_view what, std::string_view id) {
    if (!path) return fail("{} {}: {}", what, id, path.message());
    return path;
}

Status named(Status status, std::string_view what, std::string_view id) {
    if (!status) return fail("{} {}: {}", what, id, status.message());
    return ok();
}

bool is_blank(std::string_view text) { return platform::trim_white_space(text).empty(); }

}  // namespace

Result<fs::path> workflow_install_folder(const fs::path& data_root, const WorkflowSpec& workflow) {
    return named(platform::contained_path(data_root / "product-packages", workflow.source_entry), "workflow", workflow.id);
}

Result<fs::path> model_file_path(const fs::path& runtime_root, const ModelDependency& model) {
    // Tested before the join so that a missing path gets a message of its own instead of one about
    // containment.
    if (is_blank(model.path)) return fail("model {} is missing required path", model.id);
    return named(platform::contained_path(runtime_root / "comfyui" / "models", model.path), "model", model.id);
}

// Only an absent target name falls back to the id; a present but empty one is used as it is. The
// view points into `node`, which must outlive it.
std::string_view custom_node_folder_name(const CustomNodeDependency& node) {
    return node.target_dir_name ? std::string_view(*node.target_dir_name) : std::string_view(node.id);
}

Result<fs::path> custom_node_folder(const fs::path& runtime_root, const CustomNodeDependency& node) {
    return named(platform::contained_path(runtime_root / "comfyui" / "custom_nodes", custom_node_folder_name(node)),
                 "custom node", node.id);
}

Result<fs::path> local_source_path(const fs::path& app_root, const DownloadSource& source) {
    // A source is named by its type in the error, and its value is taken relative to the
    // application root itself, with no fixed subfolder between.
    return named(platform::contained_path(app_root, source.value), "source", source.type);
}

// Checks the workflow, then the models, then the custom nodes, and stops at the first failure, so
// later problems show only once the earlier ones are gone. Custom nodes are checked under the same
// folder name that custom_node_folder will use.
Status check_package_paths(const ProductPackageManifest& package) {
    TRY(named(platform::check_relative_path_text(package.workflow.source_entry), "workflow", package.workflow.id));
    for (const auto& model : package.dependencies.models) {
        if (is_blank(model.path)) continue;  // preparation reports it when it installs
        TRY(named(platform::check_relative_path_text(model.path), "model", model.id));
    }
    for (const auto& node : package.dependencies.custom_nodes) {
        TRY(named(platform::check_relative_path_text(custom_node_folder_name(node)), "custom node", node.id));
    }
    return ok();
}

}  // namespace vantro::products
