// Model and scene library entries follow the task that generates their
// image: success with the saved image, failed with the task's error.
#pragma once

#include <string_view>

#include "core/task/task_model.h"
#include "infra/db/model_library_repository.h"
#include "infra/db/scene_library_repository.h"

namespace vantro::core::cloud_sync {

// Settles the entries whose last task is `task_id` against that task's
// state. Never fails towards the caller: a failure inside is dropped.
void sync_library_items_with_task(const task::TaskRepository& tasks, const infra::db::ModelLibraryRepository& models,
                                  const infra::db::SceneLibraryRepository& scenes, std::string_view task_id);

}  // namespace vantro::core::cloud_sync
