/*
 * Works out whether a product can run at this moment and gathers what is absent into one status
 * record. product_status() answers from the catalog alone for a cloud product, and from the
 * progress record while a preparation runs. Otherwise it goes on to the checks of workflow, nodes,
 * models and Python packages. Those checks do not stop at the first gap, so the lists, and the
 * message that not_ready_reasons() builds from them, name all gaps found together.
 */
#include "core/preparation/readiness.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "core/preparation/custom_nodes.h"
#include "core/preparation/models.h"
#include "core/preparation/python_packages.h"
#include "core/preparation/workflow.h"
#include "infra/config/paths.h"
#include "products/execution_mode.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
using infra::json::field;
using infra::json::Presence;

// Missing covers three cases: no directory can be worked out for the workflow, nothing exists
// there, or the look itself fails, since the error_code form of exists() then answers false. What
// lies inside is not examined.
bool workflow_missing(const infra::config::AppConfig& config, const products::WorkflowSpec& workflow) {
    auto file = workflow_dir(config, workflow);
    if (!file) return true;
    std::error_code error;
    return !fs::exists(*file, error);
}

// None when the class list cannot be read: every node that declares classes then counts as missing.
std::optional<std::set<std::string>> registered_classes(infra::runtime::RuntimeManager& runtime) {
    auto classes = runtime.object_info();
    // An answer of another JSON type has no keys to take as class names, so it counts as
    // unreadable and not as an empty set.
    if (!classes || !classes->is_object()) return std::nullopt;
    std::set<std::string> names;
    for (const auto& [name, description] : classes->items()) names.insert(name);
    return names;
}

// Called only when something is missing, so at least one reason follows the prefix. With the
// runtime down and nodes a and b absent, the text is
// "notReadyReasons:reasonRuntimeNotReady|reasonMissingNodes:a, b": "|" parts the reasons, ", " the
// ids within one.
std::string not_ready_reasons(const ProductPreparationStatus& status) {
    std::vector<std::string> reasons;
    if (status.missing_runtime) reasons.emplace_back("reasonRuntimeNotReady");
    if (status.missing_workflow) reasons.emplace_back("reasonWorkflowMissing");
    if (!status.missing_custom_nodes.empty())
        reasons.push_back(fmt::format("reasonMissingNodes:{}", fmt::join(status.missing_custom_nodes, ", ")));
    if (!status.missing_models.empty())
        reasons.push_back(fmt::format("reasonMissingModels:{}", fmt::join(status.missing_models, ", ")));
    if (!status.missing_python_packages.empty())
        reasons.push_back(fmt::format("reasonMissingPython:{}", fmt::join(status.missing_python_packages, ", ")));
    return fmt::format("notReadyReasons:{}", fmt::join(reasons, "|"));
}

}  // namespace

// Ties each JSON key to its member, so a new member needs a line here to be covered. The table is
// built on the first call and the returned reference stays valid from then on.
const infra::json::RecordDescriptor<ProductPreparationStatus>& ProductPreparationStatus::descriptor() {
    static const infra::json::RecordDescriptor<ProductPreparationStatus> d{
        "ProductPreparationStatus",
        {
            field("productType", &ProductPreparationStatus::product_type),
            field("executionMode", &ProductPreparationStatus::execution_mode),
            field("status", &ProductPreparationStatus::status),
            field("message", &ProductPreparationStatus::message),
            field("productPackageRef", &ProductPreparationStatus::product_package_ref, Presence::Optional),
            field("missingRuntime", &ProductPreparationStatus::missing_runtime),
            field("missingWorkflow", &ProductPreparationStatus::missing_workflow),
            field("missingModels", &ProductPreparationStatus::missing_models),
            field("missingCustomNodes", &ProductPreparationStatus::missing_custom_nodes),
            field("missingPythonPackages", &ProductPreparationStatus::missing_python_packages),
        }};
    return d;
}

Result<ProductPreparationStatus> product_status(const PreparationManager& manager, std::string_view product_type,
                                                const std::optional<infra::runtime::RuntimeStatus>& runtime_status,
                                                bool /*lightweight*/) {
    const auto product = manager.catalog().find_product(product_type);
    if (!product) return fail("product not found: {}", product_type);

    ProductPreparationStatus status;
    status.product_type = std::string(product_type);
    status.product_package_ref = product->product_package_ref;
    // Decided before the package reference is looked at, so a cloud product needs none. The
    // missing fields keep their empty defaults.
    if (product->execution_mode == products::ExecutionMode::Cloud) {
        status.execution_mode = "cloud";
        status.status = ProductPreparationState::Ready;
        status.message = "cloudNoLocalRuntime";
        return status;
    }
    status.execution_mode = "local";

    const bool runtime_ready = runtime_status && runtime_status->state == infra::runtime::RuntimeState::Ready;
    // While a preparation of the product runs, its files and Python are
    // being changed: report the run instead of looking at them.
    if (auto progress = manager.get_progress(product_type); progress && progress->running) {
        // The missing fields are still at their defaults here: in this state empty lists mean that
        // nothing was checked, not that nothing is missing.
        status.status = ProductPreparationState::Preparing;
        status.message = progress->message;
        return status;
    }

    if (!product->product_package_ref) return fail("local task is missing productPackageRef: {}", product_type);
    const auto package = manager.catalog().find_product_package(*product->product_package_ref);
    if (!package) return fail("product package not found: {}", *product->product_package_ref);

    const auto& config = manager.config();
    const fs::path runtime_root = infra::config::resolve_runtime_root(config.runtime);
    status.missing_runtime = !runtime_ready;
    status.missing_workflow = workflow_missing(config, package->workflow);
    // Only a ready runtime is asked for its classes. Because nullopt stands both for "not asked"
    // and for "could not be read", runtime_ready is handed to the node check as well.
    const auto classes = runtime_ready ? registered_classes(manager.runtime()) : std::nullopt;
    status.missing_custom_nodes =
        missing_custom_nodes(runtime_root, package->dependencies.custom_nodes, classes, runtime_ready);
    for (const auto& model : package->dependencies.models) {
        if (is_model_missing(runtime_root, model)) status.missing_models.push_back(model.id);
    }
    // Unlike the file checks, this one may start a Python child for its import run, and no stop
    // token is passed to it.
    status.missing_python_packages = missing_python_packages(config, package->dependencies.python_packages);

    // Joins the same facts that not_ready_reasons() reads; a new check has to be added in both
    // places, or a product could be not ready with no reason given. Outdated and Broken are never
    // set here.
    const bool ready = runtime_ready && !status.missing_workflow && status.missing_custom_nodes.empty() &&
                       status.missing_models.empty() && status.missing_python_packages.empty();
    status.status = ready ? ProductPreparationState::Ready : ProductPreparationState::NotReady;
    status.message = ready ? "localReady" : not_ready_reasons(status);
    return status;
}

}  // namespace vantro::core::preparation
