/*
 * Builds the form requests of the product analysis commands and reads the reply to one of them,
 * the product set. A builder takes a target and the command's values, lays down form parts in a
 * fixed order, reads local files into parts on the way and ends in analysis_request; it returns
 * the request without sending it. A file part that cannot be made ends the builder with an error,
 * so no partly filled request comes out. The picture commands list their parts for
 * image_form::request, while the later ones append to the Form themselves.
 */
#include "infra/cloud_api/analysis.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "infra/cloud_api/content_types.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vantro::infra::cloud_api {

using json::field;

// Ties the camelCase JSON names to the members. The table is a local static: it is built at the
// first call, once even when several threads arrive together, and the returned reference stays
// valid until the program exits. The other descriptors work the same way.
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

// Lists the camelCase names only. The snake_case spellings a reply may use are handled by
// parse_product_set_prompts, which walks the JSON nodes itself, so a new reply field has to be
// added in both places.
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

namespace {
// The parts the picture and prompt forms are made of, each in its place.
namespace image_form {
struct Text {  // sent as it is, also when empty
    std::string name;
    std::string value;
};
struct TrimmedText {  // trimmed, and left out when absent or blank
    std::string name;
    std::optional<std::string> value;
};
// The two views do not own their text, so it must outlive the part; the builders pass string
// literals. An empty path is still a path and is tried as a file; only an absent one leaves the
// part out.
struct File {  // read from its path as given; no path, no part
    std::string name;
    std::optional<std::string> path;
    std::string_view fallback_name;
    std::string_view read_text;
};
struct ExtraProductImages {  // the extra product list walk, with no reference images
    std::vector<std::string> entries;
};
using Part = std::variant<Text, TrimmedText, File, ExtraProductImages>;

// Turns one described part into form parts. It takes the part by value so that its strings can be
// moved out. Each branch returns, which leaves File as the only kind that reaches the end; a
// further kind in the variant needs its own branch before that point, or std::get throws.
Status append(Form& form, Part part) {
    if (auto* text = std::get_if<Text>(&part)) {
        append_text(form, std::move(text->name), std::move(text->value));
        return {};
    }
    if (auto* text = std::get_if<TrimmedText>(&part)) {
        append_trimmed_text(form, std::move(text->name), text->value);
        return {};
    }
    if (auto* extra = std::get_if<ExtraProductImages>(&part))
        return append_reference_image_parts(form, extra->entries, {});
    auto& image = std::get<File>(part);
    if (!image.path) return {};
    form.push_back(
        TRY(file_part(std::move(image.name), *image.path, image.fallback_name, MediaKind::Image, image.read_text)));
    return {};
}

// The command's request with the parts in the order given. Files are read in
// that order too, so when several cannot be read the text names the first.
Result<http::Request> request(std::string_view command, const AnalysisTarget& target, std::vector<Part> parts) {
    Form form;
    // Parts that turn out absent add nothing and do not disturb the order of the rest. The first
    // failure returns at once and drops the form built so far.
    for (auto& part : parts) TRY(append(form, std::move(part)));
    return analysis_request(analysis_endpoint(command), target.cloud_api_base_url, target.access_token,
                            std::move(form));
}

}  // namespace image_form
}  // namespace

// The platform is fixed to "taobao" and the caller cannot choose another. The picture is required:
// its path is a plain string, so the file part is attempted even when the string is empty.
Result<http::Request> analyze_product_image_request(const AnalysisTarget& target, const std::string& image_path,
                                                    const std::optional<std::string>& generation_language) {
    return image_form::request("analyze_product_image", target,
                               {
                                   image_form::Text{"platform", "taobao"},
                                   image_form::File{"image", image_path, "image.png", "failed to read image file: {}"},
                                   image_form::TrimmedText{"generationLanguage", generation_language},
                               });
}

// The whole part list is made, with copies of the values, before any file is opened. The base
// picture comes before the extra product images, so an unreadable one ends the request before the
// extras are looked at.
Result<http::Request> generate_selling_point_conversion_prompt_request(const AnalysisTarget& target,
                                                                       const SellingPointConversionValues& values) {
    return image_form::request(
        "generate_selling_point_conversion_prompt", target,
        {
            image_form::Text{"platformId", values.platform_id},
            image_form::Text{"generationLanguage", values.generation_language},
            image_form::Text{"aspectRatio", values.aspect_ratio},
            image_form::Text{"productName", values.product_name},
            image_form::Text{"targetSellingPoint", values.target_selling_point},
            image_form::File{"baseImage", values.base_image_path, "base.png", "failed to read base image file: {}"},
            image_form::TrimmedText{"promptLanguage", values.prompt_language},
            image_form::ExtraProductImages{values.extra_product_images},
        });
}

// Both pictures are required and are read base first: when neither can be read, the error speaks
// of the base image.
Result<http::Request> generate_product_scene_prompt_request(const AnalysisTarget& target,
                                                            const std::string& base_image_path,
                                                            const std::string& scene_image_path,
                                                            const std::optional<std::string>& prompt_language) {
    return image_form::request(
        "generate_product_scene_prompt", target,
        {
            image_form::File{"baseImage", base_image_path, "base.png", "failed to read base image file: {}"},
            image_form::File{"sceneImage", scene_image_path, "scene.png", "failed to read scene image file: {}"},
            image_form::TrimmedText{"promptLanguage", prompt_language},
        });
}

// The scene picture comes last, after the prompt language, whereas the product scene request above
// puts it before. The files are opened in the order base, reference, scene.
Result<http::Request> generate_ecom_model_display_prompt_request(const AnalysisTarget& target,
                                                                 const EcomModelDisplayValues& values) {
    return image_form::request(
        "generate_ecom_model_display_prompt", target,
        {
            image_form::Text{"productName", values.product_name},
            image_form::Text{"sellingPoints", values.selling_points},
            image_form::File{"baseImage", values.base_image_path, "base.png", "failed to read base image file: {}"},
            image_form::File{"referenceImage", values.reference_image_path, "reference.png",
                             "failed to read reference image file: {}"},
            image_form::TrimmedText{"promptLanguage", values.prompt_language},
            image_form::File{"sceneImage", values.scene_image_path, "scene.png", "failed to read scene image file: {}"},
        });
}

// ---- Plans, product set and detail screen ----------------------------------

namespace {

constexpr std::string_view kImageTypePlanCommands[] = {"plan_main_image_types", "plan_detail_image_screens",
                                                       "plan_amazon_a_plus_modules"};

// The product image of these commands: read from the trimmed path, named by
// its own last component.
Result<http::FormPart> product_image_part(const std::string& trimmed_path) {
    return file_part("productImage", trimmed_path, "product.png", MediaKind::Image,
                     "failed to read product image file: {}");
}

// A switch the cloud reads only when it is given.
void append_given_switch(Form& form, std::string name, const std::optional<bool>& value) {
    // The test is on the optional and not on its value, so a given false is sent as well; only an
    // absent switch is left out.
    if (value) append_text(form, std::move(name), flag_text(*value));
}

// The fields a product set reply is read by, each by its camelCase key or,
// only when that key is absent, its snake_case one. `mainPrompts` has none.
constexpr std::string_view kMainPromptsKey = "mainPrompts";
struct ReplyKey {
    std::string_view camel;
    std::string_view snake;
};
constexpr ReplyKey kDetailPromptKey{"detailPrompt", "detail_prompt"};
constexpr ReplyKey kDetailUnifiedDesignKey{"detailUnifiedDesign", "detail_unified_design"};
constexpr ReplyKey kDetailScreenPromptsKey{"detailScreenPrompts", "detail_screen_prompts"};

// Presence decides, not usefulness: with {"detailPrompt": null, "detail_prompt": "x"} the null is
// returned, and the caller ends with an empty text instead of "x".
const json::JsonNode* find_reply_field(const json::JsonNode& object, const ReplyKey& key) {
    if (const json::JsonNode* camel = object.find(key.camel)) return camel;
    return object.find(key.snake);
}

// An absent field and one of another kind both give an empty text, so the result cannot tell them
// from a field that was sent empty.
std::string text_or_empty(const json::JsonNode* node) {
    if (node == nullptr || node->kind != json::NodeKind::String) return {};
    return node->text;
}

// Elements that are no text are skipped and leave no gap: ["a", 5, "b"] gives two entries, with
// "b" at index 1. Positions in the result therefore match those of the reply only when each
// element is a text.
std::vector<std::string> string_elements(const json::JsonNode* node) {
    std::vector<std::string> texts;
    if (node == nullptr || node->kind != json::NodeKind::Array) return texts;
    for (const auto& element : node->elements)
        if (element.kind == json::NodeKind::String) texts.push_back(element.text);
    return texts;
}

// Members in document order, so a repeated name ends as its last value says
// (a last value that is no text leaves no entry).
std::map<std::string, std::string> string_members(const json::JsonNode* node) {
    std::map<std::string, std::string> texts;
    if (node == nullptr || node->kind != json::NodeKind::Object) return texts;
    // For example, "a": "x" followed by "a": null ends without an entry for "a", while the same
    // two in reverse order end with "x".
    for (const auto& [name, member] : node->members) {
        if (member.kind == json::NodeKind::String) texts[name] = member.text;
        else texts.erase(name);
    }
    return texts;
}

// An error that carries no position of its own is placed at the end of the body.
Error located(std::string_view body, const json::ReadError& error) {
    return Error{error.message + json::position_suffix(body, error.has_position ? error.offset : body.size())};
}

}  // namespace

const json::RecordDescriptor<ImageTypePlanCandidate>& ImageTypePlanCandidate::descriptor() {
    using R = ImageTypePlanCandidate;
    static const json::RecordDescriptor<R> d{"ImageTypePlanCandidate",
                                             {
                                                 field("value", &R::value),
                                                 field("label", &R::label),
                                             }};
    return d;
}

Result<http::Request> image_type_plan_request(std::string_view command, const AnalysisTarget& target,
                                              const ImageTypePlanValues& values) {
    // The command names the endpoint but not the form, so a name outside the list would send these
    // fields to a command with another form. The check is an assert and is gone in builds that
    // define NDEBUG; callers have to pass one of the three.
    assert(std::ranges::find(kImageTypePlanCommands, command) != std::end(kImageTypePlanCommands) &&
           "only the three plans share this form");
    Form form;
    append_text(form, "platform", values.platform);
    append_text(form, "productName", values.product_name);
    append_text(form, "sellingPoints", values.selling_points);
    append_text(form, "candidatesJson", json::write_text(values.candidates));
    // Left out when no count was given, so that the request does not state a number the caller
    // never chose.
    if (values.plan_count) append_text(form, "planCount", std::to_string(*values.plan_count));
    append_trimmed_text(form, "promptLanguage", values.prompt_language);
    // The picture helps the plan but is not needed for one: a blank path, a
    // folder or a missing file sends the texts alone.
    const std::string image_path = platform::trimmed(values.product_image_path);
    // Only the test for a regular file is forgiving. Once it has passed, a file that cannot be
    // read fails the request like any required picture. The path is trimmed before both steps, so
    // they look at the same file.
    if (platform::is_regular_file_at(image_path)) form.push_back(TRY(product_image_part(image_path)));
    return analysis_request(analysis_endpoint(command), target.cloud_api_base_url, target.access_token,
                            std::move(form));
}

// The product image is read first but takes its place in the form after the languages, so reading
// order and form order differ. A missing picture thus ends the call before the lists are written
// or the other images are opened. The path is trimmed here because product_image_part expects it
// so.
Result<http::Request> product_set_prompts_request(const AnalysisTarget& target,
                                                  const ProductSetPromptsValues& values) {
    // Read before any part is made: the set cannot be written without it.
    http::FormPart product_image = TRY(product_image_part(platform::trimmed(values.product_image_path)));
    Form form;
    append_text(form, "platform", values.platform);
    append_text(form, "productName", values.product_name);
    append_text(form, "sellingPoints", values.selling_points);
    append_json_list(form, "mainImageTypes", values.main_image_types);
    append_json_list(form, "detailImageTypes", values.detail_image_types);
    // Unlike the three switches that follow, this field is sent in any case: as an empty text when
    // nothing was chosen, otherwise as the flag's text.
    append_text(form, "detailStructuredLayout",
                values.detail_structured_layout ? flag_text(*values.detail_structured_layout) : "");
    append_given_switch(form, "amazonAPlusModuleRules", values.amazon_a_plus_module_rules);
    append_given_switch(form, "marketingContentTypeRules", values.marketing_content_type_rules);
    append_given_switch(form, "marketingAdPlatformTypeRules", values.marketing_ad_platform_type_rules);
    append_trimmed_text(form, "generationLanguage", values.generation_language);
    append_trimmed_text(form, "promptLanguage", values.prompt_language);
    form.push_back(std::move(product_image));
    // The extra and reference images go last and are read only now, so an error about them means
    // that the product image was readable.
    TRY(append_reference_image_parts(form, values.extra_product_image_paths, values.reference_image_paths));
    return analysis_request(analysis_endpoint("generate_product_set_prompts"), target.cloud_api_base_url,
                            target.access_token, std::move(form));
}

// Accepts a reply in three steps: it must parse as JSON, be an object, and name at least one of
// the four fields. After that, wrong kinds are forgiven: {"detailPrompt": 5} passes, because the
// key is there, and gives a set whose members are all empty. Callers that need actual prompts have
// to check for them.
Result<ProductSetPromptsResult> parse_product_set_prompts(std::string_view body) {
    const json::JsonNode reply = TRY(json::parse_json_text(body));
    if (reply.kind != json::NodeKind::Object)
        return located(body, json::invalid_type(reply, "struct ProductSetPromptsResult"));
    const json::JsonNode* main_prompts = reply.find(kMainPromptsKey);
    const json::JsonNode* detail_prompt = find_reply_field(reply, kDetailPromptKey);
    const json::JsonNode* detail_unified_design = find_reply_field(reply, kDetailUnifiedDesignKey);
    const json::JsonNode* detail_screen_prompts = find_reply_field(reply, kDetailScreenPromptsKey);
    // An object that names none of them is an answer of another kind (an
    // error record behind a 2xx), not a set without prompts.
    if (!main_prompts && !detail_prompt && !detail_unified_design && !detail_screen_prompts)
        return located(body, json::error_at(reply, fmt::format("missing field: none of `{}`, `{}`, `{}`, `{}`",
                                                               kMainPromptsKey, kDetailPromptKey.camel,
                                                               kDetailUnifiedDesignKey.camel,
                                                               kDetailScreenPromptsKey.camel)));
    // The four pointers refer into `reply`, which ends with this function; the helpers copy the
    // texts out, so the result does not depend on it. A null pointer, for a field that is absent,
    // becomes an empty member.
    return ProductSetPromptsResult{string_members(main_prompts), text_or_empty(detail_prompt),
                                   text_or_empty(detail_unified_design), string_elements(detail_screen_prompts)};
}

// Two kinds of failure leave here: an error from analysis_reply_body is passed on unchanged, while
// a body that does not parse as a product set becomes a decoding failure.
Result<ProductSetPromptsResult> product_set_prompts_reply(const AnalysisEndpoint& endpoint,
                                                          const http::Outcome& outcome, std::string_view token) {
    const std::string body = TRY(analysis_reply_body(endpoint, outcome, token));
    auto reply = parse_product_set_prompts(body);
    // Not a TRY, because the parser's bare message is first put into the text that
    // analysis_decoding_failure makes from the endpoint, the body and the token.
    if (!reply) return Error{analysis_decoding_failure(endpoint, reply.message(), body, token)};
    return std::move(reply).value();
}

// Follows the product set request in reading the trimmed product image before anything else and
// the extra and reference images last. The design snapshot, screen order and screen prompts are
// sent as the caller holds them, next to the index of the one screen that is wanted.
Result<http::Request> detail_screen_prompt_request(const AnalysisTarget& target,
                                                   const DetailScreenPromptValues& values) {
    http::FormPart product_image = TRY(product_image_part(platform::trimmed(values.product_image_path)));
    Form form;
    append_text(form, "platform", values.platform);
    append_text(form, "productName", values.product_name);
    append_text(form, "sellingPoints", values.selling_points);
    append_text(form, "unifiedDesignSnapshot", values.unified_design_snapshot);
    append_text(form, "targetScreenIndex", std::to_string(values.target_screen_index));
    append_json_list(form, "screenOrder", values.screen_order);
    append_json_list(form, "screenPrompts", values.screen_prompts);
    // Unlike the product set, the picture goes before the languages here.
    form.push_back(std::move(product_image));
    append_trimmed_text(form, "generationLanguage", values.generation_language);
    append_trimmed_text(form, "promptLanguage", values.prompt_language);
    TRY(append_reference_image_parts(form, values.extra_product_image_paths, values.reference_image_paths));
    return analysis_request(analysis_endpoint("generate_detail_screen_prompt"), target.cloud_api_base_url,
                            target.access_token, std::move(form));
}

// ---- Video scripts and storyboards -----------------------------------------

namespace {

// First frame and extra images of a main video script together: never more than this.
constexpr std::size_t kVideoScriptImages = 8;
// Limits the extra images alone: the base image, reference video and character picture of the
// requests that use it are not counted. The main video script has its own, shared limit above.
constexpr std::size_t kVideoPromptExtraImages = 3;

// A value that is either a web address, sent as text for the cloud to fetch,
// or a local file, read and sent.
struct AddressOrFile {
    // The two possible part names; a value is sent under one of them, never both. The remaining
    // members matter only for a file.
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

// is_http_url makes the choice. An address goes out as text, unchanged and without being fetched
// here; anything else is taken as a local path exactly as given. If that file cannot be read, the
// form is left as it was and the error is returned.
Status append_address_or_file(Form& form, const std::string& entry, const AddressOrFile& as) {
    if (is_http_url(entry)) {
        append_text(form, std::string(as.address_part), entry);
        return {};
    }
    form.push_back(TRY(file_part(std::string(as.file_part), entry, as.fallback_name, as.kind, as.read_text)));
    return {};
}

// The path is used as it stands. The product image paths of the plan, product set and detail
// screen requests are trimmed by their builders; the base image paths of the video requests are
// not.
Result<http::FormPart> base_image_part(const std::string& path) {
    return file_part("baseImage", path, "base.png", MediaKind::Image, "failed to read base image file: {}");
}

// Writes the shortest digits that read back as the same double, without an exponent however large
// or small the value: 12.5 gives "12.5", 10.0 gives "10" and 1e21 gives a 1 with 21 zeros.
std::string positional_decimal(double value) {
    // The longest fixed form of a double, the smallest subnormal with its
    // leading zeros, stays well within this.
    std::array<char, 512> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    assert(written.ec == std::errc() && "every double fits the buffer");
    // to_chars writes no terminating zero, so the length has to come from the end pointer.
    return std::string(buffer.data(), written.ptr);
}

}  // namespace

// The base image is read before the form is begun, though its part follows the texts; an
// unreadable one ends the call before a first frame or an extra image is opened.
Result<http::Request> generate_main_product_video_script_request(const AnalysisTarget& target,
                                                                 const MainProductVideoScriptValues& values) {
    http::FormPart base_image = TRY(base_image_part(values.base_image_path));
    Form form;
    append_json_list(form, "compositionModules", values.composition_modules);
    append_text(form, "durationSeconds", std::to_string(values.duration_seconds));
    append_text(form, "generationLanguage", values.generation_language);
    append_text(form, "narrationEnabled", flag_text(values.narration_enabled));
    append_text(form, "subtitlesEnabled", flag_text(values.subtitles_enabled));
    append_text(form, "productName", values.product_name);
    append_text(form, "sellingPoints", values.selling_points);
    form.push_back(std::move(base_image));
    // The base image takes none of these places. Without a first frame all 8 go to the extra
    // images; with one, 7 are left, also when the frame is sent as an address and no file is read
    // for it.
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

// The text fields are appended without a check, so an empty label reaches the form as an empty
// field; only a blank or absent prompt language is left out. The base image is read first and
// placed after the texts, with the extra images behind it.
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

// Files are opened in the order base image, reference video, extra images, character picture, and
// the first that fails ends the call. The reference video is required but may be an address, in
// which case it is sent as text and nothing is read for it.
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

// Takes its values as plain arguments and sends no product pictures and no languages. The video
// part is made before the form, so an unreadable video ends the call at once. It borrows the
// fallback name and error text of kReferenceVideo but skips its address branch.
Result<http::Request> generate_video_product_replace_storyboard_script_request(const AnalysisTarget& target,
                                                                               const std::string& reference_video_path,
                                                                               const std::string& replace_subject_name,
                                                                               double duration_seconds) {
    // Read from the path exactly as given: always a local file, and a blank
    // path fails as an unreadable one.
    http::FormPart reference_video = TRY(file_part("referenceVideo", reference_video_path, kReferenceVideo.fallback_name,
                                                   MediaKind::Video, kReferenceVideo.read_text));
    Form form;
    // std::to_string would write a double with six decimals, 12.5 as "12.500000"; this sends
    // "12.5", and a whole number of seconds without a decimal point.
    append_text(form, "durationSeconds", positional_decimal(duration_seconds));
    append_text(form, "replaceSubjectName", replace_subject_name);
    form.push_back(std::move(reference_video));
    return analysis_request(analysis_endpoint("generate_video_product_replace_storyboard_script"),
                            target.cloud_api_base_url, target.access_token, std::move(form));
}

}  // namespace vantro::infra::cloud_api
