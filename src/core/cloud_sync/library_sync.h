// Model and scene library entries follow the task that generates their
// image: success with the saved image, failed with the task's error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/task/task_model.h"
#include "infra/db/model_library_repository.h"
#include "infra/db/scene_library_repository.h"

namespace vantro::core::cloud_sync {

// What the library entries of a canceled task say.
inline constexpr std::string_view kCanceledMessage = "任务已取消";

// The first file a task output names: its trimmed "primaryPath", else the
// trimmed first element of "savedPaths"; none when neither is non-blank
// text. Later elements are never looked at.
std::optional<std::string> first_saved_path(const task::JsonValue& output);
// The same for a task's output; none when it has none.
std::optional<std::string> saved_paths_of(const task::Task& task);

// The entry of each library whose last task is `task_id`, set to success
// with the image (resp. failed with the message) and stamped now. A failure
// in one library does not keep the other from being updated, and none is
// reported.
void complete_library_items(const infra::db::ModelLibraryRepository& models,
                            const infra::db::SceneLibraryRepository& scenes, std::string_view task_id,
                            std::string_view image_path);
void fail_library_items(const infra::db::ModelLibraryRepository& models,
                        const infra::db::SceneLibraryRepository& scenes, std::string_view task_id,
                        const std::optional<std::string>& message);

// Settles the entries whose last task is `task_id` (trimmed) against that
// task's state; an unfinished task leaves them generating. Never fails
// towards the caller: a failure inside is dropped.
void sync_library_items_with_task(const task::TaskRepository& tasks, const infra::db::ModelLibraryRepository& models,
                                  const infra::db::SceneLibraryRepository& scenes, std::string_view task_id);

}  // namespace vantro::core::cloud_sync
