/*
 * Turns the outcome of a task into an edit of a product's stored canvas JSON. Both entry points go
 * through one helper that hands the repository a callback; the callback parses the stored text,
 * rewrites the items that stand for the task and serialises the document again. The update mode
 * decides whether a missing or misshapen document is left alone or started afresh, and whether a
 * result without a placeholder is appended. An empty optional means there is nothing to write, so
 * callers need no comparison of old and new text.
 */
#include "core/cloud_sync/workspace_snapshot.h"

#include <array>

#include "core/cloud_sync/library_sync.h"
#include "core/cloud_sync/product_dir_index.h"
#include "infra/json/json_writer.h"
#include "infra/json/record.h"
#include "platform/text.h"

namespace vantro::core::cloud_sync {
namespace {

using task::JsonValue;

constexpr std::string_view kPlaceholderScheme = "generating://";
// Added items fill two columns from the top.
constexpr std::int64_t kLeftColumnX = 40;
constexpr std::int64_t kRightColumnX = 736;
constexpr std::int64_t kFirstRowY = 40;
constexpr std::int64_t kRowHeight = 696;

// False for a missing key or a value that is not a string, so canvas items of unexpected shape
// simply fail to match. The object check is left to the caller.
bool text_equals(const JsonValue& object, std::string_view key, std::string_view expected) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

bool is_placeholder_for(const JsonValue& item, std::string_view task_id) {
    if (!item.is_object()) return false;
    if (text_equals(item, "assetPath", std::string(kPlaceholderScheme) + std::string(task_id))) return true;
    auto generating = item.find("generating");
    return generating != item.end() && generating->is_object() && text_equals(*generating, "childTaskId", task_id);
}

std::string_view media_type_of(std::string_view path, CanvasUpdate update) {
    // Only the products whose results may be videos tell them apart.
    if (update == CanvasUpdate::ReplaceOrAddResult && is_video_path(path)) return "video";
    return "image";
}

// Compares normalised keys, so "C:\out\a.png" matches "C:/out/a.png", while paths differing in
// letter case count as different files.
bool already_on_canvas(const JsonValue& items, std::string_view path) {
    const std::string key = normalize_path_key(path);
    if (key.empty()) return false;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        auto asset = item.find("assetPath");
        if (asset != item.end() && asset->is_string() && normalize_path_key(asset->get_ref<const std::string&>()) == key)
            return true;
    }
    return false;
}

// The slot follows from the number of items already present, not from where they lie. With 3 items
// the new one is at position 3: odd, so x is 736, and y is 3 / 2 * 696 + 40 = 736, the second row
// on the right.
JsonValue added_item(std::string_view path, std::size_t items_before, CanvasUpdate update) {
    const auto position = static_cast<std::int64_t>(items_before);
    JsonValue item = JsonValue::object();
    item["assetPath"] = std::string(path);
    item["assetName"] = asset_name_of(path);
    item["mediaType"] = std::string(media_type_of(path, update));
    item["x"] = position % 2 == 1 ? kRightColumnX : kLeftColumnX;
    item["y"] = position / 2 * kRowHeight + kFirstRowY;
    item["scaleX"] = 1;
    item["scaleY"] = 1;
    item["centered"] = true;
    return item;
}

// The document to change, or none when this update leaves the snapshot alone.
std::optional<JsonValue> document_to_change(const std::optional<std::string>& stored, CanvasUpdate update) {
    if (!stored) {
        if (update == CanvasUpdate::ReplacePlaceholders) return std::nullopt;
        return JsonValue{{"items", JsonValue::array()}};
    }
    auto parsed = infra::json::read_text<JsonValue>(*stored);
    if (!parsed) return std::nullopt;
    JsonValue document = std::move(parsed).value();
    if (update == CanvasUpdate::ReplacePlaceholders) {
        if (!document.is_object()) return std::nullopt;
        auto items = document.find("items");
        if (items == document.end() || !items->is_array()) return std::nullopt;
        return document;
    }
    // Valid JSON of the wrong shape is repaired only in this mode. The repair alone is not stored:
    // the caller writes only after an item has changed.
    if (!document.is_object()) return JsonValue{{"items", JsonValue::array()}};
    if (auto items = document.find("items"); items == document.end() || !items->is_array())
        document["items"] = JsonValue::array();
    return document;
}

}  // namespace

std::optional<std::string> updated_snapshot(const std::optional<std::string>& stored, const task::Task& task,
                                            std::string_view task_id, CanvasUpdate update) {
    const bool succeeded = task.status == task::TaskStatus::Success;
    const bool failed = task.status == task::TaskStatus::Failed;
    if (!succeeded && !failed) return std::nullopt;
    auto document = document_to_change(stored, update);
    if (!document) return std::nullopt;

    // A reference into the document, so the edits below are part of what is serialised at the end.
    JsonValue& items = (*document)["items"];
    const std::optional<std::string> saved_path = saved_paths_of(task);
    bool matched = false;
    bool changed = false;
    for (auto& item : items) {
        if (!is_placeholder_for(item, task_id)) continue;
        // Set even if the item then stays as it is, because a placeholder that was found rules out
        // adding a second item for the same task.
        matched = true;
        if (failed) {
            auto generating = item.find("generating");
            // An item recognised by its assetPath alone has no generating object to carry the
            // failed status and is left unchanged.
            if (generating == item.end() || !generating->is_object()) continue;
            (*generating)["status"] = "failed";
            changed = true;
        } else if (saved_path) {
            item["assetPath"] = *saved_path;
            item["assetName"] = asset_name_of(*saved_path);
            item["mediaType"] = std::string(media_type_of(*saved_path, update));
            // Without this the childTaskId would still match, and a later update would treat the
            // finished item as a placeholder again.
            item.erase("generating");
            changed = true;
        }
    }
    // Running the same success twice adds nothing: the second time the path is already on the
    // canvas.
    if (update == CanvasUpdate::ReplaceOrAddResult && succeeded && saved_path && !matched &&
        !already_on_canvas(items, *saved_path)) {
        items.push_back(added_item(*saved_path, items.size(), update));
        changed = true;
    }
    if (!changed) return std::nullopt;
    return infra::json::write_value(*document);
}

namespace {

Status update_canvas(const task::Task& task, std::string_view task_id, std::string_view product_id,
                     const infra::db::ProductWorkspaceSnapshotRepository& snapshots, CanvasUpdate update) {
    // The callback works only on the text it is given and must not go back to the database, which
    // is held while it runs.
    TRY(snapshots.update(product_id, [&](const std::optional<std::string>& stored) {
        return updated_snapshot(stored, task, task_id, update);
    }));
    return ok();
}

}  // namespace

Status reconcile_workspace_items(const task::Task& task, std::string_view task_id, std::string_view product_id,
                                 const infra::db::ProductWorkspaceSnapshotRepository& snapshots) {
    return update_canvas(task, task_id, product_id, snapshots, CanvasUpdate::ReplacePlaceholders);
}

Status materialize_child_outputs(const task::Task& task, std::string_view task_id, std::string_view product_id,
                                 const infra::db::ProductWorkspaceSnapshotRepository& snapshots) {
    return update_canvas(task, task_id, product_id, snapshots, CanvasUpdate::ReplaceOrAddResult);
}

// "D:\out\a.png" gives "a.png"; a path ending in a slash has no last component and gets the
// fallback name.
std::string asset_name_of(std::string_view path) {
    std::string normalized(path);
    std::ranges::replace(normalized, '\\', '/');
    const std::size_t slash = normalized.rfind('/');
    std::string name = slash == std::string::npos ? normalized : normalized.substr(slash + 1);
    if (name.empty()) return "output.png";
    return name;
}

bool is_video_path(std::string_view path) {
    // Lower-casing ASCII is enough: no other character lower-cases into one
    // of the letters, digits or dots these endings are made of.
    const std::string lowered = platform::to_lower_ascii(path);
    constexpr std::array<std::string_view, 4> kVideoEndings{".mp4", ".mov", ".webm", ".m4v"};
    // Only the ending counts: "clip.MP4" is a video, "clip.mp4.png" is not.
    for (auto ending : kVideoEndings) {
        if (std::string_view(lowered).ends_with(ending)) return true;
    }
    return false;
}

}  // namespace vantro::core::cloud_sync
