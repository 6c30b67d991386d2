// The preparation of a local product as the application runs it: the run is
// opened by the command and worked on its own owned thread, which makes sure
// the runtime runs, installs the package, restarts the runtime when the
// installation asks for it, verifies and repairs the custom nodes, and
// closes the run.
#include <stop_token>
#include <system_error>

#include "app_state/app_state.h"
#include "core/preparation/installation.h"
#include "core/preparation/sources.h"
#include "core/preparation/verification.h"
#include "infra/logging/logging.h"
#include "products/execution_mode.h"

namespace vantro::app_state {
namespace preparation = core::preparation;
using preparation::RunContext;

namespace {

const logging::Logger& preparation_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::app_state");
    return logger;
}

// The thread's own steps after a restart: verify the nodes, repair them when
// they do not load, then restart and verify once more.
Status verify_and_repair_nodes(const RunContext& run) {
    auto verified = preparation::verify_custom_nodes(run);
    if (verified) return ok();
    TRY(run.ensure_not_canceled());
    auto repaired = preparation::repair_missing_nodes(run);
    if (!repaired) {
        // A cancel or the exit keeps its own text, so the run closes as what it is.
        if (preparation::is_cancel(repaired.error()) || run.exiting()) return std::move(repaired).error();
        return fail("app_state_node_verify_and_repair_failed:{}|{}", verified.message(), repaired.message());
    }
    if (!*repaired) return std::move(verified).error();
    TRY(run.ensure_not_canceled());
    run.manager.enter_restart_runtime_phase(run.product_type);
    run.release_runtime();
    TRY(run.manager.runtime().restart());
    TRY(run.ensure_not_canceled());
    return preparation::verify_custom_nodes(run);
}

// Everything a run does after its opening; the run is closed inside when it
// completes, and by the caller when this fails.
Status work_on_run(const RunContext& run) {
    auto& runtime = run.manager.runtime();
    run.release_runtime();
    TRY(runtime.ensure_started());
    if (!TRY(preparation::prepare_product(run))) return ok();

    // The installation asked for a restart: what it installed loads only then.
    TRY(run.ensure_not_canceled());
    TRY(preparation::take_runtime_turn(run));
    run.hold_runtime();
    TRY(runtime.stop_managed_process());
    TRY(run.ensure_not_canceled());
    run.release_runtime();
    TRY(runtime.ensure_started());
    TRY(run.ensure_not_canceled());
    TRY(runtime.refresh_status());
    TRY(run.ensure_not_canceled());
    TRY(verify_and_repair_nodes(run));
    TRY(run.ensure_not_canceled());
    auto record = run.manager.get_progress(run.product_type);
    if (record) run.manager.finish_run(run.product_type, record->total_steps, record->total_steps);
    return ok();
}

void record_failure(const RunContext& run, const Status& worked) {
    if (worked) return;
    // At exit the record stays running: the next start closes it as
    // interrupted, which is what happened.
    if (run.exiting()) {
        preparation_log()->info("preparation of {} stopped by the exit: {}", run.product_type, worked.message());
        return;
    }
    // A failure the installation has already recorded closed the run; it is
    // not recorded twice.
    auto record = run.manager.get_progress(run.product_type);
    if (record && !record->running) return;
    run.manager.run_and_record(run.product_type, worked.message());
}

void run_preparation_thread(const RunContext& run) {
    record_failure(run, work_on_run(run));
    // Another run may work on the server once this one is closed.
    preparation::end_runtime_turn();
}

bool is_cloud_product(const products::ProductCatalogService& catalog, std::string_view product_type) {
    auto product = catalog.find_product(product_type);
    return product && product->execution_mode == products::ExecutionMode::Cloud;
}

}  // namespace

Status AppState::prepare_product(std::string_view product_type) const {
    const preparation::PreparationManager& manager = *preparation_;
    // One run per product type: a call while one runs joins it.
    if (!manager.open_run(product_type, "queuedWaiting")) return ok();
    // A cloud product installs nothing.
    if (is_cloud_product(catalog_, product_type)) {
        auto record = manager.get_progress(product_type);
        const std::uint32_t total = record ? record->total_steps : 1;
        manager.finish_run(product_type, total, total);
        return ok();
    }

    RunContext run{manager, std::string(product_type), manager.run_stop_token(product_type)};
    const std::string thread_name = "prep-" + std::string(product_type);
    try {
        bool started = start_background_job(thread_name, [run](std::stop_token exit) {
            // The exit ends the run's child processes and downloads, without marking it canceled.
            std::stop_callback on_exit(exit, [&run] { run.manager.stop_run_for_exit(run.product_type); });
            run_preparation_thread(run);
        });
        if (!started) return fail("{}", preparation::kApplicationExiting);
    } catch (const std::system_error& error) {
        Error failure = fail("failed to spawn preparation thread: {}", error.what());
        manager.run_and_record(product_type, failure.message);
        return failure;
    }
    return ok();
}

Result<preparation::ProductPreparationStatus> AppState::get_product_preparation_status(std::string_view product_type,
                                                                                       bool lightweight) const {
    std::optional<infra::runtime::RuntimeStatus> runtime_status;
    if (auto refreshed = runtime_->refresh_status()) runtime_status = std::move(refreshed).value();
    return preparation::product_status(*preparation_, product_type, runtime_status, lightweight);
}

}  // namespace vantro::app_state
