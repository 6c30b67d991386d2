// The only code that reads and writes the `tasks` table: the row mapping, the
// insert, the look-up, the status writes, the input merge, the listings, the
// page query behind the task record screen, the counts and the recomputation
// of a group from its children.
//
// Every operation follows the repository protocol of database.h. Writes report
// success whether or not a row matched, except where a caller needs to know
// (reset_for_retry and a worker's writes). Each operation holds the lock for all of its statements,
// so a page's count and rows, a merge's read and write and a group's
// recomputation each see one state of the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infra/db/database.h"
#include "infra/db/task_record.h"
#include "platform/result.h"

namespace vantro::infra::db {

// The seventeen columns, in the order every whole-task query selects them and
// map_row reads them.
inline constexpr std::string_view kTaskColumns =
    "id, product_type, product_version, product_name, file_path, points_spent, executor_type, status, "
    "input_json, output_json, progress, error, created_at, updated_at, cloud_result, parent_id, task_role";

// The most rows that one listing or page with a limit returns.
inline constexpr std::uint64_t kMaxTaskRows = 10000;

// The filters of one page of top-level tasks.
struct TaskPageQuery {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    // Applies only when it is exactly one of the seven status words.
    std::optional<std::string> status_filter{};
    std::optional<std::int64_t> created_from_ms{};  // inclusive
    std::optional<std::int64_t> created_to_ms{};    // inclusive
    // Trimmed; a blank text searches nothing. Matched literally, ASCII letters
    // in any case, in the file path, the product name and the stored input.
    std::optional<std::string> search_text{};
};

// One task's status write, as set_status_progress_output makes it.
struct StatusProgressOutput {
    std::string id;
    TaskStatus status = TaskStatus::Running;
    float progress = 0;
    JsonValue output;
};

class TaskRepository {
public:
    explicit TaskRepository(Database database) : database_(std::move(database)) {}

    // One row of kTaskColumns in order. The child counts stay absent.
    static Result<Task> map_row(const Row& row);

    // Fails on an identifier that is already stored; the stored row stays.
    Status insert(const Task& task) const;
    // The tasks in order inside one transaction: all of them are stored, or,
    // when any insert fails, none.
    Status insert_all(std::span<const Task> tasks) const;

    Result<std::optional<Task>> get(std::string_view id) const;

    // A failed or canceled task back to pending with progress 0 and no output,
    // cloud result or error. True when the row was reset; false when no task
    // has this identifier or it is in another status (nothing is written).
    Result<bool> reset_for_retry(std::string_view id) const;
    // Only from pending, queued or failed; progress, output and error stay.
    Status cancel(std::string_view id) const;
    // Keeps progress and error.
    Status set_status(std::string_view id, TaskStatus status) const;

    // A worker's writes, each a compare-and-set on the status, so a cancel
    // and a worker can never both win: the worker takes a queued task and
    // from then on writes only while the row is still running. Each answers
    // whether it wrote the row; false means someone else moved the task
    // first (or no task has the id) and nothing was written.
    //
    // Queued to running; progress stays, the error is cleared.
    Result<bool> start_running(std::string_view id) const;
    // Progress of a running task; clears the error.
    Result<bool> set_running_progress(std::string_view id, float progress) const;
    // The same, replacing the output.
    Result<bool> set_running_progress_output(std::string_view id, float progress, const JsonValue& output) const;
    // A running task to success at progress 1 with the output and no cloud result.
    Result<bool> complete_running(std::string_view id, const JsonValue& output) const;
    // A running task to failed with the error; progress and output stay.
    Result<bool> fail_running(std::string_view id, std::string_view error) const;
    // A running task to canceled; progress and error stay.
    Result<bool> cancel_running(std::string_view id) const;
    // Queued at progress 0 with no error, each task's group recomputed once
    // after all the writes, in one transaction: every task is marked, or,
    // when any write fails, none. Only a pending, queued or running task is
    // marked (new, retried, or cut off by the last exit); ids that name no
    // task or one that has ended are passed over.
    Status mark_queued(std::span<const std::string> ids) const;
    // New tasks in one transaction: `tasks` stored as they are, then `queued`
    // stored as mark_queued would leave them (queued at progress 0 with no
    // error, updated now) with each of their groups recomputed once after
    // all the inserts. The rows are those of insert_all followed by
    // mark_queued, in one commit instead of two: a new group is stored with
    // its children queued, or not at all.
    Status insert_all_queued(std::span<const Task> tasks, std::span<const Task> queued) const;
    // Clears the error and replaces the output.
    Status set_status_progress_output(std::string_view id, TaskStatus status, float progress,
                                      const JsonValue& output) const;
    // The same writes for many tasks, committed together: all of them are
    // stored, or, when any fails, none.
    Status set_status_progress_outputs(std::span<const StatusProgressOutput> updates) const;
    Status set_points_spent(std::string_view id, std::int32_t points) const;
    // No cloud result clears a stored one.
    Status set_cloud_result(std::string_view id, const std::optional<JsonValue>& cloud_result) const;
    // Success at progress 1 with the output; no cloud result clears a stored one.
    Status complete_task(std::string_view id, const JsonValue& output,
                         const std::optional<JsonValue>& cloud_result) const;
    // Failed with the error; progress, output and cloud result stay.
    Status fail_task(std::string_view id, std::string_view error) const;
    // Copies every member of `patch` over the stored input (whole members, not
    // merged deeper) when both are objects; otherwise the input stays. The input
    // is written back, and updated_at set, in either case.
    Status merge_input(std::string_view id, const JsonValue& patch) const;

    // Top-level tasks (no parent), newest first.
    Result<std::vector<Task>> list_top_level() const;
    // The same, at most min(limit, kMaxTaskRows); a limit of 0 reads nothing.
    Result<std::vector<Task>> list_recent(std::uint64_t limit) const;
    // Children of a group root, oldest first.
    Result<std::vector<Task>> list_children(std::string_view parent_id) const;
    // Pending, queued and running tasks that run themselves (no group roots), oldest first.
    Result<std::vector<Task>> list_incomplete() const;
    // Cloud tasks in any status but success, failed and canceled, least recently updated first.
    Result<std::vector<Task>> list_unfinished_cloud() const;
    // One page of top-level tasks, newest first, and the number of all that match.
    Result<TaskPage> list_page(const TaskPageQuery& query) const;

    // Fills the child counts of the group roots in `tasks` that have children.
    // On failure the list is left as it was.
    Status child_counts(std::vector<Task>& tasks) const;
    Result<TaskSummaryCounts> summary_counts() const;
    // Status, progress and points of a group root from its children; a root
    // without children is left as it is.
    Status refresh_parent_aggregate(std::string_view parent_id) const;

private:
    static Status recompute_group(Session& session, std::string_view parent_id, std::int64_t now);
    // Recomputes each group once, in the order of `parent_ids`, skipping repeats.
    static Status recompute_groups(Session& session, std::span<const std::optional<std::string>> parent_ids,
                                   std::int64_t now);
    Result<std::vector<Task>> list_where(std::string_view condition_and_order) const;
    Status update(std::string_view sql, auto&&... values) const;
    Result<bool> update_changed(std::string_view sql, auto&&... values) const;

    Database database_;
};

}  // namespace vantro::infra::db
