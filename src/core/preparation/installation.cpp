/*
 * Works out what a local product's package lacks, turns that into a counted plan, and installs the
 * missing parts one after another. The plan takes the place of the opened run's record, and from
 * then on progress, log keys and cancel checks go through the manager under the product type.
 * Steps that stop the server first take a process-wide turn, which the thread keeps after the
 * installation returns. A true result leaves the run open for the restart; a failure after the
 * plan is recorded here unless the application is exiting.
 */
#include "core/preparation/installation.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/preparation/custom_nodes.h"
#include "core/preparation/models.h"
#include "core/preparation/python_packages.h"
#include "core/preparation/workflow.h"
#include "infra/config/paths.h"
#include "platform/owned_threads.h"
#include "products/execution_mode.h"
#include "products/runtime_env_config.h"

namespace vantro::core::preparation {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Lets the old server's process and sockets go before the node files change.
constexpr std::chrono::milliseconds kPauseAfterStop = 400ms;

std::timed_mutex& runtime_turn_mutex() {
    // Timed, so that a waiting run wakes at intervals to look at its stop; a plain mutex would
    // block it until the other run lets go.
    static std::timed_mutex mutex;
    return mutex;
}
// The turn this thread holds; given back at the latest when the thread ends.
thread_local std::unique_lock<std::timed_mutex> held_runtime_turn;

std::string comma_joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// The server's node classes, or none when it does not answer.
std::optional<std::set<std::string>> registered_node_classes(infra::runtime::RuntimeManager& runtime) {
    auto info = runtime.object_info();
    // No answer gives nullopt and not an empty set, which would read as a server that lists no
    // classes at all.
    if (!info || !info->is_object()) return std::nullopt;
    std::set<std::string> classes;
    for (const auto& [name, value] : info->items()) classes.insert(name);
    return classes;
}

bool workflow_file_missing(const infra::config::AppConfig& config, const products::WorkflowSpec& workflow) {
    auto file = workflow_dir(config, workflow);
    if (!file) return true;
    struct stat status {};
    // Every stat failure counts as missing, not just an absent path, and so does a path that could
    // not be worked out above.
    return ::stat(file->c_str(), &status) != 0;
}

// The record of the run once its plan is known; it keeps the run id that
// the opening gave, so the history holds one row per run.
PreparationProgress planned_record(const PreparationManager& manager, const PackageInstallPlan& plan) {
    PreparationProgress record;
    auto opened = manager.get_progress(plan.product_type);
    // Cancel flags are matched by run id, so keeping the id also keeps a cancel made before this
    // record valid.
    record.run_id = opened && opened->running ? opened->run_id : new_run_id(plan.product_type);
    record.product_type = plan.product_type;
    record.running = true;
    record.phase = PreparationPhase::Idle;
    record.completed_steps = 0;
    // A plan with nothing to install has step_count 0 and is shown as one step, so the total is
    // never zero.
    record.total_steps = std::max<std::uint32_t>(plan.step_count, 1);
    record.cancellable = true;
    record.message = "started";
    record.logs = {"checkingMissingResources"};
    record.updated_at = now_ms();
    return record;
}

// Counts the steps done and reports each one's start under the plan's total.
class StepProgress {
public:
    StepProgress(const RunContext& run, std::uint32_t step_count)
        : run_(run), total_(std::max<std::uint32_t>(step_count, 1)) {}

    // Reports the steps finished before this one: the third of four steps shows 2 of 4. A finished
    // step becomes visible with the next begin or with the closing of the run.
    void begin(PreparationPhase phase, std::optional<std::string> item, std::string message) const {
        run_.manager.update_progress(run_.product_type, phase, std::move(item), completed_, total_, std::move(message),
                                     std::nullopt);
    }
    void done() { ++completed_; }
    std::uint32_t completed() const { return completed_; }
    std::uint32_t total() const { return total_; }

private:
    // Held by reference, so the run context must outlive this object.
    const RunContext& run_;
    std::uint32_t completed_ = 0;
    std::uint32_t total_;
};

// Stops the server so that no node of it is loaded while the node folders
// change; the runtime is held first, so that nothing brings it back meanwhile.
Status stop_runtime_for_nodes(const RunContext& run) {
    auto& runtime = run.manager.runtime();
    // Must come before the hold and the stop: otherwise this run could stop a server that another
    // run is restarting or checking.
    TRY(take_runtime_turn(run));
    run.hold_runtime();
    TRY(runtime.stop_managed_process());
    // The class list kept from the stopped server would no longer match once the node folders
    // change.
    runtime.invalidate_object_info();
    TRY(runtime.free_port());
    // A pause cut short by the stop ends the step here with the cancel or exit text, before a node
    // folder is touched.
    if (platform::sleep_unless_stopped(run.stop, kPauseAfterStop)) TRY(run.ensure_not_canceled());
    return ok();
}

// The cloud's enabled settings, then the package's own values over them.
platform::Environment package_environment(const RunContext& run, const products::ProductPackageManifest& package) {
    const auto& runtime = run.config().runtime;
    auto entries = run.manager.catalog().runtime_env_configs();
    platform::Environment environment = products::runtime_env_config_overrides(entries, runtime);
    for (const auto& [name, value] : package.runtime.env)
        environment[name] = products::expand_env_template(value, runtime);
    return environment;
}

Status apply_runtime_environment(const RunContext& run, const products::ProductPackageManifest& package) {
    platform::Environment environment = package_environment(run, package);
    // Just the names go into the run's log, not the values; they are collected before the map is
    // moved away.
    std::vector<std::string> names;
    for (const auto& [name, value] : environment) names.push_back(name);
    run.log(fmt::format("runtimeEnvApplied:{}", comma_joined(names)));
    return run.manager.runtime().set_env_overrides(std::move(environment));
}

}  // namespace

Status take_runtime_turn(const RunContext& run) {
    // The mutex is not recursive, so locking it again on the thread that owns it would be
    // undefined behaviour.
    if (held_runtime_turn.owns_lock()) return ok();
    std::unique_lock turn(runtime_turn_mutex(), std::defer_lock);
    // Each try waits up to 100 ms, so a stop is noticed about that soon. The stop is looked at
    // after a failed try, so a free turn is taken even when a stop is pending; callers check for a
    // cancel beforehand.
    while (!turn.try_lock_for(100ms)) {
        if (run.stop.stop_requested()) {
            TRY(run.ensure_not_canceled());
            return fail("{}", kApplicationExiting);
        }
    }
    held_runtime_turn = std::move(turn);
    return ok();
}

// Gives back the calling thread's turn, so it must run on the thread that took it; on another
// thread it does nothing.
void end_runtime_turn() {
    if (held_runtime_turn.owns_lock()) held_runtime_turn.unlock();
}

void count_steps(PackageInstallPlan& plan) {
    const bool nodes_missing = !plan.missing_custom_nodes.empty();
    // The two flags exclude each other. Without missing nodes, Python is installed when a package
    // is missing; with missing nodes, it is installed whenever the package declares Python
    // packages, even if none is missing.
    plan.install_python_alone = !nodes_missing && !plan.missing_python_packages.empty();
    plan.install_python_before_nodes = nodes_missing && !plan.package.dependencies.python_packages.empty();
    // Each kind counts once, however many items it has: a missing workflow, two missing models and
    // one missing node, with Python packages declared, give 1 + 1 + 1 + 1 = 4.
    plan.step_count = (plan.workflow_missing ? 1u : 0u) +
                      (plan.install_python_alone || plan.install_python_before_nodes ? 1u : 0u) +
                      (plan.missing_models.empty() ? 0u : 1u) + (nodes_missing ? 1u : 0u);
}

Result<bool> prepare_product(const RunContext& run) {
    const PreparationManager& manager = run.manager;
    const auto product = manager.catalog().find_product(run.product_type);
    if (!product) return fail("product not found: {}", run.product_type);
    if (product->execution_mode == products::ExecutionMode::Cloud) return false;
    if (!product->product_package_ref) return fail("local task is missing productPackageRef: {}", run.product_type);
    auto package = manager.catalog().find_product_package(*product->product_package_ref);
    if (!package) return fail("product package not found: {}", *product->product_package_ref);

    PackageInstallPlan plan;
    plan.product_type = run.product_type;
    plan.missing_python_packages = missing_python_packages(run.config(), package->dependencies.python_packages);
    const fs::path runtime_root = infra::config::resolve_runtime_root(run.config().runtime);
    for (const auto& model : package->dependencies.models) {
        if (is_model_missing(runtime_root, model)) plan.missing_models.push_back(model.id);
    }
    auto& runtime = manager.runtime();
    // Drops the remembered class list so that the node check below works from the server's present
    // answer.
    runtime.invalidate_object_info();
    std::optional<std::set<std::string>> node_classes;
    if (!package->dependencies.custom_nodes.empty()) node_classes = registered_node_classes(runtime);
    plan.missing_custom_nodes = missing_custom_nodes(runtime_root, package->dependencies.custom_nodes, node_classes, true);
    plan.workflow_missing = workflow_file_missing(run.config(), package->workflow);
    // The package is moved last because the checks above read it; count_steps needs it in the
    // plan.
    plan.package = std::move(package).value();
    count_steps(plan);

    // A cancel made while the plan was worked out ends the run here, before
    // the record of the plan takes the place of the one that shows it.
    TRY(run.ensure_not_canceled());
    // This changes memory alone; the next progress update or log line stores it.
    manager.replace_record(planned_record(manager, plan));

    auto installed = install_product_package(run, plan);
    // The manager tells a cancel from a failure by the message text. During an exit the record is
    // left as it stands.
    if (!installed && !run.exiting()) manager.run_and_record(run.product_type, installed.message());
    return installed;
}

Result<bool> install_product_package(const RunContext& run, const PackageInstallPlan& plan) {
    const auto& package = plan.package;
    const auto& config = run.config();
    StepProgress steps(run, plan.step_count);
    // Runs for every plan and is not among the counted steps; its result alone can call for a
    // restart.
    bool restart = TRY(infra::runtime::python_deps::ensure_numpy_torch_stack(config, run.log_sink()));

    if (plan.workflow_missing) {
        TRY(run.ensure_not_canceled());
        steps.begin(PreparationPhase::Workflow, package.workflow.id,
                    fmt::format("installingWorkflow:{}", package.workflow.id));
        TRY(install_workflow(run, package.workflow));
        run.log(fmt::format("workflowInstalled:{}", package.workflow.id));
        steps.done();
    }

    if (plan.install_python_alone) {
        TRY(run.ensure_not_canceled());
        // The Python installation stops the server while it works.
        TRY(take_runtime_turn(run));
        steps.begin(PreparationPhase::PythonPackages, comma_joined(plan.missing_python_packages), "installingPythonPackages");
        TRY(install_python_packages(run, package));
        steps.done();
        restart = true;
    }

    // New models, like a new workflow, do not ask for a restart by themselves.
    if (!plan.missing_models.empty()) {
        TRY(run.ensure_not_canceled());
        steps.begin(PreparationPhase::Models, comma_joined(plan.missing_models), "installingModels");
        TRY(install_models(run, package, plan.missing_models));
        run.log(fmt::format("modelsInstalled:{}", comma_joined(plan.missing_models)));
        steps.done();
    }

    if (!plan.missing_custom_nodes.empty()) {
        TRY(run.ensure_not_canceled());
        run.log("shuttingDownComfyuiForNodes");
        TRY(stop_runtime_for_nodes(run));
        if (plan.install_python_before_nodes) {
            // Lists the package's whole Python set and not the missing part, since this step also
            // runs when nothing is missing.
            steps.begin(PreparationPhase::PythonPackages, comma_joined(prefer_onnxruntime_for_rembg(config, package)),
                        "installingPythonBeforeNodes");
            TRY(install_python_packages(run, package));
            steps.done();
            restart = true;
        }
        steps.begin(PreparationPhase::CustomNodes, comma_joined(plan.missing_custom_nodes), "installingCustomNodes");
        const bool nodes_installed =
            TRY(install_custom_nodes(run, package.dependencies.custom_nodes, plan.missing_custom_nodes));
        restart = restart || nodes_installed;
        run.log(fmt::format("nodesInstalled:{}", comma_joined(plan.missing_custom_nodes)));
        steps.done();
    }

    // A process gets its environment when it starts, so a package with its own values ends in a
    // restart even when nothing was missing.
    if (!package.runtime.env.empty()) {
        TRY(apply_runtime_environment(run, package));
        restart = true;
    }

    if (restart) {
        // Not a counted step: after four of four steps it still shows 4 of 4, and the record stays
        // running.
        steps.begin(PreparationPhase::RestartRuntime, std::nullopt, "waitingRestart");
        return true;
    }
    // A run that needs no restart ends here, showing every step done (also
    // the one step a run with nothing missing counts).
    run.manager.finish_run(run.product_type, steps.total(), steps.total());
    return false;
}

}  // namespace vantro::core::preparation
