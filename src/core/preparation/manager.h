// The preparation manager: one progress record per product type, held in
// memory and written through to the preparation tables, the cancel requests
// of the running runs, and the recovery at start-up of runs an exit left
// open. Copies share everything; each preparation thread holds one.
//
// Lock rules: the progress lock and the cancel lock are each held only to
// copy or change their map, never together, and never during disk,
// database or network work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infra/config/app_config.h"
#include "infra/db/database.h"
#include "infra/db/preparation_record.h"
#include "infra/db/preparation_repository.h"
#include "infra/runtime/python_deps.h"
#include "infra/runtime/runtime_manager.h"
#include "platform/result.h"
#include "products/catalog_service.h"

namespace vantro::core::preparation {

using infra::db::PreparationPhase;
using infra::db::PreparationProgress;
using infra::db::PreparationRunRecord;

// The one text that closes a run as canceled.
inline constexpr std::string_view kPreparationCanceled = "preparation canceled";

// Unix milliseconds; 0 when the clock reads before 1970.
std::uint64_t now_ms();
// "prep-{product type with every '.' as '-'}-{now_ms}"; the time part is
// one more than the last one issued when the clock has not moved on since.
std::string new_run_id(std::string_view product_type);

// Reports of one download: the bytes so far and the stated length. An error
// (a cancel) stops the download with that text.
using DownloadReporter = std::function<Status(std::uint64_t received, std::optional<std::uint64_t> total)>;

class PreparationManager {
public:
    // Loads every stored job into memory; a failed read starts empty.
    static PreparationManager create(products::ProductCatalogService catalog, infra::config::AppConfig config,
                                     infra::db::Database database,
                                     std::shared_ptr<infra::runtime::RuntimeManager> runtime);

    const products::ProductCatalogService& catalog() const { return catalog_; }
    const infra::config::AppConfig& config() const { return config_; }
    const infra::db::PreparationRepository& repository() const { return repository_; }
    infra::runtime::RuntimeManager& runtime() const { return *runtime_; }
    const std::shared_ptr<infra::runtime::RuntimeManager>& runtime_handle() const { return runtime_; }

    // Opens a new run (running, "idle", the message as its only log line, a
    // new run id, 0 of 1 steps) unless one of the product type is running:
    // the check and the opening are one hold of the progress lock, so of two
    // calls at the same moment only one opens. Clears a cancel flag left by
    // an earlier run and gives the run a fresh stop source. True when opened.
    bool open_run(std::string_view product_type, std::string_view message) const;
    // Puts `record` in place of the product type's record (not persisted).
    void replace_record(const PreparationProgress& record) const;

    void update_progress(std::string_view product_type, PreparationPhase phase, std::optional<std::string> current_item,
                         std::uint32_t completed, std::uint32_t total, std::string message,
                         std::optional<std::string> log_line) const;
    void append_log(std::string_view product_type, std::string line) const;
    // Memory takes every report; the database at most one every 250 ms, and
    // the report that completes the download (received == total).
    void set_download_progress(std::string_view product_type, std::string item, std::uint64_t downloaded,
                               std::optional<std::uint64_t> total) const;
    void persist(std::string_view product_type) const;

    // Memory first, then the stored row; none when neither has one.
    std::optional<PreparationProgress> get_progress(std::string_view product_type) const;

    // For a running run only: sets its cancel flag, asks its stop source to
    // stop (which ends its running child and download), and records
    // "cancelRequested". A product type without a running run, or one whose
    // completion is being written, is left as it is.
    void cancel(std::string_view product_type) const;
    // "preparation canceled" when the current run's cancel flag is set (a
    // flag is made for one run id and never counts for the next run).
    Status ensure_not_canceled(std::string_view product_type) const;
    bool cancel_requested(std::string_view product_type) const;
    void clear_cancel_request(std::string_view product_type) const;
    // Raised by a cancel of the product type's current run; a never-stopping
    // token when the product type has no run.
    std::stop_token run_stop_token(std::string_view product_type) const;
    // Asks the product type's current run to stop without marking it
    // canceled (the exit: the run's record stays running).
    void stop_run_for_exit(std::string_view product_type) const;

    // Closes the run completed with these counts (written twice: still running, then closed).
    void finish_run(std::string_view product_type, std::uint32_t completed, std::uint32_t total) const;
    // Closes the run canceled for exactly "preparation canceled", else failed with the text.
    void run_and_record(std::string_view product_type, const std::string& error) const;
    void enter_restart_runtime_phase(std::string_view product_type) const;
    // Reports under the product type with `label` as the current item, then the cancel check.
    DownloadReporter download_progress_reporter(std::string product_type, std::string label) const;

    // Marks the runs an exit interrupted failed, then reloads every job.
    Status recover_interrupted_runs() const;

private:
    struct Shared;
    PreparationManager(products::ProductCatalogService catalog, infra::config::AppConfig config,
                       infra::db::PreparationRepository repository,
                       std::shared_ptr<infra::runtime::RuntimeManager> runtime, std::shared_ptr<Shared> shared);

    products::ProductCatalogService catalog_;
    infra::config::AppConfig config_;
    infra::db::PreparationRepository repository_;
    std::shared_ptr<infra::runtime::RuntimeManager> runtime_;
    std::shared_ptr<Shared> shared_;
};

// What every step of one run works with: the manager, the product type, and
// the run's stop token (raised by a cancel or by the exit), which ends a
// running child process or download at once.
struct RunContext {
    PreparationManager manager;
    std::string product_type;
    std::stop_token stop;

    const infra::config::AppConfig& config() const { return manager.config(); }
    // "preparation canceled" when canceled; while the application exits, the
    // exit's own text (which the thread does not record).
    Status ensure_not_canceled() const;
    bool exiting() const { return stop.stop_requested() && !manager.cancel_requested(product_type); }
    void log(std::string line) const { manager.append_log(product_type, std::move(line)); }
    infra::runtime::python_deps::PreparationLogSink log_sink() const;
    DownloadReporter reporter(std::string label) const {
        return manager.download_progress_reporter(product_type, std::move(label));
    }

    // The runtime is held for installing (nothing restarts it on its own)
    // from the moment a step stops it to install until the run starts it
    // again, or the run's last context copy goes. Copies share the hold.
    std::shared_ptr<infra::runtime::RuntimeManager::InstallHold> runtime_hold =
        std::make_shared<infra::runtime::RuntimeManager::InstallHold>();
    void hold_runtime() const {
        if (!runtime_hold->holds()) *runtime_hold = manager.runtime().hold_for_installing();
    }
    void release_runtime() const { runtime_hold->release(); }
};

// The text a step fails with when the exit stopped it.
inline constexpr std::string_view kApplicationExiting = "application is shutting down";

}  // namespace vantro::core::preparation
