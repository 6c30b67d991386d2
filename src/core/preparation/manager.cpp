#include "core/preparation/manager.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/clock.h"

namespace vantro::core::preparation {
namespace {

using Clock = std::chrono::steady_clock;

// Download byte counts reach the database at most this often per product
// type; memory, which the page polls, has every report.
constexpr auto kDownloadPersistInterval = std::chrono::milliseconds(250);

std::string run_id_type_part(std::string_view product_type) {
    std::string part(product_type);
    std::replace(part.begin(), part.end(), '.', '-');
    return part;
}

// A record that an operation makes when the product type has none.
PreparationProgress fresh_record(std::string_view product_type, std::uint32_t total_steps) {
    PreparationProgress record;
    record.run_id = new_run_id(product_type);
    record.product_type = std::string(product_type);
    record.running = true;
    record.phase = PreparationPhase::Idle;
    record.total_steps = total_steps;
    record.cancellable = true;
    record.updated_at = now_ms();
    return record;
}

}  // namespace

std::uint64_t now_ms() { return static_cast<std::uint64_t>(platform::unix_millis()); }

std::string new_run_id(std::string_view product_type) {
    // Two runs of one product type opened in the same millisecond would share
    // an id, and the second would overwrite the first one's history row; the
    // time part therefore never repeats within the process.
    static std::atomic<std::uint64_t> last_issued{0};
    std::uint64_t now = now_ms();
    std::uint64_t previous = last_issued.load();
    std::uint64_t issued = 0;
    do {
        issued = std::max(now, previous + 1);
    } while (!last_issued.compare_exchange_weak(previous, issued));
    return fmt::format("prep-{}-{}", run_id_type_part(product_type), issued);
}

// What the manager keeps of one product type besides its record.
struct RunEntry {
    RunEntry() = default;
    explicit RunEntry(PreparationProgress opened, std::stop_source run_stop = std::stop_source(std::nostopstate))
        : record(std::move(opened)), stop(std::move(run_stop)) {}

    PreparationProgress record;
    // The current run's stop; a record that no run of this process opened
    // (loaded, or made by an update) has one that never stops.
    std::stop_source stop{std::nostopstate};
    // When download byte counts were last written for this product type.
    std::optional<Clock::time_point> download_persisted_at;
};

struct PreparationManager::Shared {
    std::mutex progress_mutex;
    std::map<std::string, RunEntry, std::less<>> progress;  // guarded by progress_mutex

    // Held from reading a record to storing it: two threads that persist at
    // once (a cancel and the run's own end) would otherwise race, and the
    // older copy could be stored last, leaving a closed run "idle" on disk.
    std::mutex persist_mutex;

    std::mutex cancel_mutex;
    // Product type to the id of the run the cancel was made for, so that a
    // cancel that arrives as its run closes never flags the next run.
    std::map<std::string, std::string, std::less<>> cancel_requests;  // guarded by cancel_mutex

    void replace_all(std::vector<PreparationProgress> jobs) {
        std::map<std::string, RunEntry, std::less<>> loaded;
        for (auto& job : jobs) {
            std::string key = job.product_type;
            loaded[std::move(key)].record = std::move(job);
        }
        std::lock_guard lock(progress_mutex);
        progress = std::move(loaded);
    }

    std::optional<PreparationProgress> record_of(std::string_view product_type) {
        std::lock_guard lock(progress_mutex);
        auto found = progress.find(product_type);
        if (found == progress.end()) return std::nullopt;
        return found->second.record;
    }

    // The id alone: the cancel check runs after every downloaded chunk and
    // need not copy the run's whole log.
    std::optional<std::string> run_id_of(std::string_view product_type) {
        std::lock_guard lock(progress_mutex);
        auto found = progress.find(product_type);
        if (found == progress.end()) return std::nullopt;
        return found->second.record.run_id;
    }
};

PreparationManager::PreparationManager(products::ProductCatalogService catalog, infra::config::AppConfig config,
                                       infra::db::PreparationRepository repository,
                                       std::shared_ptr<infra::runtime::RuntimeManager> runtime,
                                       std::shared_ptr<Shared> shared)
    : catalog_(std::move(catalog)),
      config_(std::move(config)),
      repository_(std::move(repository)),
      runtime_(std::move(runtime)),
      shared_(std::move(shared)) {}

PreparationManager PreparationManager::create(products::ProductCatalogService catalog,
                                              infra::config::AppConfig config, infra::db::Database database,
                                              std::shared_ptr<infra::runtime::RuntimeManager> runtime) {
    infra::db::PreparationRepository repository(std::move(database));
    auto shared = std::make_shared<Shared>();
    if (auto jobs = repository.list_jobs()) shared->replace_all(std::move(jobs).value());
    return PreparationManager(std::move(catalog), std::move(config), std::move(repository), std::move(runtime),
                              std::move(shared));
}

bool PreparationManager::open_run(std::string_view product_type, std::string_view message) const {
    PreparationProgress record = fresh_record(product_type, 1);
    record.message = std::string(message);
    record.logs = {std::string(message)};
    const std::string run_id = record.run_id;
    {
        std::lock_guard lock(shared_->progress_mutex);
        auto found = shared_->progress.find(product_type);
        if (found != shared_->progress.end() && found->second.record.running) return false;
        shared_->progress.insert_or_assign(std::string(product_type), RunEntry(std::move(record), std::stop_source()));
    }
    {
        // Only a flag made for an earlier run goes: a cancel of this run may
        // already have arrived, and it must hold.
        std::lock_guard lock(shared_->cancel_mutex);
        auto flag = shared_->cancel_requests.find(product_type);
        if (flag != shared_->cancel_requests.end() && flag->second != run_id) shared_->cancel_requests.erase(flag);
    }
    persist(product_type);
    return true;
}

void PreparationManager::replace_record(const PreparationProgress& record) const {
    std::lock_guard lock(shared_->progress_mutex);
    shared_->progress[record.product_type].record = record;
}

void PreparationManager::update_progress(std::string_view product_type, PreparationPhase phase,
                                         std::optional<std::string> current_item, std::uint32_t completed,
                                         std::uint32_t total, std::string message,
                                         std::optional<std::string> log_line) const {
    {
        std::lock_guard lock(shared_->progress_mutex);
        auto found = shared_->progress.find(product_type);
        if (found == shared_->progress.end())
            found = shared_->progress.emplace(std::string(product_type), RunEntry(fresh_record(product_type, total))).first;
        PreparationProgress& record = found->second.record;
        record.running = true;
        record.phase = phase;
        record.current_item = std::move(current_item);
        record.completed_steps = completed;
        record.total_steps = total;
        record.downloaded_bytes = 0;
        record.total_bytes = std::nullopt;
        record.cancellable = true;
        record.message = std::move(message);
        record.error = std::nullopt;
        record.updated_at = now_ms();
        if (log_line) record.logs.push_back(std::move(*log_line));
    }
    persist(product_type);
}

void PreparationManager::append_log(std::string_view product_type, std::string line) const {
    {
        std::lock_guard lock(shared_->progress_mutex);
        auto found = shared_->progress.find(product_type);
        if (found == shared_->progress.end()) return;
        found->second.record.logs.push_back(std::move(line));
        found->second.record.updated_at = now_ms();
    }
    persist(product_type);
}

void PreparationManager::set_download_progress(std::string_view product_type, std::string item,
                                               std::uint64_t downloaded, std::optional<std::uint64_t> total) const {
    {
        std::lock_guard lock(shared_->progress_mutex);
        auto found = shared_->progress.find(product_type);
        if (found == shared_->progress.end()) return;
        RunEntry& entry = found->second;
        entry.record.current_item = std::move(item);
        entry.record.downloaded_bytes = downloaded;
        entry.record.total_bytes = total;
        entry.record.updated_at = now_ms();

        const bool complete = total && downloaded == *total;
        const auto now = Clock::now();
        const bool due = !entry.download_persisted_at || now - *entry.download_persisted_at >= kDownloadPersistInterval;
        if (!complete && !due) return;
        entry.download_persisted_at = now;
    }
    persist(product_type);
}

void PreparationManager::persist(std::string_view product_type) const {
    std::lock_guard lock(shared_->persist_mutex);
    auto record = shared_->record_of(product_type);
    if (!record) return;
    // A failed write is dropped: memory stays right, and the next persist
    // brings the stored row up to date.
    (void)repository_.save(*record);
}

std::optional<PreparationProgress> PreparationManager::get_progress(std::string_view product_type) const {
    if (auto record = shared_->record_of(product_type)) return record;
    auto stored = repository_.get_job(product_type);
    if (!stored) return std::nullopt;
    return std::move(stored).value();
}

void PreparationManager::cancel(std::string_view product_type) const {
    std::string run_id;
    std::stop_source stop{std::nostopstate};
    {
        // The check and the change are one hold: a run that closes at the
        // same moment is either canceled here or left closed, never reopened
        // as a running record that nothing would close. A run whose
        // completion is being written is past cancelling.
        std::lock_guard lock(shared_->progress_mutex);
        auto found = shared_->progress.find(product_type);
        if (found == shared_->progress.end()) return;
        PreparationProgress& record = found->second.record;
        if (!record.running || record.phase == PreparationPhase::Completed) return;
        run_id = record.run_id;
        stop = found->second.stop;
        record.phase = PreparationPhase::Idle;
        record.current_item = std::nullopt;
        record.downloaded_bytes = 0;
        record.total_bytes = std::nullopt;
        record.cancellable = true;
        record.message = "cancelRequested";
        record.error = std::nullopt;
        record.updated_at = now_ms();
        record.logs.emplace_back("cancelRequestedShort");
    }
    {
        std::lock_guard lock(shared_->cancel_mutex);
        shared_->cancel_requests.insert_or_assign(std::string(product_type), run_id);
    }
    // After the flag: whatever the stop wakes finds the run canceled, not exiting.
    stop.request_stop();
    persist(product_type);
}

bool PreparationManager::cancel_requested(std::string_view product_type) const {
    auto run_id = shared_->run_id_of(product_type);
    if (!run_id) return false;
    std::lock_guard lock(shared_->cancel_mutex);
    auto flag = shared_->cancel_requests.find(product_type);
    return flag != shared_->cancel_requests.end() && flag->second == *run_id;
}

Status PreparationManager::ensure_not_canceled(std::string_view product_type) const {
    if (cancel_requested(product_type)) return Error{std::string(kPreparationCanceled)};
    return ok();
}

void PreparationManager::clear_cancel_request(std::string_view product_type) const {
    std::lock_guard lock(shared_->cancel_mutex);
    auto flag = shared_->cancel_requests.find(product_type);
    if (flag != shared_->cancel_requests.end()) shared_->cancel_requests.erase(flag);
}

std::stop_token PreparationManager::run_stop_token(std::string_view product_type) const {
    std::lock_guard lock(shared_->progress_mutex);
    auto found = shared_->progress.find(product_type);
    if (found == shared_->progress.end()) return {};
    return found->second.stop.get_token();
}

void PreparationManager::stop_run_for_exit(std::string_view product_type) const {
    std::stop_source stop{std::nostopstate};
    {
        std::lock_guard lock(shared_->progress_mutex);
        auto found = shared_->progress.find(product_type);
        if (found == shared_->progress.end()) return;
        stop = found->second.stop;
    }
    stop.request_stop();
}

void PreparationManager::finish_run(std::string_view product_type, std::uint32_t completed,
                                    std::uint32_t total) const {
    update_progress(product_type, PreparationPhase::Completed, std::nullopt, completed, total, "pluginInstalled",
                    "pluginInstalled");
    {
        std::lock_guard lock(shared_->progress_mutex);
        auto found = shared_->progress.find(product_type);
        if (found == shared_->progress.end()) return;
        found->second.record.running = false;
        found->second.record.cancellable = false;
    }
    persist(product_type);
    clear_cancel_request(product_type);
}

void PreparationManager::run_and_record(std::string_view product_type, const std::string& error) const {
    {
        std::lock_guard lock(shared_->progress_mutex);
        auto found = shared_->progress.find(product_type);
        if (found == shared_->progress.end()) {
            PreparationProgress record = fresh_record(product_type, 1);
            record.running = false;
            record.phase = PreparationPhase::Failed;
            record.cancellable = false;
            record.message = "failed";
            record.error = error;
            found = shared_->progress.emplace(std::string(product_type), RunEntry(std::move(record))).first;
        }
        PreparationProgress& record = found->second.record;
        record.running = false;
        record.cancellable = false;
        if (error == kPreparationCanceled) {
            record.phase = PreparationPhase::Canceled;
            record.message = "canceled";
            record.error = std::nullopt;
            record.logs.emplace_back("preparationCanceledLog");
        } else {
            record.phase = PreparationPhase::Failed;
            record.message = "failed";
            record.error = error;
            record.logs.push_back(fmt::format("preparationFailedLog:{}", error));
        }
        record.updated_at = now_ms();
    }
    persist(product_type);
    clear_cancel_request(product_type);
}

void PreparationManager::enter_restart_runtime_phase(std::string_view product_type) const {
    auto record = get_progress(product_type);
    std::uint32_t completed = record ? record->completed_steps : 0;
    std::uint32_t total = record ? record->total_steps : 1;
    update_progress(product_type, PreparationPhase::RestartRuntime, std::nullopt, completed, total,
                    "managerRestarting", "managerRepairDetail");
}

DownloadReporter PreparationManager::download_progress_reporter(std::string product_type, std::string label) const {
    return [manager = *this, product_type = std::move(product_type), label = std::move(label)](
               std::uint64_t received, std::optional<std::uint64_t> total) -> Status {
        manager.set_download_progress(product_type, label, received, total);
        return manager.ensure_not_canceled(product_type);
    };
}

Status PreparationManager::recover_interrupted_runs() const {
    TRY(repository_.mark_interrupted(now_ms()));
    auto jobs = TRY(repository_.list_jobs());
    shared_->replace_all(std::move(jobs));
    return ok();
}

Status RunContext::ensure_not_canceled() const {
    if (manager.cancel_requested(product_type)) return Error{std::string(kPreparationCanceled)};
    if (stop.stop_requested()) return Error{std::string(kApplicationExiting)};
    return ok();
}

infra::runtime::python_deps::PreparationLogSink RunContext::log_sink() const {
    return {.append = [manager = manager, product_type = product_type](
                          std::string_view line) { manager.append_log(product_type, std::string(line)); },
            .stop = stop};
}

}  // namespace vantro::core::preparation
