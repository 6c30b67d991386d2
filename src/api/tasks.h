// The task commands: create a task or a group, read one task, the lists and
// pages of the task record, the counts by status, cancel and retry, and the
// checks of the files a task form takes from the user's disk.
//
// Every task that leaves through these commands has its access tokens removed
// from its input (for_page); a token never returns to the page, not even in
// protected form.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/binding.h"
#include "api/payloads/task_payloads.h"
#include "infra/db/task_record.h"
#include "platform/result.h"

namespace vantro::api::tasks {

using infra::db::Task;
using infra::db::TaskGroupResult;
using infra::db::TaskPage;
using infra::db::TaskSummaryCounts;

// The task without the access tokens in its input.
Task for_page(Task task);

Result<Task> create_task(CreateTaskPayload payload, const app_state::AppState& state);
Result<std::vector<Task>> list_tasks(const app_state::AppState& state);
Result<TaskPage> list_tasks_page(ListTasksPagePayload payload, const app_state::AppState& state);
Result<std::optional<Task>> get_task(GetTaskPayload payload, const app_state::AppState& state);
Result<std::optional<Task>> cancel_task(TaskActionPayload payload, const app_state::AppState& state);
Result<Task> retry_task(TaskActionPayload payload, const app_state::AppState& state);
Result<TaskGroupResult> create_task_group(CreateTaskGroupPayload payload, const app_state::AppState& state);
Result<std::vector<Task>> list_task_children(ListTaskChildrenPayload payload, const app_state::AppState& state);
Result<std::vector<Task>> list_tasks_recent(ListTasksRecentPayload payload, const app_state::AppState& state);
Result<TaskSummaryCounts> task_summary_counts(const app_state::AppState& state);
// One synchronisation pass over every unfinished cloud task, or over those
// of the page's ids it may ask about; then the task list of list_tasks.
Result<std::vector<Task>> sync_cloud_tasks(const app_state::AppState& state);
Result<std::vector<Task>> sync_cloud_tasks_for_page(SyncCloudTasksPagePayload payload,
                                                    const app_state::AppState& state);

// ---- Task files

// Accepted extensions: lower-case ASCII, without leading dots; empty accepts every file.
using ExtensionSet = std::set<std::string>;

// From the page's list: each entry trimmed, its leading dots removed, blank
// entries dropped, A to Z lowered.
ExtensionSet extension_set(const std::optional<std::vector<std::string>>& file_ext);

// A regular file (links followed) no larger than `max_file_size` bytes whose
// extension is in the set. Never fails: anything unreadable is no task file.
bool is_task_file(const std::filesystem::path& path, const ExtensionSet& extensions,
                  std::optional<double> max_file_size);

// The path's text and its size, when it is a regular file (links followed).
std::optional<TaskFileEntry> task_file_entry(const std::filesystem::path& path);

// The given paths that are task files, as sent, sorted by their bytes, each once.
Result<std::vector<TaskFileEntry>> validate_task_files(ValidateTaskFilesPayload payload);

// Every task file in the folder and the folders below it, sorted by path. The
// folder may be given through a link; inside it no link is followed, so the
// walk never leaves the tree and never loops. "所选路径不是文件夹" when the path
// is not a readable folder (a path holding a NUL names none); a folder of the tree that cannot be listed fails
// the whole scan with the system's text.
Result<std::vector<TaskFileEntry>> scan_task_files_in_directory(ScanTaskFilesInDirectoryPayload payload);

}  // namespace vantro::api::tasks
