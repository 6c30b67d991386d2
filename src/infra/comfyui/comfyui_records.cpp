/*
 * Holds the tables that tie the JSON keys of three server answers to the members of their records.
 * Each descriptor() builds its table on the first call and returns the same object afterwards.
 */
#include "infra/comfyui/comfyui_records.h"

namespace vantro::infra::comfyui {

using json::field;
using json::RecordDescriptor;

const RecordDescriptor<PromptResponse>& PromptResponse::descriptor() {
    // A function-local static is initialised once even when threads race, and the returned
    // reference stays valid until program exit.
    static const RecordDescriptor<PromptResponse> d{"PromptResponse", {field("prompt_id", &PromptResponse::prompt_id)}};
    return d;
}

const RecordDescriptor<UploadImageResponse>& UploadImageResponse::descriptor() {
    // The order of the fields counts when the answer is an array: ["a.png", "", "input"] gives
    // name, subfolder, type.
    static const RecordDescriptor<UploadImageResponse> d{"UploadImageResponse",
                                                         {
                                                             field("name", &UploadImageResponse::name),
                                                             field("subfolder", &UploadImageResponse::subfolder),
                                                             field("type", &UploadImageResponse::type),
                                                         }};
    return d;
}

const RecordDescriptor<OutputImageDescriptor>& OutputImageDescriptor::descriptor() {
    // The first key here is "filename", not "name" as in the upload answer.
    static const RecordDescriptor<OutputImageDescriptor> d{"OutputImageDescriptor",
                                                           {
                                                               field("filename", &OutputImageDescriptor::filename),
                                                               field("subfolder", &OutputImageDescriptor::subfolder),
                                                               field("type", &OutputImageDescriptor::type),
                                                           }};
    return d;
}

}  // namespace vantro::infra::comfyui
