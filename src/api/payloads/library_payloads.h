// Request records of the asset, model and scene library commands. `formInput`
// is kept whole as the value the page sent; the handlers refuse anything but
// an object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "infra/db/library_rows.h"
#include "infra/db/task_record.h"
#include "infra/json/json_node.h"
#include "infra/json/record.h"

namespace vantro::api {

using infra::json::JsonValue;
using infra::json::RecordDescriptor;

// create_asset_library_item. `promptLanguage` is optional but not
// defaulted: the array form needs all five elements.
struct CreateAssetLibraryItemPayload {
    std::string access_token;
    std::string name;
    std::string source_path;
    std::string date_folder;  // YYYYMMDD, checked by the handler
    std::optional<std::string> prompt_language;

    static const RecordDescriptor<CreateAssetLibraryItemPayload>& descriptor();
};

// delete_asset_library_item. The file stays unless asked for.
struct DeleteAssetLibraryItemPayload {
    std::string id;
    bool remove_file = false;

    static const RecordDescriptor<DeleteAssetLibraryItemPayload>& descriptor();
};

// set_asset_library_tags: the asset's complete new set of tags.
struct SetAssetLibraryTagsPayload {
    std::string asset_id;
    std::vector<std::string> tag_ids;

    static const RecordDescriptor<SetAssetLibraryTagsPayload>& descriptor();
};

// extract_asset_library_video_poster
struct ExtractAssetLibraryVideoPosterPayload {
    std::string video_path;

    static const RecordDescriptor<ExtractAssetLibraryVideoPosterPayload>& descriptor();
};

// create_asset_library_tag
struct CreateAssetLibraryTagPayload {
    std::string name;

    static const RecordDescriptor<CreateAssetLibraryTagPayload>& descriptor();
};

// delete_asset_library_tag
struct DeleteAssetLibraryTagPayload {
    std::string id;

    static const RecordDescriptor<DeleteAssetLibraryTagPayload>& descriptor();
};

// create_model_library_item
struct CreateModelLibraryPayload {
    JsonValue form_input;
    std::string access_token;

    static const RecordDescriptor<CreateModelLibraryPayload>& descriptor();
};

// create_scene_library_item
struct CreateSceneLibraryPayload {
    JsonValue form_input;
    std::string access_token;

    static const RecordDescriptor<CreateSceneLibraryPayload>& descriptor();
};

// regenerate_model_library_item
struct RegenerateModelLibraryPayload {
    std::string id;
    JsonValue form_input;
    std::string access_token;

    static const RecordDescriptor<RegenerateModelLibraryPayload>& descriptor();
};

// regenerate_scene_library_item
struct RegenerateSceneLibraryPayload {
    std::string id;
    JsonValue form_input;
    std::string access_token;

    static const RecordDescriptor<RegenerateSceneLibraryPayload>& descriptor();
};

// delete_model_library_item
struct DeleteModelLibraryPayload {
    std::string id;

    static const RecordDescriptor<DeleteModelLibraryPayload>& descriptor();
};

// delete_scene_library_item
struct DeleteSceneLibraryPayload {
    std::string id;

    static const RecordDescriptor<DeleteSceneLibraryPayload>& descriptor();
};

// import_scene_library_item
struct ImportSceneLibraryPayload {
    std::string scene_name;
    std::string source_image_path;

    static const RecordDescriptor<ImportSceneLibraryPayload>& descriptor();
};

// The reply of create_model_library_item and regenerate_model_library_item:
// the item and the generation task made for it (without its access token).
struct ModelLibraryCreateResult {
    infra::db::ModelLibraryItem model;
    infra::db::Task task;

    static const RecordDescriptor<ModelLibraryCreateResult>& descriptor();
};

// The reply of create_scene_library_item and regenerate_scene_library_item.
struct SceneLibraryCreateResult {
    infra::db::SceneLibraryItem scene;
    infra::db::Task task;

    static const RecordDescriptor<SceneLibraryCreateResult>& descriptor();
};

}  // namespace vantro::api
