// The task record and its enumerations, as the task repository stores them
// and the page receives them, and the records the task listings build from
// tasks (a page, the counts by status, a created group).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json/json_node.h"
#include "infra/json/record.h"
#include "infra/json/word_enum.h"

namespace vantro::infra::db {

using infra::json::JsonValue;
using infra::json::RecordDescriptor;

// Declaration order is the stored order; "partial_success" occurs only on group roots.
enum class TaskStatus { Pending, Queued, Running, Success, Failed, Canceled, PartialSuccess };

// A batch is a group root whose children carry the work; every other task is
// an executable root.
enum class TaskRole { ExecutableRoot, GroupRoot, Child };

enum class ExecutorType { Local, Cloud };

inline constexpr infra::json::WordTable<TaskStatus, 7> kTaskStatusWords{{
    {TaskStatus::Pending, "pending"},
    {TaskStatus::Queued, "queued"},
    {TaskStatus::Running, "running"},
    {TaskStatus::Success, "success"},
    {TaskStatus::Failed, "failed"},
    {TaskStatus::Canceled, "canceled"},
    {TaskStatus::PartialSuccess, "partial_success"},
}};

inline constexpr infra::json::WordTable<TaskRole, 3> kTaskRoleWords{{
    {TaskRole::ExecutableRoot, "executable_root"},
    {TaskRole::GroupRoot, "group_root"},
    {TaskRole::Child, "child"},
}};

inline constexpr infra::json::WordTable<ExecutorType, 2> kExecutorTypeWords{{
    {ExecutorType::Local, "local"},
    {ExecutorType::Cloud, "cloud"},
}};

constexpr const auto& word_table(TaskStatus) { return kTaskStatusWords; }
constexpr const auto& word_table(TaskRole) { return kTaskRoleWords; }
constexpr const auto& word_table(ExecutorType) { return kExecutorTypeWords; }

constexpr std::string_view to_word(TaskStatus status) { return infra::json::word_in(kTaskStatusWords, status); }
constexpr std::string_view to_word(TaskRole role) { return infra::json::word_in(kTaskRoleWords, role); }
constexpr std::string_view to_word(ExecutorType type) { return infra::json::word_in(kExecutorTypeWords, type); }

// Exactly the lower-case words, case-sensitive and untrimmed; absent for any other text.
constexpr std::optional<TaskStatus> task_status_from_word(std::string_view word) {
    return infra::json::value_in(kTaskStatusWords, word);
}
constexpr std::optional<TaskRole> task_role_from_word(std::string_view word) {
    return infra::json::value_in(kTaskRoleWords, word);
}
constexpr std::optional<ExecutorType> executor_type_from_word(std::string_view word) {
    return infra::json::value_in(kExecutorTypeWords, word);
}

struct Task {
    std::string id;
    std::string product_type;
    std::string product_version;
    std::string product_name;  // never absent; may be empty
    std::string file_path;     // never absent; may be empty
    std::int32_t points_spent = 0;
    ExecutorType executor_type = ExecutorType::Local;
    TaskStatus status = TaskStatus::Pending;
    JsonValue input;
    std::optional<JsonValue> output;
    std::optional<JsonValue> cloud_result;
    // Single precision on purpose: the page receives the shortest digits of
    // the float itself (0.35, not the longer digits of its widening).
    std::optional<float> progress;
    std::optional<std::string> error;
    std::int64_t created_at = 0;  // Unix milliseconds
    std::int64_t updated_at = 0;  // Unix milliseconds
    std::optional<std::string> parent_id;
    TaskRole task_role = TaskRole::ExecutableRoot;
    // Filled only for group roots by the listings; the JSON form leaves the
    // keys out while they are absent.
    std::optional<std::int32_t> child_total;
    std::optional<std::int32_t> child_success;
    std::optional<std::int32_t> child_failed;

    bool operator==(const Task&) const = default;

    static const RecordDescriptor<Task>& descriptor();
};

// One page of top-level tasks and the number of all that match the filter.
struct TaskPage {
    std::vector<Task> tasks;
    std::int64_t total = 0;

    static const RecordDescriptor<TaskPage>& descriptor();
};

// Counts of the top-level tasks by status.
struct TaskSummaryCounts {
    std::int64_t total = 0;
    std::int64_t pending = 0;
    std::int64_t queued = 0;
    std::int64_t running = 0;
    std::int64_t success = 0;
    std::int64_t failed = 0;
    std::int64_t canceled = 0;
    std::int64_t partial_success = 0;

    static const RecordDescriptor<TaskSummaryCounts>& descriptor();
};

// A created group: its root and its children in the order of the inputs.
struct TaskGroupResult {
    Task root;
    std::vector<Task> children;

    static const RecordDescriptor<TaskGroupResult>& descriptor();
};

}  // namespace vantro::infra::db
