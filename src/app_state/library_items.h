// The model and scene library items: a table row together with its image in
// the workspace's library folder. Generated items are stored here after the
// command has created their generation task; an imported scene is copied
// into the scene folder here.
//
// Deleting an item removes its image first and the row after it, so a failed
// removal keeps the row that names the file. Only an image that lies inside
// the item's library folder is removed, checked on the resolved paths; one
// found anywhere else is kept, the row goes, and the case is logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "infra/db/library_rows.h"
#include "infra/json/json_node.h"
#include "platform/result.h"

namespace vantro::app_state {

class AppState;
using infra::db::ModelLibraryItem;
using infra::db::SceneLibraryItem;
using infra::json::JsonValue;

// A new generated item of the task: id "model-{task id}" (scene:
// "scene-{task id}"), generating, no image, created and updated now.
Result<ModelLibraryItem> create_model_library_item(const AppState& state, std::string name, JsonValue form_input,
                                                   std::string_view task_id);
Result<SceneLibraryItem> create_scene_library_item(const AppState& state, std::string name, JsonValue form_input,
                                                   std::string_view task_id);

// The item a regeneration would reset; absent when no item has the id. An
// imported scene is refused with "app_state_imported_scene_no_regenerate".
// Asked before a regeneration's task is created, so a refusal spends no points.
Result<std::optional<ModelLibraryItem>> find_regenerable_model(const AppState& state, std::string_view id);
Result<std::optional<SceneLibraryItem>> find_regenerable_scene(const AppState& state, std::string_view id);

// Back to generating under the new name, form input and task, its image
// cleared; the item as read back, absent when there is no such item (or an
// imported scene's refusal, as above).
Result<std::optional<ModelLibraryItem>> regenerate_model_library_item(const AppState& state, std::string_view id,
                                                                      std::string_view name,
                                                                      const JsonValue& form_input,
                                                                      std::string_view task_id);
Result<std::optional<SceneLibraryItem>> regenerate_scene_library_item(const AppState& state, std::string_view id,
                                                                      std::string_view name,
                                                                      const JsonValue& form_input,
                                                                      std::string_view task_id);

// Copies the image into the scene folder under the scene's name made safe
// (at most 80 characters), numbered past the names that scene items and
// files there already hold, and stores a finished, imported scene. An
// existing file is never replaced, and a copy only ever appears whole.
// "app_state_scene_name_empty", "app_state_scene_image_invalid",
// "app_state_scene_image_ext_unknown", "app_state_scene_name_invalid_chars",
// "app_state_copy_scene_image_failed:{}", and the folder's texts.
Result<SceneLibraryItem> import_scene_library_item(const AppState& state, std::string_view scene_name,
                                                   std::string_view source_image_path);

// An unknown id does nothing and succeeds.
// "app_state_delete_model_image_failed:{}" / "app_state_delete_scene_image_failed:{}"
// when the image cannot be removed; the row then stays.
Status delete_model_library_item(const AppState& state, std::string_view id);
Status delete_scene_library_item(const AppState& state, std::string_view id);

}  // namespace vantro::app_state
