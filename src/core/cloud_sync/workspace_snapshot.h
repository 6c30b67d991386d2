// The canvas of a product's workspace follows the tasks that fill it: a
// placeholder of a child task becomes the saved file when the task succeeds,
// or is marked failed when it fails; some products also add a finished
// result the canvas does not show yet.
//
// The page saves the same snapshot whole at any time, so each update reads,
// changes and writes the snapshot in one hold of the database: a save in
// between can neither be lost nor undo the update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/task/task_model.h"
#include "infra/db/product_workspace_snapshot_repository.h"
#include "platform/result.h"

namespace vantro::core::cloud_sync {

enum class CanvasUpdate {
    // Placeholders of the task only; a snapshot without items is left alone.
    ReplacePlaceholders,
    // Placeholders, or else the task's file added to the canvas unless an
    // item already shows it; a product without a snapshot gets one.
    ReplaceOrAddResult,
};

// The snapshot text to store after the task's outcome (`task` is success or
// failed), or none when nothing changes. A stored text that is not JSON is
// left as it is. Pure: it runs while the database is held.
std::optional<std::string> updated_snapshot(const std::optional<std::string>& stored, const task::Task& task,
                                            std::string_view task_id, CanvasUpdate update);

// The product's snapshot updated for the task, in one hold of the database.
Status reconcile_workspace_items(const task::Task& task, std::string_view task_id, std::string_view product_id,
                                 const infra::db::ProductWorkspaceSnapshotRepository& snapshots);
Status materialize_child_outputs(const task::Task& task, std::string_view task_id, std::string_view product_id,
                                 const infra::db::ProductWorkspaceSnapshotRepository& snapshots);

// The last component of the path, backslashes counting as slashes;
// "output.png" when it is empty.
std::string asset_name_of(std::string_view path);
// Ends with .mp4, .mov, .webm or .m4v in any letter case.
bool is_video_path(std::string_view path);

}  // namespace vantro::core::cloud_sync
