// The model and scene library commands. A model or a scene is made by a
// cloud generation task: create and regenerate build that task from the
// page's form input (the library folder as its output folder, a base name
// no other item uses, the access token in the task's copy only), create it,
// then store or reset the item. A scene can also be imported from a file.
//
// Every check that can refuse a call runs before the task exists, so a
// refused call leaves no task that spends points; a failure to store the
// item after that cancels the task again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/payloads/library_payloads.h"
#include "infra/db/library_rows.h"
#include "infra/db/task_record.h"
#include "platform/result.h"

namespace vantro::app_state {
class AppState;
}

namespace vantro::api::asset_library {

using infra::db::ModelLibraryItem;
using infra::db::SceneLibraryItem;
using infra::db::Task;

// What a generation builder gives: the trimmed name, the created task (its
// input holding the access token in protected form) and the completed form
// input, which holds no token.
struct GenerationTask {
    std::string name;
    Task task;
    JsonValue form_input;
};

// "formInput 必须是对象", "模特名字不能为空" / "场景名称不能为空", the library
// folder's texts and the task creation's texts.
Result<GenerationTask> build_model_generate_task(const app_state::AppState& state, JsonValue form_input,
                                                 std::string_view access_token);
Result<GenerationTask> build_scene_generate_task(const app_state::AppState& state, JsonValue form_input,
                                                 std::string_view access_token);

Result<std::vector<ModelLibraryItem>> list_model_library_items(const app_state::AppState& state);
Result<ModelLibraryCreateResult> create_model_library_item(CreateModelLibraryPayload payload,
                                                           const app_state::AppState& state);
// "模特不存在" for an unknown id.
Result<ModelLibraryCreateResult> regenerate_model_library_item(RegenerateModelLibraryPayload payload,
                                                               const app_state::AppState& state);
Status delete_model_library_item(DeleteModelLibraryPayload payload, const app_state::AppState& state);

Result<std::vector<SceneLibraryItem>> list_scene_library_items(const app_state::AppState& state);
Result<SceneLibraryCreateResult> create_scene_library_item(CreateSceneLibraryPayload payload,
                                                           const app_state::AppState& state);
// "场景不存在" for an unknown id, "app_state_imported_scene_no_regenerate" for an imported scene.
Result<SceneLibraryCreateResult> regenerate_scene_library_item(RegenerateSceneLibraryPayload payload,
                                                               const app_state::AppState& state);
Status delete_scene_library_item(DeleteSceneLibraryPayload payload, const app_state::AppState& state);
Result<SceneLibraryItem> import_scene_library_item(ImportSceneLibraryPayload payload, const app_state::AppState& state);

}  // namespace vantro::api::asset_library
