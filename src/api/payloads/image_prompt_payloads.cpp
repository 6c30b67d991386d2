/*
 * Maps the JSON of three picture prompt requests to their records: selling point, product scene
 * and model display. Each table is built once, at the first descriptor() call, and then shared.
 * Line order sets the positions of the array form, which matters here because fields that an
 * object may omit also stand between required ones.
 */
#include "api/payloads/image_prompt_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;
using infra::json::RecordDescriptor;

// A defaulted field may be missing from the object and from the end of the
// array; an optional one that is not defaulted (the ecom scene image) may be
// null or missing from the object but must hold its place in the array.

const RecordDescriptor<GenerateSellingPointConversionPromptPayload>&
GenerateSellingPointConversionPromptPayload::descriptor() {
    using P = GenerateSellingPointConversionPromptPayload;
    // extraProductImagePaths is defaulted but third of nine, with required fields after it. An
    // object may omit it, while an array has to fill its place to reach targetSellingPoint, the
    // eighth element; only promptLanguage can be cut off the end.
    static const RecordDescriptor<P> d{
        "GenerateSellingPointConversionPromptPayload",
        {
            field("accessToken", &P::access_token),
            field("baseImagePath", &P::base_image_path),
            field("extraProductImagePaths", &P::extra_product_image_paths, Presence::Defaulted),
            field("platformId", &P::platform_id),
            field("generationLanguage", &P::generation_language),
            field("aspectRatio", &P::aspect_ratio),
            field("productName", &P::product_name),
            field("targetSellingPoint", &P::target_selling_point),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<GenerateProductScenePromptPayload>& GenerateProductScenePromptPayload::descriptor() {
    using P = GenerateProductScenePromptPayload;
    // The scene image is required here, unlike in the record below, so an array needs three
    // elements.
    static const RecordDescriptor<P> d{
        "GenerateProductScenePromptPayload",
        {
            field("accessToken", &P::access_token),
            field("baseImagePath", &P::base_image_path),
            field("sceneImagePath", &P::scene_image_path),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<GenerateEcomModelDisplayPromptPayload>& GenerateEcomModelDisplayPromptPayload::descriptor() {
    using P = GenerateEcomModelDisplayPromptPayload;
    // Without a scene an array is [token, base, reference, null, name, points]: dropping the null
    // would move the product name into the scene path and leave the selling points without an
    // element.
    static const RecordDescriptor<P> d{
        "GenerateEcomModelDisplayPromptPayload",
        {
            field("accessToken", &P::access_token),
            field("baseImagePath", &P::base_image_path),
            field("referenceImagePath", &P::reference_image_path),
            field("sceneImagePath", &P::scene_image_path, Presence::Optional),
            field("productName", &P::product_name),
            field("sellingPoints", &P::selling_points),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

}  // namespace vantro::api
