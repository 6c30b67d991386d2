/*
 * Binds the JSON keys of the asset, model and scene library requests and replies to the members of
 * their structs. Each descriptor() builds one table in a function-local static on its first call
 * and hands out a reference to that same table afterwards, so no table carries state from one
 * request to the next. A row joins a key, a pointer to member and, where the value may be missing,
 * a Presence. Row order counts as much as the keys, because a record may also come as an array
 * whose elements are matched by position.
 */
#include "api/payloads/library_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;

// The prompt language is Optional, not Defaulted, so it still takes up the fifth place of an
// array: four elements are refused, while four values followed by null are accepted and leave
// prompt_language empty. Inserting a row above it would shift the positions of array callers.
const RecordDescriptor<CreateAssetLibraryItemPayload>& CreateAssetLibraryItemPayload::descriptor() {
    using P = CreateAssetLibraryItemPayload;
    // A function-local static is constructed once, when control first gets here; threads arriving
    // at the same time wait for that one construction.
    static const RecordDescriptor<P> d{"CreateAssetLibraryItemPayload",
                                       {
                                           field("accessToken", &P::access_token),
                                           field("name", &P::name),
                                           field("sourcePath", &P::source_path),
                                           field("dateFolder", &P::date_folder),
                                           field("promptLanguage", &P::prompt_language, Presence::Optional),
                                       }};
    // The reference stays valid until static destruction at program exit, so callers may hold on
    // to it.
    return d;
}

// removeFile is Defaulted and stands last, so it may be left out in both forms: {"id":"7"} and
// ["7"] both leave remove_file at false, and only an explicit true, as in ["7", true], asks for
// the file to go. Keep it last, or the short array form stops working.
const RecordDescriptor<DeleteAssetLibraryItemPayload>& DeleteAssetLibraryItemPayload::descriptor() {
    static const RecordDescriptor<DeleteAssetLibraryItemPayload> d{
        "DeleteAssetLibraryItemPayload",
        {
            field("id", &DeleteAssetLibraryItemPayload::id),
            field("removeFile", &DeleteAssetLibraryItemPayload::remove_file, Presence::Defaulted),
        }};
    return d;
}

// Both keys are required. As the list is the complete new set, [] is a real request that leaves
// the asset without tags, while a missing tagIds is refused instead of being taken for an empty
// list.
const RecordDescriptor<SetAssetLibraryTagsPayload>& SetAssetLibraryTagsPayload::descriptor() {
    static const RecordDescriptor<SetAssetLibraryTagsPayload> d{
        "SetAssetLibraryTagsPayload",
        {
            field("assetId", &SetAssetLibraryTagsPayload::asset_id),
            field("tagIds", &SetAssetLibraryTagsPayload::tag_ids),
        }};
    return d;
}

const RecordDescriptor<ExtractAssetLibraryVideoPosterPayload>& ExtractAssetLibraryVideoPosterPayload::descriptor() {
    static const RecordDescriptor<ExtractAssetLibraryVideoPosterPayload> d{
        "ExtractAssetLibraryVideoPosterPayload",
        {field("videoPath", &ExtractAssetLibraryVideoPosterPayload::video_path)}};
    return d;
}

// Only the name comes from the page; the record has no place for an id.
const RecordDescriptor<CreateAssetLibraryTagPayload>& CreateAssetLibraryTagPayload::descriptor() {
    static const RecordDescriptor<CreateAssetLibraryTagPayload> d{"CreateAssetLibraryTagPayload",
                                                                  {field("name", &CreateAssetLibraryTagPayload::name)}};
    return d;
}

const RecordDescriptor<DeleteAssetLibraryTagPayload>& DeleteAssetLibraryTagPayload::descriptor() {
    static const RecordDescriptor<DeleteAssetLibraryTagPayload> d{"DeleteAssetLibraryTagPayload",
                                                                  {field("id", &DeleteAssetLibraryTagPayload::id)}};
    return d;
}

// formInput is bound to a raw JsonValue, so a string or a number passes this table too and the
// object check has to follow in the handler. It stands before the access token, the reverse of the
// asset record above, where the token comes first.
const RecordDescriptor<CreateModelLibraryPayload>& CreateModelLibraryPayload::descriptor() {
    static const RecordDescriptor<CreateModelLibraryPayload> d{
        "CreateModelLibraryPayload",
        {
            field("formInput", &CreateModelLibraryPayload::form_input),
            field("accessToken", &CreateModelLibraryPayload::access_token),
        }};
    return d;
}

const RecordDescriptor<CreateSceneLibraryPayload>& CreateSceneLibraryPayload::descriptor() {
    static const RecordDescriptor<CreateSceneLibraryPayload> d{
        "CreateSceneLibraryPayload",
        {
            field("formInput", &CreateSceneLibraryPayload::form_input),
            field("accessToken", &CreateSceneLibraryPayload::access_token),
        }};
    return d;
}

// The same two rows as the create record with the id put in front, so in array form formInput
// moves from the first place to the second. The two tables can't share one array layout.
const RecordDescriptor<RegenerateModelLibraryPayload>& RegenerateModelLibraryPayload::descriptor() {
    using P = RegenerateModelLibraryPayload;
    static const RecordDescriptor<P> d{"RegenerateModelLibraryPayload",
                                       {
                                           field("id", &P::id),
                                           field("formInput", &P::form_input),
                                           field("accessToken", &P::access_token),
                                       }};
    return d;
}

// Kept row for row like the model variant; a change of key or order in one doesn't reach the
// other, since each type has its own table.
const RecordDescriptor<RegenerateSceneLibraryPayload>& RegenerateSceneLibraryPayload::descriptor() {
    using P = RegenerateSceneLibraryPayload;
    static const RecordDescriptor<P> d{"RegenerateSceneLibraryPayload",
                                       {
                                           field("id", &P::id),
                                           field("formInput", &P::form_input),
                                           field("accessToken", &P::access_token),
                                       }};
    return d;
}

const RecordDescriptor<DeleteModelLibraryPayload>& DeleteModelLibraryPayload::descriptor() {
    static const RecordDescriptor<DeleteModelLibraryPayload> d{"DeleteModelLibraryPayload",
                                                               {field("id", &DeleteModelLibraryPayload::id)}};
    return d;
}

const RecordDescriptor<DeleteSceneLibraryPayload>& DeleteSceneLibraryPayload::descriptor() {
    static const RecordDescriptor<DeleteSceneLibraryPayload> d{"DeleteSceneLibraryPayload",
                                                               {field("id", &DeleteSceneLibraryPayload::id)}};
    return d;
}

// Carries no access token and no formInput, unlike the create record for scenes: a name and the
// path of an image are all an import needs from the page.
const RecordDescriptor<ImportSceneLibraryPayload>& ImportSceneLibraryPayload::descriptor() {
    static const RecordDescriptor<ImportSceneLibraryPayload> d{
        "ImportSceneLibraryPayload",
        {
            field("sceneName", &ImportSceneLibraryPayload::scene_name),
            field("sourceImagePath", &ImportSceneLibraryPayload::source_image_path),
        }};
    return d;
}

// A reply, so the table is used to write the struct out. Both members are records themselves and
// become nested objects under "model" and "task". Nothing here drops the task's access token, so
// it must be cleared before the struct is written.
const RecordDescriptor<ModelLibraryCreateResult>& ModelLibraryCreateResult::descriptor() {
    static const RecordDescriptor<ModelLibraryCreateResult> d{"ModelLibraryCreateResult",
                                                              {
                                                                  field("model", &ModelLibraryCreateResult::model),
                                                                  field("task", &ModelLibraryCreateResult::task),
                                                              }};
    return d;
}

// Differs from the model reply in its first key, "scene" instead of "model", so the page can't
// read both replies through one key.
const RecordDescriptor<SceneLibraryCreateResult>& SceneLibraryCreateResult::descriptor() {
    static const RecordDescriptor<SceneLibraryCreateResult> d{"SceneLibraryCreateResult",
                                                              {
                                                                  field("scene", &SceneLibraryCreateResult::scene),
                                                                  field("task", &SceneLibraryCreateResult::task),
                                                              }};
    return d;
}

}  // namespace vantro::api
