// The synchronisation of cloud tasks: one pass asks the cloud about the
// unfinished cloud tasks, one batch query per access token, and applies what
// it reports (progress, failure or cancellation with a points refund, the
// saving of finished results). The background loop runs a pass every few
// seconds; the page runs one on demand, over all tasks or over the tasks it
// shows.
//
// Passes may overlap (the loop, the page's calls, the executor): each task is
// acted on only by the holder of its claim, so it is refunded, downloaded and
// completed once. One token group or one task failing does not keep the
// others from being synchronised.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "core/cloud_sync/product_dir_index.h"
#include "core/cloud_sync/sync_context.h"
#include "core/task/task_model.h"
#include "platform/result.h"

namespace vantro::core::cloud_sync {

// One pass over `tasks` (the unfinished cloud tasks among them with a token
// and a cloud task id), after the sweep of the library entries still
// generating. Every group and every task is tried; the first error met is
// returned once all are done. Once `stop` is requested, no further group
// starts and no further result is saved.
Status sync_cloud_tasks(const SyncContext& context, const ProductDirIndex& index, const std::vector<task::Task>& tasks,
                        const std::stop_token& stop = {});

// A pass over every unfinished cloud task. It reads only those tasks, so its
// cost does not grow with the finished ones.
Status sync_unfinished_cloud_tasks(const SyncContext& context, const std::stop_token& stop = {});

// That pass; then the task list of `list_tasks`, for a caller that returns it.
Result<std::vector<task::Task>> sync_pending_cloud_tasks(const SyncContext& context, const std::stop_token& stop = {});

// Whether the page's request may synchronise the task: queued, running or
// partial_success, with an output whose provider, trimmed and in any letter
// case, is "dmxapi" or "fal".
bool is_page_sync_candidate(const task::Task& task);

// A pass over the unfinished cloud tasks named in `local_task_ids` (trimmed,
// blank ones dropped) that are page candidates; none at all sends nothing to
// the cloud. Then the task list of `list_tasks`.
Result<std::vector<task::Task>> sync_cloud_tasks_for_page(const SyncContext& context,
                                                          const std::vector<std::string>& local_task_ids);

// The background loop: a pass at once, then one `pause` after each pass
// ends, until `stop` is requested (the wait ends early then). A failed pass
// is logged and the loop goes on.
void run_sync_loop(const SyncContext& context, std::chrono::milliseconds pause, const std::stop_token& stop);

}  // namespace vantro::core::cloud_sync
