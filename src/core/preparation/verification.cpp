/*
 * Checks the node classes a local product's package declares against those the ComfyUI server
 * reports, and repairs the nodes that fall short. Both entry points begin with load_nodes, which
 * takes a fresh snapshot of package and registered classes; a cloud product gives none and passes
 * without a check. verify_custom_nodes stops at the first node with a missing class and returns a
 * key that describes it. repair_missing_nodes collects all such nodes, stops the runtime,
 * reinstalls, and leaves the restart to its caller.
 */
#include "core/preparation/verification.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <set>
#include <vector>

#include "core/preparation/custom_nodes.h"
#include "core/preparation/python_packages.h"
#include "infra/comfyui/comfyui_client.h"
#include "infra/json/json_writer.h"
#include "infra/runtime/comfyui_launch.h"
#include "products/execution_mode.h"

namespace vantro::core::preparation {
namespace {

using products::CustomNodeDependency;
using products::ProductPackageManifest;

// A local product's package and the classes the running server registered;
// none for a cloud product, which has nothing on the runtime to check.
struct LoadedNodes {
    ProductPackageManifest package;
    std::set<std::string> registered;
};

// The two layers mean different things: a failed Result is a lookup or server error, while a
// successful but empty optional means there is nothing to verify or repair.
Result<std::optional<LoadedNodes>> load_nodes(const RunContext& run) {
    const auto product = run.manager.catalog().find_product(run.product_type);
    if (!product) return fail("product not found: {}", run.product_type);
    if (product->execution_mode == products::ExecutionMode::Cloud) return std::optional<LoadedNodes>{};
    if (!product->product_package_ref) return fail("local task is missing productPackageRef: {}", run.product_type);
    auto package = run.manager.catalog().find_product_package(*product->product_package_ref);
    if (!package) return fail("product package not found: {}", *product->product_package_ref);
    const auto classes = TRY(run.manager.runtime().object_info());
    std::set<std::string> registered;
    // A reply that is not an object leaves the set empty, so every declared class then counts as
    // missing.
    if (classes.is_object()) {
        for (const auto& [name, description] : classes.items()) registered.insert(name);
    }
    return std::optional<LoadedNodes>(LoadedNodes{std::move(*package), std::move(registered)});
}

// Keeps the order in which the package declares the classes; a node that declares none gives an
// empty list.
std::vector<std::string> missing_classes(const CustomNodeDependency& node, const std::set<std::string>& registered) {
    std::vector<std::string> missing;
    for (const auto& name : node.node_classes) {
        if (!registered.contains(name)) missing.push_back(name);
    }
    return missing;
}

std::filesystem::path comfyui_error_log(const infra::config::AppConfig& config) {
    return infra::runtime::comfyui_launch::logs_dir(config) / "comfyui.stderr.log";
}

}  // namespace

// With node "n1", classes "A, B", log "/l/e.log" and no diagnosis the key is
// "customNodeLoadFailed:n1|A, B|/l/e.log|". The fields are not escaped, and the last bar stays
// even when the diagnosis is empty.
std::string custom_node_load_failed_key(std::string_view node_id, std::string_view missing_classes,
                                        std::string_view log_path, std::string_view diagnosis) {
    return fmt::format("customNodeLoadFailed:{}|{}|{}|{}", node_id, missing_classes, log_path, diagnosis);
}

Status verify_custom_nodes(const RunContext& run) {
    auto loaded = TRY(load_nodes(run));
    if (!loaded) return ok();
    auto client = TRY(infra::comfyui::ComfyUiClient::create(run.config().comfyui_base_url));

    for (const auto& node : loaded->package.dependencies.custom_nodes) {
        if (node.node_classes.empty()) continue;
        const auto missing = missing_classes(node, loaded->registered);
        if (missing.empty()) {
            run.log(fmt::format("nodeVerified:{}|{}", node.id, fmt::join(node.node_classes, ", ")));
            continue;
        }

        // A class often fails to register because a Python package the node
        // imports is absent; the packages are brought in while the server
        // runs, and the caller's repair restarts it.
        const auto to_install = prefer_onnxruntime_for_rembg(run.config(), loaded->package);
        // Installing here does not turn the result into a success: the registered set was read
        // earlier, so the failure key below is returned either way.
        if (!to_install.empty()) {
            run.log(fmt::format("installPythonForMissingClasses:{}", fmt::join(to_install, ", ")));
            TRY(check_python_packages(run, loaded->package, to_install));
        }

        const auto report = TRY(client.import_fail_info_bulk(missing));
        const std::string diagnosis = report && !report->is_null() ? infra::json::write_value(*report) : std::string();
        // Returned from inside the loop, so nodes after this one are not examined in this call.
        return Error{custom_node_load_failed_key(node.id, fmt::format("{}", fmt::join(missing, ", ")),
                                                 comfyui_error_log(run.config()).string(), diagnosis)};
    }
    return ok();
}

Result<bool> repair_missing_nodes(const RunContext& run) {
    auto loaded = TRY(load_nodes(run));
    if (!loaded) return false;

    std::vector<std::string> ids;
    for (const auto& node : loaded->package.dependencies.custom_nodes) {
        if (!node.node_classes.empty() && !missing_classes(node, loaded->registered).empty()) ids.push_back(node.id);
    }
    if (ids.empty()) return false;

    const std::string names = fmt::format("{}", fmt::join(ids, ", "));
    run.log("repairingMissingNodes:" + names);
    // Held before the stop, so nothing brings the server back while its
    // nodes and packages are being replaced.
    run.hold_runtime();
    // A failed shutdown returns here, before any package or node is touched.
    TRY(run.manager.runtime().shutdown());
    TRY(install_python_packages(run, loaded->package));
    TRY(install_custom_nodes(run, loaded->package.dependencies.custom_nodes, ids));
    run.log("nodesRepaired:" + names);
    return true;
}

}  // namespace vantro::core::preparation
