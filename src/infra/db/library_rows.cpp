/*
 * Ties the members of the library records to the names they go by in a record, one descriptor for
 * each type, and decides from a scene's form input whether that scene was imported. Each
 * descriptor is a function-local static: built on the first call, even when several threads make
 * it at once, and handed out by reference afterwards, so callers share one table. The database
 * code does not go through these tables; it reads and binds columns by position.
 */
#include "infra/db/library_rows.h"

namespace vantro::infra::db {

using json::field;
using json::Presence;

// The error is the one field marked optional; the prompt's status and text are listed without that
// mark.
const RecordDescriptor<AssetLibraryItem>& AssetLibraryItem::descriptor() {
    static const RecordDescriptor<AssetLibraryItem> d{
        "AssetLibraryItem",
        {
            field("id", &AssetLibraryItem::id),
            field("name", &AssetLibraryItem::name),
            field("mediaType", &AssetLibraryItem::media_type),
            field("filePath", &AssetLibraryItem::file_path),
            field("promptStatus", &AssetLibraryItem::prompt_status),
            field("reusePrompt", &AssetLibraryItem::reuse_prompt),
            field("promptError", &AssetLibraryItem::prompt_error, Presence::Optional),
            field("createdAt", &AssetLibraryItem::created_at),
            field("updatedAt", &AssetLibraryItem::updated_at),
        }};
    return d;
}

// These names are separate from the SQL columns: `formInput` here is `form_input_json` in the
// table, so renaming one side does not rename the other. `errorMessage` is optional because the
// column is NULL until a failure stores a text, and again after a success or a reset.
const RecordDescriptor<ModelLibraryItem>& ModelLibraryItem::descriptor() {
    static const RecordDescriptor<ModelLibraryItem> d{
        "ModelLibraryItem",
        {
            field("id", &ModelLibraryItem::id),
            field("name", &ModelLibraryItem::name),
            field("status", &ModelLibraryItem::status),
            field("formInput", &ModelLibraryItem::form_input),
            field("imagePath", &ModelLibraryItem::image_path),
            field("lastTaskId", &ModelLibraryItem::last_task_id),
            field("errorMessage", &ModelLibraryItem::error_message, Presence::Optional),
            field("createdAt", &ModelLibraryItem::created_at),
            field("updatedAt", &ModelLibraryItem::updated_at),
        }};
    return d;
}

// The model record's nine fields plus `imported`, which has no column. `insert` does not store it,
// and `map_row` works it out again from the form input, so a value set by hand is lost on the next
// read.
const RecordDescriptor<SceneLibraryItem>& SceneLibraryItem::descriptor() {
    static const RecordDescriptor<SceneLibraryItem> d{
        "SceneLibraryItem",
        {
            field("id", &SceneLibraryItem::id),
            field("name", &SceneLibraryItem::name),
            field("status", &SceneLibraryItem::status),
            field("formInput", &SceneLibraryItem::form_input),
            field("imagePath", &SceneLibraryItem::image_path),
            field("lastTaskId", &SceneLibraryItem::last_task_id),
            field("errorMessage", &SceneLibraryItem::error_message, Presence::Optional),
            field("createdAt", &SceneLibraryItem::created_at),
            field("updatedAt", &SceneLibraryItem::updated_at),
            field("imported", &SceneLibraryItem::imported),
        }};
    return d;
}

// Decides by the marker inside the form input, which is stored with the row and so survives a
// restart.
bool is_imported_scene_form(const JsonValue& form_input) {
    // Form input may be any JSON value; null, a text or an array has no keys and counts as not
    // imported.
    if (!form_input.is_object()) return false;
    auto marker = form_input.find("__sceneLibraryImported");
    // The order matters: the iterator is read only once the key is known to exist, and the value
    // taken as a bool only once it is one. `true` gives true; `false`, `1`, `"true"` and a missing
    // key give false.
    return marker != form_input.end() && marker->is_boolean() && marker->get<bool>();
}

const RecordDescriptor<ProductLibraryItem>& ProductLibraryItem::descriptor() {
    static const RecordDescriptor<ProductLibraryItem> d{
        "ProductLibraryItem",
        {
            field("id", &ProductLibraryItem::id),
            field("name", &ProductLibraryItem::name),
            field("sellingPoints", &ProductLibraryItem::selling_points),
            field("baseImagePath", &ProductLibraryItem::base_image_path),
            field("productDirPath", &ProductLibraryItem::product_dir_path),
            field("createdAt", &ProductLibraryItem::created_at),
            field("updatedAt", &ProductLibraryItem::updated_at),
        }};
    return d;
}

// A bare pair of ids, with no id or times of its own.
const RecordDescriptor<AssetLibraryTagAssignment>& AssetLibraryTagAssignment::descriptor() {
    static const RecordDescriptor<AssetLibraryTagAssignment> d{
        "AssetLibraryTagAssignment",
        {
            field("assetId", &AssetLibraryTagAssignment::asset_id),
            field("tagId", &AssetLibraryTagAssignment::tag_id),
        }};
    return d;
}

const RecordDescriptor<ProductTagAssignment>& ProductTagAssignment::descriptor() {
    static const RecordDescriptor<ProductTagAssignment> d{
        "ProductTagAssignment",
        {
            field("productId", &ProductTagAssignment::product_id),
            field("tagId", &ProductTagAssignment::tag_id),
        }};
    return d;
}

}  // namespace vantro::infra::db
