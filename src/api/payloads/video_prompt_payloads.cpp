/*
 * Binds the JSON keys of the video script and prompt requests to the members of their structs.
 * Each descriptor() builds a function-local static table on first use and returns a reference to
 * it afterwards. The records share many keys but not their order or presence, so an array built
 * for one doesn't fit another, and a field that is required in one may be defaulted in the next.
 */
#include "api/payloads/video_prompt_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;
using infra::json::RecordDescriptor;

// A defaulted field that stands before required ones lets an array end there,
// but the array then fails at the next required position; in the object form
// such a field simply takes its default. The character image of the viral
// replica is optional without a default: it must hold its place in the array.

const RecordDescriptor<GenerateVideoProductReplaceStoryboardScriptPayload>&
GenerateVideoProductReplaceStoryboardScriptPayload::descriptor() {
    using P = GenerateVideoProductReplaceStoryboardScriptPayload;
    // All four rows are required, and there is no promptLanguage row, unlike in the other three
    // records of this group.
    static const RecordDescriptor<P> d{
        "GenerateVideoProductReplaceStoryboardScriptPayload",
        {
            field("accessToken", &P::access_token),
            field("referenceVideoPath", &P::reference_video_path),
            field("durationSeconds", &P::duration_seconds),
            field("replaceSubjectName", &P::replace_subject_name),
        }};
    return d;
}

const RecordDescriptor<GenerateMainProductVideoScriptPayload>& GenerateMainProductVideoScriptPayload::descriptor() {
    using P = GenerateMainProductVideoScriptPayload;
    // Twelve rows, three of them Defaulted. An array of eleven elements is complete, since only
    // promptLanguage is missing. One of two elements gets past firstFrameImagePath in third place
    // and then fails at extraProductImagePaths in fourth. Array callers therefore have to fill the
    // first frame and subtitle places, while object callers can leave those keys out.
    static const RecordDescriptor<P> d{
        "GenerateMainProductVideoScriptPayload",
        {
            field("accessToken", &P::access_token),
            field("baseImagePath", &P::base_image_path),
            field("firstFrameImagePath", &P::first_frame_image_path, Presence::Defaulted),
            field("extraProductImagePaths", &P::extra_product_image_paths),
            field("compositionModules", &P::composition_modules),
            field("durationSeconds", &P::duration_seconds),
            field("generationLanguage", &P::generation_language),
            field("narrationEnabled", &P::narration_enabled),
            field("subtitlesEnabled", &P::subtitles_enabled, Presence::Defaulted),
            field("productName", &P::product_name),
            field("sellingPoints", &P::selling_points),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<GenerateViralVideoReplicaStoryboardPromptPayload>&
GenerateViralVideoReplicaStoryboardPromptPayload::descriptor() {
    using P = GenerateViralVideoReplicaStoryboardPromptPayload;
    // extraProductImagePaths is Defaulted here, though the other two records that have it require
    // it. The character image is fifth of nine: a caller without one sends null there, because
    // leaving the element out would move durationSeconds into its place. Eight elements are
    // enough, as promptLanguage comes last and has a default.
    static const RecordDescriptor<P> d{
        "GenerateViralVideoReplicaStoryboardPromptPayload",
        {
            field("accessToken", &P::access_token),
            field("referenceVideoPath", &P::reference_video_path),
            field("baseImagePath", &P::base_image_path),
            field("extraProductImagePaths", &P::extra_product_image_paths, Presence::Defaulted),
            field("characterImagePath", &P::character_image_path, Presence::Optional),
            field("durationSeconds", &P::duration_seconds),
            field("productName", &P::product_name),
            field("sellingPoints", &P::selling_points),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<GenerateSpokenCommerceVideoPromptPayload>&
GenerateSpokenCommerceVideoPromptPayload::descriptor() {
    using P = GenerateSpokenCommerceVideoPromptPayload;
    // Thirteen of the fourteen rows are required, the four host labels included, so a page with no
    // choice for a label must still send the key. Only promptLanguage may be missing, and it has
    // to stay last for a thirteen-element array to be accepted.
    static const RecordDescriptor<P> d{
        "GenerateSpokenCommerceVideoPromptPayload",
        {
            field("accessToken", &P::access_token),
            field("baseImagePath", &P::base_image_path),
            field("extraProductImagePaths", &P::extra_product_image_paths),
            field("productName", &P::product_name),
            field("sellingPoints", &P::selling_points),
            field("generationLanguage", &P::generation_language),
            field("durationSeconds", &P::duration_seconds),
            field("resolution", &P::resolution),
            field("ratio", &P::ratio),
            field("hostGenderLabel", &P::host_gender_label),
            field("hostSkinLabel", &P::host_skin_label),
            field("hostAgeLabel", &P::host_age_label),
            field("hostRaceLabel", &P::host_race_label),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

}  // namespace vantro::api
