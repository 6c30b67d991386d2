// Request records of the task commands, and the file entry that the task
// file checks answer with. Texts are kept exactly as the page sent them:
// trimming and checks are the handlers' work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/json/json_node.h"
#include "infra/json/record.h"

namespace vantro::api {

using infra::json::JsonValue;
using infra::json::RecordDescriptor;

// get_task
struct GetTaskPayload {
    std::string task_id;

    static const RecordDescriptor<GetTaskPayload>& descriptor();
};

// cancel_task, retry_task
struct TaskActionPayload {
    std::string task_id;

    static const RecordDescriptor<TaskActionPayload>& descriptor();
};

// list_tasks_page. The filters are optional but not defaulted: an array
// form needs all six elements, the filters as null.
struct ListTasksPagePayload {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    std::optional<std::string> status_filter;
    std::optional<std::int64_t> created_from_ms;
    std::optional<std::int64_t> created_to_ms;
    std::optional<std::string> file_query;

    static const RecordDescriptor<ListTasksPagePayload>& descriptor();
};

// list_tasks_recent
struct ListTasksRecentPayload {
    std::uint64_t limit = 0;

    static const RecordDescriptor<ListTasksRecentPayload>& descriptor();
};

// list_task_children
struct ListTaskChildrenPayload {
    std::string parent_id;

    static const RecordDescriptor<ListTaskChildrenPayload>& descriptor();
};

// create_task. `input` may be any value, null included; the page sends no
// access token (null) for a local run.
struct CreateTaskPayload {
    std::string product_type;
    JsonValue input;
    std::optional<std::string> access_token;

    static const RecordDescriptor<CreateTaskPayload>& descriptor();
};

// create_task_group: one child task per input, in order.
struct CreateTaskGroupPayload {
    std::string product_type;
    std::vector<JsonValue> inputs;
    std::optional<std::string> access_token;

    static const RecordDescriptor<CreateTaskGroupPayload>& descriptor();
};

// scan_task_files_in_directory
struct ScanTaskFilesInDirectoryPayload {
    std::string directory_path;
    std::optional<std::vector<std::string>> file_ext;
    std::optional<double> max_file_size;  // bytes; a file of exactly this size passes

    static const RecordDescriptor<ScanTaskFilesInDirectoryPayload>& descriptor();
};

// validate_task_files
struct ValidateTaskFilesPayload {
    std::vector<std::string> paths;
    std::optional<std::vector<std::string>> file_ext;
    std::optional<double> max_file_size;

    static const RecordDescriptor<ValidateTaskFilesPayload>& descriptor();
};

// sync_cloud_tasks_for_page
struct SyncCloudTasksPagePayload {
    std::vector<std::string> local_task_ids;

    static const RecordDescriptor<SyncCloudTasksPagePayload>& descriptor();
};

// One file that passed the task file checks (scan_task_files_in_directory,
// validate_task_files).
struct TaskFileEntry {
    std::string path;
    std::uint64_t size_bytes = 0;

    static const RecordDescriptor<TaskFileEntry>& descriptor();
};

}  // namespace vantro::api
