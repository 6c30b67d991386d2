#include "infra/cloud_api/analysis.h"

#include <array>
#include <cassert>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "infra/cloud_api/content_types.h"
#include "platform/utf8.h"

namespace vantro::infra::cloud_api {

using json::field;

const json::RecordDescriptor<ProductImageAnalysisResponse>& ProductImageAnalysisResponse::descriptor() {
    using R = ProductImageAnalysisResponse;
    static const json::RecordDescriptor<R> d{"ProductImageAnalysisResponse",
                                             {
                                                 field("productName", &R::product_name),
                                                 field("sellingPoints", &R::selling_points),
                                             }};
    return d;
}

const json::RecordDescriptor<MainImageTypesPlanResponse>& MainImageTypesPlanResponse::descriptor() {
    using R = MainImageTypesPlanResponse;
    static const json::RecordDescriptor<R> d{"MainImageTypesPlanResponse", {field("values", &R::values)}};
    return d;
}

const json::RecordDescriptor<ProductSetPromptsResult>& ProductSetPromptsResult::descriptor() {
    using R = ProductSetPromptsResult;
    static const json::RecordDescriptor<R> d{"ProductSetPromptsResult",
                                             {
                                                 field("mainPrompts", &R::main_prompts),
                                                 field("detailPrompt", &R::detail_prompt),
                                                 field("detailUnifiedDesign", &R::detail_unified_design),
                                                 field("detailScreenPrompts", &R::detail_screen_prompts),
                                             }};
    return d;
}

const json::RecordDescriptor<DetailScreenPromptResponse>& DetailScreenPromptResponse::descriptor() {
    using R = DetailScreenPromptResponse;
    static const json::RecordDescriptor<R> d{"DetailScreenPromptResponse",
                                             {
                                                 field("screenIndex", &R::screen_index),
                                                 field("screenPrompt", &R::screen_prompt),
                                             }};
    return d;
}

// ---- Product picture and image prompts -------------------------------------

// (first group)

// ---- Plans, product set and detail screen ----------------------------------

// (second group)

// ---- Video scripts and storyboards -----------------------------------------

namespace {

// First frame and extra images of a main video script together: never more than this.
constexpr std::size_t kVideoScriptImages = 8;
constexpr std::size_t kVideoPromptExtraImages = 3;

// A value that is either a web address, sent as text for the cloud to fetch,
// or a local file, read and sent.
struct AddressOrFile {
    std::string_view address_part;
    std::string_view file_part;
    std::string_view fallback_name;
    MediaKind kind;
    std::string_view read_text;
};

constexpr AddressOrFile kFirstFrame{"firstFrameImageUrl", "firstFrameImage", "first_frame.png", MediaKind::Image,
                                    "failed to read first frame image file: {}"};
constexpr AddressOrFile kReferenceVideo{"referenceVideoUrl", "referenceVideo", "ref.mp4", MediaKind::Video,
                                        "failed to read reference video file: {}"};

Status append_address_or_file(Form& form, const std::string& entry, const AddressOrFile& as) {
    if (is_http_url(entry)) {
        append_text(form, std::string(as.address_part), entry);
        return {};
    }
    form.push_back(TRY(file_part(std::string(as.file_part), entry, as.fallback_name, as.kind, as.read_text)));
    return {};
}

Result<http::FormPart> base_image_part(const std::string& path) {
    return file_part("baseImage", path, "base.png", MediaKind::Image, "failed to read base image file: {}");
}

std::string flag(bool value) { return value ? "true" : "false"; }

std::string positional_decimal(double value) {
    // The longest fixed form of a double, the smallest subnormal with its
    // leading zeros, stays well within this.
    std::array<char, 512> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    assert(written.ec == std::errc() && "every double fits the buffer");
    return std::string(buffer.data(), written.ptr);
}

}  // namespace

Result<http::Request> generate_main_product_video_script_request(const AnalysisTarget& target,
                                                                 const MainProductVideoScriptValues& values) {
    http::FormPart base_image = TRY(base_image_part(values.base_image_path));
    Form form;
    append_json_list(form, "compositionModules", values.composition_modules);
    append_text(form, "durationSeconds", std::to_string(values.duration_seconds));
    append_text(form, "generationLanguage", values.generation_language);
    append_text(form, "narrationEnabled", flag(values.narration_enabled));
    append_text(form, "subtitlesEnabled", flag(values.subtitles_enabled));
    append_text(form, "productName", values.product_name);
    append_text(form, "sellingPoints", values.selling_points);
    form.push_back(std::move(base_image));
    std::size_t extra_cap = kVideoScriptImages;
    if (values.first_frame) {
        TRY(append_address_or_file(form, *values.first_frame, kFirstFrame));
        --extra_cap;
    }
    TRY(append_extra_images(form, values.extra_product_images, extra_cap));
    append_trimmed_text(form, "promptLanguage", values.prompt_language);
    return analysis_request(analysis_endpoint("generate_main_product_video_script"), target.cloud_api_base_url,
                            target.access_token, std::move(form));
}

Result<http::Request> generate_spoken_commerce_video_prompt_request(const AnalysisTarget& target,
                                                                    const SpokenCommerceVideoPromptValues& values) {
    http::FormPart base_image = TRY(base_image_part(values.base_image_path));
    Form form;
    append_text(form, "productName", values.product_name);
    append_text(form, "sellingPoints", values.selling_points);
    append_text(form, "generationLanguage", values.generation_language);
    append_text(form, "durationSeconds", std::to_string(values.duration_seconds));
    append_text(form, "resolution", values.resolution);
    append_text(form, "ratio", values.ratio);
    append_text(form, "hostGenderLabel", values.host_gender_label);
    append_text(form, "hostSkinLabel", values.host_skin_label);
    append_text(form, "hostAgeLabel", values.host_age_label);
    append_text(form, "hostRaceLabel", values.host_race_label);
    form.push_back(std::move(base_image));
    TRY(append_extra_images(form, values.extra_product_images, kVideoPromptExtraImages));
    append_trimmed_text(form, "promptLanguage", values.prompt_language);
    return analysis_request(analysis_endpoint("generate_spoken_commerce_video_prompt"), target.cloud_api_base_url,
                            target.access_token, std::move(form));
}

Result<http::Request> generate_viral_video_replica_storyboard_prompt_request(
    const AnalysisTarget& target, const ViralVideoReplicaStoryboardValues& values) {
    http::FormPart base_image = TRY(base_image_part(values.base_image_path));
    Form form;
    append_text(form, "durationSeconds", std::to_string(values.duration_seconds));
    append_text(form, "productName", values.product_name);
    append_text(form, "sellingPoints", values.selling_points);
    form.push_back(std::move(base_image));
    TRY(append_address_or_file(form, values.reference_video, kReferenceVideo));
    TRY(append_extra_images(form, values.extra_product_images, kVideoPromptExtraImages));
    // Only a local file: an address here is read as a path, and fails.
    if (values.character_image_path)
        form.push_back(TRY(file_part("referenceImage", *values.character_image_path, "character.png",
                                     MediaKind::Image, "failed to read character image: {}")));
    append_trimmed_text(form, "promptLanguage", values.prompt_language);
    return analysis_request(analysis_endpoint("generate_viral_video_replica_storyboard_prompt"),
                            target.cloud_api_base_url, target.access_token, std::move(form));
}

Result<http::Request> generate_video_product_replace_storyboard_script_request(const AnalysisTarget& target,
                                                                               const std::string& reference_video_path,
                                                                               const std::string& replace_subject_name,
                                                                               double duration_seconds) {
    // Read from the path exactly as given: always a local file, and a blank
    // path fails as an unreadable one.
    http::FormPart reference_video = TRY(file_part("referenceVideo", reference_video_path, kReferenceVideo.fallback_name,
                                                   MediaKind::Video, kReferenceVideo.read_text));
    Form form;
    append_text(form, "durationSeconds", positional_decimal(duration_seconds));
    append_text(form, "replaceSubjectName", replace_subject_name);
    form.push_back(std::move(reference_video));
    return analysis_request(analysis_endpoint("generate_video_product_replace_storyboard_script"),
                            target.cloud_api_base_url, target.access_token, std::move(form));
}

}  // namespace vantro::infra::cloud_api
