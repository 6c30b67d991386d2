// Turning a request of the page into stored, queued tasks: one task, a group
// (a root and one child per input) or the retry of a failed or canceled task.
// Every check runs before anything is stored; a group is stored whole or not
// at all; an access token reaches the database only in protected form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scheduler/scheduler.h"
#include "core/task/product_lookup.h"
#include "core/task/task_model.h"
#include "platform/result.h"

namespace vantro::core::task {

// The parts task creation works with; the application state hands in its own.
struct TaskServices {
    const ProductLookup& products;
    const TaskRepository& tasks;
    const scheduler::Scheduler& scheduler;
    // The folder of the key that protects access tokens.
    std::filesystem::path token_key_folder;
};

// The input must be an object holding every required field of the product's
// form: "task input must be a JSON object", "required task field is missing: {}".
Status validate_required_task_fields(const TaskProduct& product, const JsonValue& input);

// Checks, stores and queues one task and returns it as read back (queued, or
// already running). "product not found: {}", "product package not found: {}",
// the field check's texts, and "created task could not be reloaded".
Result<Task> create_task(const TaskServices& services, std::string_view product_type, JsonValue input,
                         std::optional<std::string> parent_id, TaskRole role);

// Checks every input, stores the root and one child per input in one
// transaction, queues the children in order and returns the root as read
// back with the children as stored. A given access token goes into every
// input that is an object. "created group root could not be reloaded" when
// the root is gone.
Result<TaskGroupResult> create_task_group(const TaskServices& services, std::string_view product_type,
                                          std::vector<JsonValue> inputs,
                                          const std::optional<std::string>& access_token);

// Resets a failed or canceled task and queues it again; a task in any other
// status is answered as it is, unchanged and not queued.
// "retried task could not be reloaded" when the task is gone.
Result<Task> retry_task(const TaskServices& services, std::string_view task_id);

}  // namespace vantro::core::task
