#include "core/cloud_sync/sync_pass.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/cloud_points/cloud_points.h"
#include "core/cloud_sync/library_sync.h"
#include "core/cloud_sync/materialize.h"
#include "core/cloud_sync/sync_log.h"
#include "core/cloud_sync/task_claims.h"
#include "core/cloud_sync/task_output.h"
#include "infra/cloud_api/cloud_tasks.h"
#include "platform/owned_threads.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::core::cloud_sync {
namespace {

using infra::cloud_api::CloudTaskResponse;
using task::Task;
using task::TaskStatus;

// 0.75 while the cloud says it runs; 0.55 for any other unfinished word.
constexpr float kRunningProgress = 0.75f;
constexpr float kWaitingProgress = 0.55f;
constexpr std::string_view kDefaultFailure = "cloud task failed";

// One local task and the cloud task it waits for.
struct TaskPair {
    std::string local_task_id;
    std::string cloud_task_id;
};

// Clear token → its tasks in list order; ordered by the token's bytes.
using TokenGroups = std::map<std::string, std::vector<TaskPair>>;

// The first failure of a group or a pass; later ones are only logged.
class FirstError {
public:
    void keep(const Error& error) {
        if (!first_) first_ = error;
    }
    Status status() const {
        if (first_) return *first_;
        return ok();
    }

private:
    std::optional<Error> first_;
};

bool is_settled(TaskStatus status) {
    return status == TaskStatus::Success || status == TaskStatus::Failed || status == TaskStatus::Canceled;
}

std::optional<std::string> cloud_task_id_of(const Task& task) {
    if (!task.output || !task.output->is_object()) return std::nullopt;
    auto found = task.output->find("cloudTaskId");
    if (found == task.output->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Settles the library entries whose tasks finished without the pass seeing
// them (local tasks, or an update that was missed).
void sweep_library_items(const SyncContext& context) {
    auto sweep = [&](const auto& library) {
        auto items = library.list();
        if (!items) return;
        for (const auto& item : *items) {
            if (item.status != infra::db::LibraryItemStatus::Generating) continue;
            sync_library_items_with_task(context.tasks, context.models, context.scenes, item.last_task_id);
        }
    };
    sweep(context.models);
    sweep(context.scenes);
}

TokenGroups group_by_token(const SyncContext& context, const std::vector<Task>& tasks) {
    TokenGroups groups;
    for (const auto& task : tasks) {
        if (task.executor_type != task::ExecutorType::Cloud || is_settled(task.status)) continue;
        auto cloud_task_id = cloud_task_id_of(task);
        if (!cloud_task_id) continue;
        // A token that cannot be unprotected counts as none: the task waits.
        auto token = cloud_points::access_token_of(task.input, context.token_key_folder);
        if (!token) continue;
        groups[*token].push_back({task.id, std::move(*cloud_task_id)});
    }
    return groups;
}

// The end of a task the cloud failed or canceled: points back first, then
// the status; once the status is written the staging file and the library
// entries follow whatever the group's recomputation gives.
Status settle_unsuccessful(const SyncContext& context, const Task& task, TaskStatus status,
                           const std::optional<std::string>& message) {
    TRY(cloud_points::refund_task_points(context.tasks, context.config, context.token_key_folder, task.id));
    if (status == TaskStatus::Canceled) TRY(context.tasks.set_status(task.id, TaskStatus::Canceled));
    else TRY(context.tasks.fail_task(task.id, message.value_or(std::string(kDefaultFailure))));
    Status refreshed = task::refresh_parent_status(context.tasks, task.id);
    clean_up_composite_staging(task);
    fail_library_items(context.models, context.scenes, task.id, message);
    return refreshed;
}

// A task still under way, to be written with the rest of its group. It keeps
// its claim until then.
struct ProgressWrite {
    infra::db::StatusProgressOutput update;
    std::optional<std::string> parent_id;
    TaskClaim claim;
};

// What the records of one group leave to do after the cloud was read.
struct GroupWork {
    std::vector<ProgressWrite> progress;
    std::vector<MaterializeJob> jobs;
};

// Applies the cloud's record to the claimed task: a failure or cancellation
// at once, progress and finished results later, with the group.
Status apply_record(const SyncContext& context, const TaskPair& pair, const CloudTaskResponse& record, TaskClaim claim,
                    GroupWork& work) {
    auto loaded = TRY(task::get_task(context.tasks, pair.local_task_id));
    if (!loaded) return fail("local task not found while syncing cloud task: {}", pair.local_task_id);
    Task task = std::move(*loaded);
    // Settled, or retried into another cloud task, by someone who held the
    // claim between our listing and our claim.
    if (is_settled(task.status) || cloud_task_id_of(task) != pair.cloud_task_id) return ok();

    const std::string& status = record.status;
    if (status == "success") {
        work.jobs.push_back({pair.local_task_id, std::move(task), record, std::move(claim)});
        return ok();
    }
    if (status == "failed") {
        // An empty message is the cloud's own word and stays.
        return settle_unsuccessful(context, task, TaskStatus::Failed, record.error_message);
    }
    if (status == "canceled")
        return settle_unsuccessful(context, task, TaskStatus::Canceled, std::string(kCanceledMessage));
    const float progress = status == "running" ? kRunningProgress : kWaitingProgress;
    work.progress.push_back({{pair.local_task_id, TaskStatus::Running, progress, build_task_output(task, record)},
                             task.parent_id,
                             std::move(claim)});
    return ok();
}

// The group's progress in one commit: a pass writes every running task
// again, and a commit per task would cost a disk flush each. When the
// batch is refused, each task is written alone, so one bad row does not
// hold back the others.
void write_progress(const SyncContext& context, const std::vector<ProgressWrite>& writes, FirstError& errors) {
    if (writes.empty()) return;
    std::vector<infra::db::StatusProgressOutput> updates;
    updates.reserve(writes.size());
    for (const auto& write : writes) updates.push_back(write.update);
    std::set<std::string> parents;
    auto note_written = [&](const ProgressWrite& write) {
        if (write.parent_id) parents.insert(*write.parent_id);
    };
    if (context.tasks.set_status_progress_outputs(updates)) {
        for (const auto& write : writes) note_written(write);
    } else {
        for (const auto& write : writes) {
            const auto& update = write.update;
            if (auto written =
                    context.tasks.set_status_progress_output(update.id, update.status, update.progress, update.output);
                !written) {
                sync_log()->warn("failed to sync cloud task {}: {}", update.id, written.message());
                errors.keep(written.error());
                continue;
            }
            note_written(write);
        }
    }
    // Each group root once, however many of its children moved.
    for (const auto& parent : parents) {
        if (auto refreshed = context.tasks.refresh_parent_aggregate(parent); !refreshed) {
            sync_log()->warn("failed to refresh task group {}: {}", parent, refreshed.message());
            errors.keep(refreshed.error());
        }
    }
}

void materialize_jobs(const SyncContext& context, const ProductDirIndex& index, const std::vector<MaterializeJob>& jobs,
                      const std::stop_token& stop, FirstError& errors) {
    // Stored before any download, so the cloud's result survives a save that fails.
    for (const auto& job : jobs) {
        if (auto stored = context.tasks.set_cloud_result(job.local_task_id, job.record.output); !stored)
            sync_log()->warn("early cloud_result persist failed for {}: {}", job.local_task_id, stored.message());
    }
    auto pool = MaterializePool::build(context.settings);
    if (!pool) return errors.keep(pool.error());
    auto outcomes = pool->run(
        jobs.size(), [&](std::size_t job_index) { return materialize_result(context, jobs[job_index]); }, stop);
    if (!outcomes) return errors.keep(outcomes.error());
    for (const auto& outcome : *outcomes) {
        if (!outcome) continue;
        if (auto completed = complete_materialized_result(context, index, *outcome); !completed)
            errors.keep(completed.error());
    }
}

Status sync_group(const SyncContext& context, const ProductDirIndex& index, const std::string& token,
                  const std::vector<TaskPair>& pairs, const std::stop_token& stop) {
    std::vector<std::string> cloud_task_ids;
    cloud_task_ids.reserve(pairs.size());
    for (const auto& pair : pairs) cloud_task_ids.push_back(pair.cloud_task_id);
    const auto records = TRY(infra::cloud_api::query_tasks(context.config, token, cloud_task_ids));
    std::map<std::string_view, const CloudTaskResponse*> by_id;
    for (const auto& record : records) by_id.insert_or_assign(record.id, &record);

    FirstError errors;
    // The claims taken here are held until the group's writes are done.
    GroupWork work;
    for (const auto& pair : pairs) {
        auto record = by_id.find(pair.cloud_task_id);
        if (record == by_id.end()) continue;
        // Someone else acts on the task now; the next pass sees its outcome.
        auto claim = TaskClaim::try_claim(pair.local_task_id);
        if (!claim) continue;
        if (auto applied = apply_record(context, pair, *record->second, std::move(*claim), work); !applied) {
            sync_log()->warn("failed to sync cloud task {}: {}", pair.local_task_id, applied.message());
            errors.keep(applied.error());
        }
    }
    write_progress(context, work.progress, errors);
    if (!work.jobs.empty()) materialize_jobs(context, index, work.jobs, stop, errors);
    return errors.status();
}

}  // namespace

Status sync_cloud_tasks(const SyncContext& context, const ProductDirIndex& index, const std::vector<Task>& tasks,
                        const std::stop_token& stop) {
    sweep_library_items(context);
    FirstError errors;
    for (const auto& [token, pairs] : group_by_token(context, tasks)) {
        if (stop.stop_requested()) break;
        if (auto synced = sync_group(context, index, token, pairs, stop); !synced) {
            sync_log()->warn("cloud sync batch had errors (will retry next cycle): {}", synced.message());
            errors.keep(synced.error());
        }
    }
    return errors.status();
}

Status sync_unfinished_cloud_tasks(const SyncContext& context, const std::stop_token& stop) {
    const auto index = TRY(product_dir_index(context.product_library));
    const auto unfinished = TRY(context.tasks.list_unfinished_cloud());
    return sync_cloud_tasks(context, index, unfinished, stop);
}

Result<std::vector<Task>> sync_pending_cloud_tasks(const SyncContext& context, const std::stop_token& stop) {
    TRY(sync_unfinished_cloud_tasks(context, stop));
    return task::list_tasks(context.tasks);
}

bool is_page_sync_candidate(const Task& task) {
    if (task.status != TaskStatus::Queued && task.status != TaskStatus::Running &&
        task.status != TaskStatus::PartialSuccess)
        return false;
    if (!task.output || !task.output->is_object()) return false;
    auto provider = task.output->find("provider");
    if (provider == task.output->end() || !provider->is_string()) return false;
    const std::string word =
        platform::to_lower_ascii(platform::trim_white_space(provider->get_ref<const std::string&>()));
    return word == "dmxapi" || word == "fal";
}

Result<std::vector<Task>> sync_cloud_tasks_for_page(const SyncContext& context,
                                                    const std::vector<std::string>& local_task_ids) {
    const auto index = TRY(product_dir_index(context.product_library));
    std::set<std::string, std::less<>> requested;
    for (const auto& id : local_task_ids) {
        std::string_view trimmed = platform::trim_white_space(id);
        if (!trimmed.empty()) requested.emplace(trimmed);
    }
    if (requested.empty()) return task::list_tasks(context.tasks);

    std::vector<Task> kept;
    for (auto& task : TRY(context.tasks.list_unfinished_cloud())) {
        if (requested.contains(task.id) && is_page_sync_candidate(task)) kept.push_back(std::move(task));
    }
    if (kept.empty()) return task::list_tasks(context.tasks);
    TRY(sync_cloud_tasks(context, index, kept));
    return task::list_tasks(context.tasks);
}

void run_sync_loop(const SyncContext& context, std::chrono::milliseconds pause, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        if (auto passed = sync_unfinished_cloud_tasks(context, stop); !passed)
            sync_log()->warn("cloud task sync failed: {}", passed.message());
        if (platform::sleep_unless_stopped(stop, pause)) return;
    }
}

}  // namespace vantro::core::cloud_sync
