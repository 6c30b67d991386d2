/*
 * Turns finished cloud results into saved files and settled tasks. A pool hands job numbers to its
 * threads and collects one outcome per slot; a job saves its task's files and either returns what
 * completes the task or settles the failure itself. Completion is a separate, later step that
 * writes the task first and then brings staging file, library entries and product canvas into line
 * with it. That order matters, because the later steps read the task back from the repository.
 */
#include "core/cloud_sync/materialize.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/cloud_artifacts/save_artifacts.h"
#include "core/cloud_points/cloud_points.h"
#include "core/cloud_sync/library_sync.h"
#include "core/cloud_sync/sync_log.h"
#include "core/cloud_sync/task_output.h"
#include "core/cloud_sync/workspace_snapshot.h"
#include "core/executor/cloud_inputs.h"
#include "platform/owned_threads.h"
#include "platform/utf8.h"

namespace vantro::core::cloud_sync {
namespace {

using task::JsonValue;

constexpr std::size_t kMaxPoolThreads = 65535;
constexpr std::string_view kPreciseAnalysis = "cloud.video_product_replace_precise_analysis";
constexpr std::string_view kStoryboardToVideo = "cloud.storyboard_to_video";
// The base names under which the storyboard product makes a viral video
// replica, whose result goes onto the canvas.
constexpr std::array<std::string_view, 3> kViralReplicaNames{"Viral video replica", "爆款视频复刻", "爆款影片復刻"};

// Returns the text untrimmed; both callers trim it themselves.
std::optional<std::string> input_text(const task::Task& task, std::string_view key) {
    if (!task.input.is_object()) return std::nullopt;
    auto found = task.input.find(key);
    if (found == task.input.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The whole trimmed name has to match, case included: " Viral video replica " counts, "Viral video
// replica 2" does not.
bool is_viral_replica(const task::Task& task) {
    auto base_name = input_text(task, "custom_base_name");
    if (!base_name) return false;
    return std::ranges::find(kViralReplicaNames, platform::trim_white_space(*base_name)) != kViralReplicaNames.end();
}

// How the product's canvas takes the task's result, or none when it does not.
std::optional<CanvasUpdate> canvas_update_for(const task::Task& task) {
    const std::string& type = task.product_type;
    if (type == "cloud.product_set_image" || type == "cloud.product_detail_image")
        return CanvasUpdate::ReplacePlaceholders;
    if (type == kPreciseAnalysis) return CanvasUpdate::ReplaceOrAddResult;
    if (type == kStoryboardToVideo && is_viral_replica(task)) return CanvasUpdate::ReplaceOrAddResult;
    return std::nullopt;
}

// The product whose folder is the task's output folder.
std::optional<std::string> product_of(const task::Task& task, const ProductDirIndex& index) {
    // The folder is normalised before the lookup, so the keys of `index` must have been made with
    // the same normalize_path_key or no product is found.
    auto output_dir = input_text(task, "output_dir");
    if (!output_dir) return std::nullopt;
    const std::string key = normalize_path_key(platform::trim_white_space(*output_dir));
    if (key.empty()) return std::nullopt;
    auto found = index.find(key);
    if (found == index.end()) return std::nullopt;
    return found->second;
}

// Works on a freshly loaded task, so it has to run after the task's final state was written.
// Problems are only logged, as the task itself is settled by then.
void update_product_canvas(const SyncContext& context, const ProductDirIndex& index, std::string_view task_id) {
    auto loaded = task::get_task(context.tasks, task_id);
    if (!loaded) {
        sync_log()->warn("workspace snapshot reconcile failed for {}: {}", task_id, loaded.message());
        return;
    }
    if (!loaded->has_value()) return;
    const task::Task& task = loaded->value();
    // Failed tasks pass too; any other status has no final result to put on the canvas.
    if (task.status != task::TaskStatus::Success && task.status != task::TaskStatus::Failed) return;
    auto product_id = product_of(task, index);
    if (!product_id) return;
    auto update = canvas_update_for(task);
    if (!update) return;
    // Replacing placeholders and replacing or adding a result are separate routines; a third kind
    // of update would fall into the second branch unless this choice is extended.
    Status updated = *update == CanvasUpdate::ReplacePlaceholders
                         ? reconcile_workspace_items(task, task_id, *product_id, context.snapshots)
                         : materialize_child_outputs(task, task_id, *product_id, context.snapshots);
    if (!updated) sync_log()->warn("workspace snapshot reconcile failed for {}: {}", task_id, updated.message());
}

}  // namespace

Result<MaterializePool> MaterializePool::build(const infra::db::SettingsRepository& settings) {
    auto size = TRY(settings.get_positive_usize(infra::db::settings_key::kCloudMaterializeMaxParallel,
                                                kDefaultMaterializeParallel));
    // The cap is applied to the 64-bit value before the cast, so a huge setting becomes 65535
    // instead of being cut by a narrower size type.
    return MaterializePool(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxPoolThreads)));
}

// The threads share `next` and `outcomes` by reference. The vector has its full size beforehand
// and each index is given out once, so no two threads write the same slot and no lock is needed.
// With 3 threads and 5 jobs, indexes 0 to 4 are run once each, and the later draws 5, 6 and 7 end
// the threads.
Result<std::vector<JobOutcome>> MaterializePool::run(std::size_t count,
                                                     const std::function<JobOutcome(std::size_t)>& job,
                                                     const std::stop_token& stop) const {
    std::vector<JobOutcome> outcomes(count);
    if (count == 0) return outcomes;
    std::atomic<std::size_t> next{0};
    auto work = [&](std::stop_token) {
        // Asked before an index is drawn, so a drawn job is run even if the stop comes just
        // afterwards. The token a thread receives itself is ignored in favour of the caller's.
        while (!stop.stop_requested()) {
            const std::size_t index = next.fetch_add(1);
            if (index >= count) return;
            outcomes[index] = job(index);
        }
    };
    // Its own set: the pass waits for exactly these threads, and they end
    // when the jobs run out.
    platform::OwnedThreads workers;
    std::size_t started = 0;
    // Stays empty when the pool size is 0, and the failure then reads "no worker thread".
    std::optional<std::string> refused;
    // `started` both numbers the thread names and counts the threads that run. A size of 8 with 3
    // jobs starts 3.
    for (; started < std::min(size_, count); ++started) {
        try {
            workers.start(fmt::format("cloud-mat-{}", started), work);
        } catch (const std::system_error& error) {
            // A refused thread ends the starting but not the run: the threads already going draw
            // the remaining jobs.
            refused = error.what();
            break;
        }
    }
    // Threads that did start take every job; only none at all is a failure.
    if (started == 0) return fail("cloud materialize thread pool: {}", refused.value_or("no worker thread"));
    // Must come before the return, since the threads write into locals of this function.
    workers.close_and_join();
    return outcomes;
}

// The output begins as the one built from task and record, and saving adds the files to it. After
// a failed save this result is discarded and the task is settled step by step, each step going on
// even if the one before it failed.
JobOutcome materialize_result(const SyncContext& context, const MaterializeJob& job) {
    MaterializedResult result{job.local_task_id, build_task_output(job.task, job.record), job.record.output};
    auto saved = cloud_artifacts::save_task_artifacts(context.tasks, *context.catalog, job.task, job.record,
                                                      result.output);
    if (saved) return result;

    const std::string& error = saved.message();
    const std::string& id = job.local_task_id;
    sync_log()->warn("cloud artifact materialize failed for local task {} (cloud {}): {}", id, job.record.id, error);
    // Refunded before the failure is written: a task the page sees failed has had its refund tried.
    if (auto refunded = cloud_points::refund_task_points(context.tasks, context.config, context.token_key_folder, id);
        !refunded)
        sync_log()->warn("refund after materialize failure for {}: {}", id, refunded.message());
    Status failed = context.tasks.fail_task(id, error);
    // The group is recomputed only once the failure is stored, as it would otherwise be worked out
    // from the old status.
    if (failed) failed = task::refresh_parent_status(context.tasks, id);
    if (!failed) sync_log()->warn("fail_task after materialize failure for {}: {}", id, failed.message());
    clean_up_composite_staging(job.task);
    fail_library_items(context.models, context.scenes, id, error);
    // No outcome tells the pass that there is nothing left to complete for this task.
    return std::nullopt;
}

// The task's own completion and its group come first; if either fails, the function returns before
// touching staging file, library entries or canvas.
Status complete_materialized_result(const SyncContext& context, const ProductDirIndex& index,
                                    const MaterializedResult& result) {
    const std::string& id = result.local_task_id;
    Status completed = context.tasks.complete_task(id, result.output, result.cloud_result);
    if (completed) completed = task::refresh_parent_status(context.tasks, id);
    if (!completed) {
        sync_log()->warn("cloud task complete_task failed for {}: {}", id, completed.message());
        return completed;
    }
    // Loaded again so that the decision to keep the staging file rests on the completed task, not
    // on the copy from before. If loading fails, the file stays.
    if (auto loaded = task::get_task(context.tasks, id); loaded && loaded->has_value()) {
        if (!executor::keep_composite_staging(loaded->value())) clean_up_composite_staging(loaded->value());
    }
    // An output that names no file leaves the library entries as they are.
    if (auto path = first_saved_path(result.output)) complete_library_items(context.models, context.scenes, id, *path);
    update_product_canvas(context, index, id);
    return ok();
}

// A failed job comes here directly, a completed one only when keep_composite_staging does not hold
// the file back.
void clean_up_composite_staging(const task::Task& task) { executor::remove_composite_staging(task); }

}  // namespace vantro::core::cloud_sync
