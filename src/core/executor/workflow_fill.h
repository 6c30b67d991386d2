// Filling a local product's installed workflow with a task's values: the
// workflow file that preparation installed is read, the task's variables are
// built from its input, the package's replacements and four values of its
// own, and every string that is a placeholder as a whole ("{{name}}",
// "${name}") becomes the variable's JSON value. The result is what ComfyUI
// accepts as a prompt.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/executor/local_catalog.h"
#include "core/task/task_model.h"
#include "infra/config/app_config.h"
#include "platform/result.h"

namespace vantro::core::executor {

using task::Task;

// Variable name (exact, case-sensitive) to its value.
using WorkflowVariables = std::map<std::string, JsonValue, std::less<>>;

// The product of the task's type and its package, or the failure that ends a
// local run: "product not found: {}", "local task is missing
// productPackageRef: {}", "product package not found: {}".
struct LocalProductPackage {
    LocalProduct product;
    LocalPackage package;
};
Result<LocalProductPackage> find_local_package(const LocalCatalog& catalog, std::string_view product_type);

// `<data root>/product-packages/<sourceEntry>/workspace.json`, once the folder
// name from the catalog has passed the containment rule.
Result<std::filesystem::path> installed_workflow_path(const std::filesystem::path& data_root,
                                                      const LocalWorkflow& workflow);

// The filled "prompt" of the installed workflow for the task, `image_reference`
// naming its uploaded input image.
Result<JsonValue> build_workflow_prompt(const LocalCatalog& catalog, const infra::config::AppConfig& config,
                                        const Task& task, std::string_view image_reference);

// The task's variables, in the order they are written (a later one replaces
// an earlier one): the input's members; each replacement after token
// expansion, except one that is only its own placeholder where the input
// already has the name; "image"; "task_id"; "product_type"; "output_prefix".
WorkflowVariables workflow_variables(const Task& task, const std::map<std::string, JsonValue>& replacements,
                                     std::string_view image_reference);

// The value of "output_prefix": "quorvel/<product type, dots as folders>/<task id>",
// the prefix SaveImage names the task's files with in ComfyUI's output folder.
std::string output_prefix(const Task& task);

// A copy in which every text, at any depth, has "${taskId}" replaced by the
// task's id and then "${productType}" by its product type.
JsonValue expand_task_tokens(const JsonValue& value, const Task& task);

// Replaces, in one pass, every text that is a whole placeholder of a known
// variable by a copy of the variable's value; unknown names stay as they are.
void substitute_placeholders(JsonValue& value, const WorkflowVariables& variables);

}  // namespace vantro::core::executor
