/*
 * Carries the outcome of a generating task over to the model and scene library entries that name
 * it as their last task. The sync function loads the task and, by its status, passes the saved
 * image or an error text to one of two writers, which can also be called directly when the outcome
 * is already known. Each writer handles both libraries through one shared helper, and failures
 * along the way are dropped.
 */
#include "core/cloud_sync/library_sync.h"

#include "platform/clock.h"
#include "platform/utf8.h"

namespace vantro::core::cloud_sync {
namespace {

// The trimmed view points into `value`, so the text is copied before it leaves.
std::optional<std::string> non_blank_text(const task::JsonValue& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view trimmed = platform::trim_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A template because it relies only on both repositories offering the same lookup; `mark` brings
// the write. A failed lookup and a missing entry both end quietly.
template <class Repository, class Mark>
void mark_entry(const Repository& library, std::string_view task_id, const Mark& mark) {
    auto found = library.get_by_last_task_id(task_id);
    if (!found || !found->has_value()) return;
    // A library entry that cannot be updated now is settled by the sweep of a later pass.
    (void)mark(found->value().id);
}

}  // namespace

// With "primaryPath" blank and "savedPaths" [" a.png ", "b.png"] the result is "a.png"; with ["",
// "b.png"] it is none, since the second element is no fallback.
std::optional<std::string> first_saved_path(const task::JsonValue& output) {
    if (!output.is_object()) return std::nullopt;
    // Through the object's own map: the optimiser cannot see that the JSON
    // iterators point at a value, and warns.
    const auto& members = output.get_ref<const task::JsonValue::object_t&>();
    if (auto primary = members.find("primaryPath"); primary != members.end()) {
        if (auto path = non_blank_text(primary->second)) return path;
    }
    auto saved = members.find("savedPaths");
    if (saved == members.end() || !saved->second.is_array()) return std::nullopt;
    const auto& paths = saved->second.get_ref<const task::JsonValue::array_t&>();
    if (paths.empty()) return std::nullopt;
    return non_blank_text(paths.front());
}

std::optional<std::string> saved_paths_of(const task::Task& task) {
    if (!task.output) return std::nullopt;
    return first_saved_path(*task.output);
}

void complete_library_items(const infra::db::ModelLibraryRepository& models,
                            const infra::db::SceneLibraryRepository& scenes, std::string_view task_id,
                            std::string_view image_path) {
    // Taken once, so both libraries carry the same time.
    const std::int64_t now = platform::unix_millis();
    auto mark = [&](const auto& library) {
        mark_entry(library, task_id,
                   [&](const std::string& id) { return library.mark_success(id, image_path, task_id, now); });
    };
    mark(models);
    mark(scenes);
}

void fail_library_items(const infra::db::ModelLibraryRepository& models,
                        const infra::db::SceneLibraryRepository& scenes, std::string_view task_id,
                        const std::optional<std::string>& message) {
    const std::int64_t now = platform::unix_millis();
    auto mark = [&](const auto& library) {
        // The argument order differs from mark_success: here the task id comes before the message,
        // there it follows the image path.
        mark_entry(library, task_id,
                   [&](const std::string& id) { return library.mark_failed(id, task_id, message, now); });
    };
    mark(models);
    mark(scenes);
}

void sync_library_items_with_task(const task::TaskRepository& tasks, const infra::db::ModelLibraryRepository& models,
                                  const infra::db::SceneLibraryRepository& scenes, std::string_view task_id) {
    // The trimmed copy serves both the task lookup and the library lookup, so stray blanks cannot
    // make the two disagree.
    const std::string id(platform::trim_white_space(task_id));
    if (id.empty()) return;
    auto found = task::get_task(tasks, id);
    if (!found || !found->has_value()) return;
    const task::Task& task = found->value();
    switch (task.status) {
        case task::TaskStatus::Success:
            // A successful task that names no file leaves its entries untouched; marking them
            // would need an image path.
            if (auto path = saved_paths_of(task)) complete_library_items(models, scenes, id, *path);
            return;
        case task::TaskStatus::Failed:
            fail_library_items(models, scenes, id, task.error);
            return;
        case task::TaskStatus::Canceled:
            // A canceled task gets the fixed text, and whatever its own error field holds is not
            // used.
            fail_library_items(models, scenes, id, std::string(kCanceledMessage));
            return;
        default:
            return;
    }
}

}  // namespace vantro::core::cloud_sync
