/*
 * Builds the JSON catalog, points rules and option lists that tests hand out in place of the
 * cloud's. One table of products drives it: workspace_catalog() walks the table once and, for each
 * row, has the form fields made and then the prices added. The product type string ties the table
 * to the branches that choose fields and prices, and a type without a branch gets the plain form
 * and the flat price with no error. Model keys must read the same in a product's form and in its
 * rules. The tables are constant after first use, and callers receive their own copies.
 */
#include "support/workspace_catalog.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vantro::testing {
namespace {

using nlohmann::json;

// One row of the product table. The pointers refer to string literals, so rows own nothing and can
// be copied freely.
struct Entry {
    const char* product_type;
    const char* name;
    // Turns on three things together: a model field with a standard and a pro choice, the
    // multipart flag, and prices taken from kWorkspaceToolCost instead of add_dialog_rules().
    bool edit_tool = false;
};

// In the order of the page's table of definitions.
const std::vector<Entry>& entries() {
    // Filled on the first call and shared after that. The row order carries over to
    // workspace_product_types() and to the products of the catalog.
    static const std::vector<Entry> list{
        {"cloud.product_set_image", "Main product image"},
        {"cloud.product_detail_image", "Detail image"},
        {"cloud.amazon_a_plus_image", "Amazon A+ image"},
        {"cloud.product_scene_image", "Scene image"},
        {"cloud.ecom_model_display_image", "Model display image"},
        {"cloud.selling_point_conversion_image", "Selling point image"},
        {"cloud.marketing_ad_image_generate", "Marketing asset"},
        {"cloud.product_image_video", "Main image video"},
        {"cloud.spoken_commerce_video", "Spoken commerce video"},
        {"cloud.video_product_replace", "Video subject replace"},
        {"cloud.video_product_replace_pre_analysis", "Video pre-analysis"},
        {"cloud.video_product_replace_precise_analysis", "Precise video product replace"},
        {"cloud.video_script_storyboard", "Video storyboard"},
        {"cloud.storyboard_to_video", "Storyboard to video"},
        {"cloud.ecom_remove_background", "Remove background", true},
        {"cloud.ecom_image_angle_adjust", "Angle adjust", true},
        {"cloud.image_translate", "Image translate", true},
        {"cloud.product_image_enhance", "Image enhance", true},
        {"cloud.content_erase", "Content erase", true},
        {"cloud.content_replace", "Content replace", true},
        {"cloud.image_text_edit", "Text edit", true},
        {"cloud.image_free_edit", "Free edit", true},
        {"cloud.image_same_style", "Same style image"},
        {"cloud.video_same_style", "Same style video"},
    };
    return list;
}

// Copies each pair into an object with "value" and "label", in the order given. The text is copied
// before the call returns, so callers may pass pointers into strings that live only that long.
json options(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    json list = json::array();
    for (const auto& [value, label] : pairs) list.push_back({{"value", value}, {"label", label}});
    return list;
}

// Starts every select as required and without a default. Callers that want otherwise change the
// returned object, as with_default() and optional_select() do.
json select(const char* key, const char* label, json offered) {
    return {{"key", key}, {"label", label}, {"type", "select"}, {"required", true}, {"options", std::move(offered)}};
}

// A tool's two models: "<short name>-standard" first, then "-pro".
std::string model_of(std::string_view product_type, const char* tier) {
    // Keeps what follows the first dot: "cloud.image_translate" with "pro" gives
    // "image_translate-pro". Without a dot, find() returns npos, npos + 1 wraps to 0, and the
    // whole type is kept.
    return std::string(product_type.substr(product_type.find('.') + 1)) + "-" + tier;
}

// The feature dialogs' models. The detail dialog stitches screens only with a
// seedream model, and the fast video model allows shorter clips, so each list
// offers one of those and one that is not.
constexpr const char* kSeedream = "doubao-seedream-5.0-lite";
constexpr const char* kImagePro = "studio-image-pro";
constexpr const char* kFastVideo = "vidu-q2-pro-fast";
constexpr const char* kVideoStandard = "studio-video-standard";

// Works on its own copy of the field and returns it, so calls can be nested. Nothing checks that
// the value is among the field's options; the caller must pick one that is.
json with_default(json field, const char* value) {
    field["default"] = value;
    return field;
}

// With no default given, the "default" key is left out altogether, so the form starts with nothing
// chosen. The null test also matters because a null pointer cannot be turned into a JSON string.
json optional_select(const char* key, const char* label, json offered, const char* default_value = nullptr) {
    json field = select(key, label, std::move(offered));
    field["required"] = false;
    if (default_value != nullptr) field["default"] = default_value;
    return field;
}

// A select whose options and default follow the chosen `model_key`.
json by_model(const char* key, const char* label, json options_by_model, json default_by_model) {
    // The plain option list stays empty, as the choices come from "optionsByModel". Both maps are
    // JSON objects keyed by model key, and each model the form offers needs an entry in both, with
    // a default taken from its own list.
    json field = select(key, label, json::array());
    field["dependsOn"] = "model_key";
    field["optionsByModel"] = std::move(options_by_model);
    field["defaultByModel"] = std::move(default_by_model);
    return field;
}

// Both ends are included: seconds(4, 10) gives seven options, from "4" labelled "4 s" to "10"
// labelled "10 s". A start above the end gives an empty list. The values are strings, so a default
// for such a list must be a string as well.
json seconds(int from, int to) {
    json list = json::array();
    for (int second = from; second <= to; ++second)
        list.push_back({{"value", std::to_string(second)}, {"label", std::to_string(second) + " s"}});
    return list;
}

// The image products are priced under these same two constants in add_dialog_rules(); a third
// model here would need a rule there and an entry in each by_model() map for pictures.
json image_models() { return options({{kSeedream, "Seedream 5.0 Lite"}, {kImagePro, "Studio Image Pro"}}); }

// Resolution and duration lists are keyed by these two constants, so a model added here needs its
// own entry in video_resolution(), video_duration() and the ratio of the storyboard product.
json video_models() { return options({{kFastVideo, "Vidu Q2 Pro Fast"}, {kVideoStandard, "Studio Video"}}); }

// The stored value is the language's own name and not a code, so defaults elsewhere must be spelt
// exactly like this, such as "English" or "简体中文".
json languages() { return options({{"简体中文", "简体中文"}, {"English", "English"}, {"日本語", "日本語"}}); }

json ecommerce_platforms() {
    return options({{"amazon", "Amazon"}, {"taobao", "淘宝"}, {"shopee", "Shopee"}, {"tiktok_shop", "TikTok Shop"}});
}

json picture_ratios() { return options({{"1:1", "1:1"}, {"3:4", "3:4"}, {"4:3", "4:3"}, {"9:16", "9:16"}, {"16:9", "16:9"}}); }

json video_ratios() { return options({{"9:16", "9:16"}, {"16:9", "16:9"}, {"1:1", "1:1"}}); }

// The fast model makes 720p and 1080p clips of 4 to 10 s; the other 480p and
// 720p clips of 4 to 15 s.
json video_resolution() {
    // Both models default to 720p, the one resolution that the two lists share.
    return by_model("resolution", "Resolution",
                    {{kFastVideo, options({{"720p", "720p"}, {"1080p", "1080p"}})},
                     {kVideoStandard, options({{"480p", "480p"}, {"720p", "720p"}})}},
                    {{kFastVideo, "720p"}, {kVideoStandard, "720p"}});
}

// Defaults are passed as text to match the values made by seconds(), and must lie in each model's
// range. "10" is therefore the longest default that the fast model can take, while the standard
// one could go up to "15".
json video_duration(const char* fast_default, const char* standard_default) {
    return by_model("duration", "Duration", {{kFastVideo, seconds(4, 10)}, {kVideoStandard, seconds(4, 15)}},
                    {{kFastVideo, fast_default}, {kVideoStandard, standard_default}});
}

// The replace dialogs type their seconds into a number input held to the field's range.
json typed_duration(int min, int max, int step, int default_seconds) {
    // Bounds, step and default are numbers here, unlike the text values of video_duration(), and
    // they do not depend on the model. The "required" set here is turned off again when the field
    // goes through add().
    return {{"key", "duration"}, {"label", "Duration (sec)"}, {"type", "number"}, {"required", true},
            {"min", min},        {"max", max},                {"step", step},       {"default", default_seconds}};
}

// The values are the words "true" and "false" as text, not JSON booleans, so a default for this
// field is also written as text.
json switch_options(const char* on, const char* off) { return options({{"true", on}, {"false", off}}); }

// The fields the feature dialogs read, besides the picture and the output
// folder. None is required: each dialog sends what it chooses, and a task
// made directly (as the canvas tests do) relies on the defaults.
void add_dialog_fields(const std::string& type, json& fields) {
    // Clears "required" last, so it overrides the true that select() and typed_duration() put in.
    // Fields appear in the form in the order of these calls.
    const auto add = [&](json field) {
        field["required"] = false;
        fields.push_back(std::move(field));
    };
    // Exactly one branch applies to a type. Edit tools and the two same-style products match none,
    // so nothing is added for them.
    if (type == "cloud.product_set_image") {
        add(with_default(select("platform_id", "Platform", ecommerce_platforms()), "amazon"));
        add(with_default(select("model_key", "Model", image_models()), kSeedream));
        add(with_default(select("image_text_language", "Image text language", languages()), "English"));
    } else if (type == "cloud.product_detail_image") {
        add(with_default(select("platform_id", "Platform", ecommerce_platforms()), "amazon"));
        add(with_default(select("model_key", "Model", image_models()), kSeedream));
        add(with_default(select("image_text_language", "Image text language", languages()), "English"));
        // The key for a picture's shape is not the same everywhere: this product, the scene and
        // the model display use "image_ratio", while the selling point, A+ and marketing products
        // use "aspect_ratio".
        add(with_default(select("image_ratio", "Screen ratio", options({{"3:4", "3:4"}, {"1:1", "1:1"}, {"9:16", "9:16"}})), "3:4"));
    } else if (type == "cloud.selling_point_conversion_image") {
        add(with_default(select("platform_id", "Platform", ecommerce_platforms()), "amazon"));
        add(with_default(select("model_key", "Model", image_models()), kSeedream));
        add(with_default(select("generation_language", "Language", languages()), "English"));
        // Offers the same three shapes as the detail image but starts at the square one.
        add(with_default(select("aspect_ratio", "Aspect ratio", options({{"1:1", "1:1"}, {"3:4", "3:4"}, {"9:16", "9:16"}})), "1:1"));
    } else if (type == "cloud.amazon_a_plus_image") {
        add(with_default(select("model_key", "Model", image_models()), kSeedream));
        add(with_default(select("image_text_language", "Image text language", languages()), "English"));
        add(with_default(select("aspect_ratio", "Aspect ratio", options({{"970:600", "970:600"}, {"1:1", "1:1"}})), "970:600"));
    } else if (type == "cloud.product_scene_image" || type == "cloud.ecom_model_display_image") {
        add(with_default(select("model_key", "Model", image_models()), kSeedream));
        add(with_default(select("image_ratio", "Image ratio", picture_ratios()), "1:1"));
    } else if (type == "cloud.marketing_ad_image_generate") {
        add(with_default(select("model_key", "Model", image_models()), kSeedream));
        // The one product whose language starts as Chinese; the other language fields start as
        // English.
        add(with_default(select("generation_language", "Language", languages()), "简体中文"));
        // The shapes follow the model: both offer 3:4, the seedream model adds 1:1 and 9:16, and
        // the other adds 16:9. The shared 3:4 is the default for both.
        add(by_model("aspect_ratio", "Aspect ratio",
                     {{kSeedream, options({{"3:4", "3:4"}, {"1:1", "1:1"}, {"9:16", "9:16"}})},
                      {kImagePro, options({{"3:4", "3:4"}, {"16:9", "16:9"}})}},
                     {{kSeedream, "3:4"}, {kImagePro, "3:4"}}));
    } else if (type == "cloud.product_image_video") {
        add(with_default(select("model_key", "Model", video_models()), kFastVideo));
        add(with_default(select("generation_language", "Language", languages()), "English"));
        add(with_default(select("ratio", "Ratio", video_ratios()), "9:16"));
        add(video_resolution());
        // Five seconds lies within both models' ranges, 4 to 10 and 4 to 15.
        add(video_duration("5", "5"));
        add(optional_select("narration_enabled", "Narration", switch_options("With narration", "Without narration"), "true"));
        add(optional_select("subtitles_enabled", "Subtitles", switch_options("With subtitles", "Without subtitles"), "true"));
    } else if (type == "cloud.spoken_commerce_video") {
        add(with_default(select("model_key", "Model", video_models()), kFastVideo));
        add(optional_select("model_gender", "Host gender", options({{"female", "Female"}, {"male", "Male"}}), "female"));
        // Skin tone, age stage and ethnicity have no default, so a task that leaves them out says
        // nothing about them; only the host's gender starts with a choice.
        add(optional_select("model_skin_tone", "Host skin tone",
                            options({{"fair", "Fair"}, {"medium", "Medium"}, {"dark", "Dark"}})));
        add(optional_select("model_age_stage", "Age stage",
                            options({{"young_adult", "Young adult"}, {"middle_aged", "Middle-aged"}, {"senior", "Senior"}})));
        add(optional_select("model_race", "Host ethnicity",
                            options({{"east_asian", "East Asian"}, {"caucasian", "Caucasian"}, {"african", "African"},
                                     {"latino", "Latino"}})));
        add(with_default(select("generation_language", "Language", languages()), "English"));
        add(video_resolution());
        add(with_default(select("ratio", "Ratio", video_ratios()), "9:16"));
        // Ten seconds is the upper end of the fast model's range, so a higher default would fall
        // outside its list.
        add(video_duration("10", "10"));
    } else if (type == "cloud.video_product_replace") {
        add(with_default(select("model_key", "Model", video_models()), kFastVideo));
        add(with_default(select("generation_language", "Language", languages()), "English"));
        add(video_resolution());
        add(with_default(select("ratio", "Ratio", video_ratios()), "9:16"));
        // A single range of 4 to 10 s serves both models, so a clip typed here also stays within
        // what the fast model allows.
        add(typed_duration(4, 10, 1, 5));
    } else if (type == "cloud.video_product_replace_pre_analysis") {
        // This step has models of its own. The same two keys are priced in add_dialog_rules(), so
        // a renamed model must change in both places.
        add(with_default(select("model_key", "Model",
                                options({{"pre-analysis-standard", "Standard analysis"}, {"pre-analysis-pro", "Pro analysis"}})),
                         "pre-analysis-standard"));
    } else if (type == "cloud.video_product_replace_precise_analysis") {
        add(with_default(select("model_key", "Model", video_models()), kFastVideo));
        add(video_resolution());
        add(with_default(select("ratio", "Ratio", video_ratios()), "9:16"));
    } else if (type == "cloud.video_script_storyboard") {
        // As with the pre-analysis, these two keys are repeated in the price rules and must match
        // them.
        add(with_default(select("model_key", "Model",
                                options({{"storyboard-standard", "Storyboard"}, {"storyboard-pro", "Storyboard Pro"}})),
                         "storyboard-standard"));
    } else if (type == "cloud.storyboard_to_video") {
        add(with_default(select("model_key", "Model", video_models()), kFastVideo));
        add(video_resolution());
        // Here the ratio also depends on the model: the fast one offers 9:16, 16:9 and 1:1, the
        // standard one lacks 1:1. The default 9:16 is in both lists.
        add(by_model("ratio", "Ratio", {{kFastVideo, video_ratios()}, {kVideoStandard, options({{"9:16", "9:16"}, {"16:9", "16:9"}})}},
                     {{kFastVideo, "9:16"}, {kVideoStandard, "9:16"}}));
        // The one duration whose default differs by model: 5 s for the fast model and 8 s for the
        // standard one.
        add(video_duration("5", "8"));
    }
}

// Puts the fields in form order: the picture, then the edit tool's model, then fields special to
// one tool, then those of the dialogs, and the output folder last.
json fields_of(const Entry& entry) {
    // A std::string, so that the comparisons with == below compare the text; two const char
    // pointers would compare addresses.
    const std::string type = entry.product_type;
    json fields = json::array();
    // A subject replace takes a remote video as `video_url` in place of `image`.
    fields.push_back({{"key", "image"}, {"label", "Image"}, {"type", "image_select"},
                      {"required", type != "cloud.video_product_replace"},
                      {"fileExt", json::array({"png", "jpg", "jpeg", "webp"})}});
    if (entry.edit_tool) {
        // Kept in named strings because options() takes plain pointers, which must stay valid
        // until it has copied the text.
        const std::string standard = model_of(type, "standard");
        const std::string pro = model_of(type, "pro");
        // Not passed through add(), so it stays required and has no default: a task for an edit
        // tool has to name its model.
        fields.push_back(select("model_key", "Model",
                                options({{standard.c_str(), "Standard"}, {pro.c_str(), "Pro"}})));
    }
    if (type == "cloud.ecom_image_angle_adjust")
        fields.push_back(select("angle_preset", "Angle", options({{"front", "Front"}, {"left_45", "Left 45°"}, {"top", "Top"}})));
    if (type == "cloud.image_translate") {
        // Source and target are both required and without a default. Only English is in both
        // lists.
        fields.push_back(select("source_lang", "Source language", options({{"zh", "Chinese"}, {"en", "English"}})));
        fields.push_back(select("target_lang", "Target language", options({{"en", "English"}, {"de", "German"}})));
    }
    // A type that has no branch there and is no edit tool, such as "cloud.image_same_style", ends
    // up with just the picture and the output folder.
    add_dialog_fields(type, fields);
    // The product's "outputPolicy" names this key as its "directoryField", so the two must be
    // renamed together.
    fields.push_back({{"key", "output_dir"}, {"label", "Output folder"}, {"type", "directory_path"}, {"required", false}});
    return fields;
}

// A null `params`, the default, leaves "pointsCostParams" out of the row, which makes the price
// flat. Anything else is stored as given.
json rule(const char* product_type, const char* model_key, int cost, json params = json()) {
    json row{{"productType", product_type}, {"modelKey", model_key}, {"pointsCost", cost}};
    if (!params.is_null()) row["pointsCostParams"] = std::move(params);
    return row;
}

// What the feature dialogs' products cost: pictures per model, videos per
// second with 1080p at twice the price, the two analysis steps flat.
void add_dialog_rules(const Entry& entry, json& rules) {
    const std::string type = entry.product_type;
    // The duration multiplies the price and 1080p doubles it; other resolutions have no entry and
    // leave it as it is. At 4 points per second, a 5 s clip costs 20 points at 720p and 40 at
    // 1080p.
    const json per_second{{"duration", {{"__multiplyByIntegerValue", true}}}, {"resolution", {{"1080p", 2}}}};
    // Adds one rule for each model that image_models() offers, so both choices in the form have a
    // price.
    const auto picture = [&](int standard, int pro) {
        rules.push_back(rule(entry.product_type, kSeedream, standard));
        rules.push_back(rule(entry.product_type, kImagePro, pro));
    };
    // The fast model's price comes first. With video(4, 3) it costs 4 points per second and the
    // standard model 3, so the fast one is the dearer. Both rules carry their own copy of the
    // multipliers.
    const auto video = [&](int fast, int standard) {
        rules.push_back(rule(entry.product_type, kFastVideo, fast, per_second));
        rules.push_back(rule(entry.product_type, kVideoStandard, standard, per_second));
    };
    if (type == "cloud.product_set_image" || type == "cloud.selling_point_conversion_image" ||
        type == "cloud.marketing_ad_image_generate" || type == "cloud.product_scene_image" ||
        type == "cloud.ecom_model_display_image")
        picture(10, 15);
    else if (type == "cloud.product_detail_image" || type == "cloud.amazon_a_plus_image")
        picture(12, 18);
    else if (type == "cloud.product_image_video" || type == "cloud.spoken_commerce_video" ||
             type == "cloud.video_product_replace" || type == "cloud.video_product_replace_precise_analysis" ||
             type == "cloud.storyboard_to_video")
        video(4, 3);
    else if (type == "cloud.video_product_replace_pre_analysis") {
        // No multipliers are passed, so the length of the video does not change the price of this
        // step.
        rules.push_back(rule(entry.product_type, "pre-analysis-standard", 8));
        rules.push_back(rule(entry.product_type, "pre-analysis-pro", 12));
    } else if (type == "cloud.video_script_storyboard") {
        rules.push_back(rule(entry.product_type, "storyboard-standard", 10));
        rules.push_back(rule(entry.product_type, "storyboard-pro", 14));
    } else {
        // Reached by the two same-style products alone, since edit tools are priced in
        // workspace_catalog() and never come here. A new product without a branch above would also
        // get this single flat rule of 20 points.
        rules.push_back(rule(entry.product_type, "", 20));
    }
}

}  // namespace

// Read from the same table as the catalog, so the list and the catalog's products agree in content
// and order.
std::vector<std::string> workspace_product_types() {
    std::vector<std::string> types;
    for (const auto& entry : entries()) types.emplace_back(entry.product_type);
    return types;
}

json workspace_catalog() {
    // This one object supplies the category reference and the name and id on every product, so a
    // product cannot point to a category that is not listed.
    const json category{{"id", "workspace"}, {"name", "Workspace"}};
    json products = json::array();
    // Runs in the same product order as `products` but is longer, because a product priced by
    // model has two rows.
    json rules = json::array();
    for (const auto& entry : entries()) {
        // Every product gets the same "cloudConfig", the video ones included; what a product's
        // result really is comes from workspace_result_media().
        products.push_back({{"productType", entry.product_type},
                            {"version", "1.0"},
                            {"name", entry.name},
                            {"productCategory", category["name"]},
                            {"productCategoryId", category["id"]},
                            {"productDomain", "ecommerce"},
                            {"executionMode", "cloud"},
                            {"form", {{"fields", fields_of(entry)}}},
                            {"cloudConfig", {{"provider", "fal"}, {"operation", "image_edit"}, {"resultMode", "image"}}},
                            {"outputPolicy", {{"enabled", true}, {"directoryField", "output_dir"}}}});
        // The edit tools send the picture (and a brush mask) as files, as the cloud takes them.
        if (entry.edit_tool) products.back()["isMultipart"] = true;
        // The model keys are made by model_of() from the same type and tier as in fields_of(), so
        // what the form offers and what has a price stay equal. The pro model costs one point more
        // than the standard one, which lets a test tell from the price which was charged.
        if (entry.edit_tool) {
            rules.push_back({{"productType", entry.product_type},
                             {"modelKey", model_of(entry.product_type, "standard")},
                             {"pointsCost", kWorkspaceToolCost}});
            rules.push_back({{"productType", entry.product_type},
                             {"modelKey", model_of(entry.product_type, "pro")},
                             {"pointsCost", kWorkspaceToolCost + 1}});
        } else {
            add_dialog_rules(entry, rules);
        }
    }
    // json::array() is spelt out for the category because plain braces around a single JSON value
    // may be read as a copy of it instead of a list of one. The empty package list is likewise an
    // empty array and not null.
    return {{"productCategoryRefs", json::array({category})},
            {"products", products},
            {"productPackages", json::array()},
            {"pointsRules", rules}};
}

// Each key must have a list in workspace_option_list(), which throws for one it does not know. The
// six here are the six there, in the same order.
std::vector<std::string> workspace_option_keys() {
    return {"main_image_types", "detail_image_types", "amazon_a_plus_modules",
            "marketing_content_types", "ad_content_types", "main_video_types"};
}

namespace {

// One entry of an option list: its category, when it has one, under `category_key`.
json option(const char* value, const char* label, const char* category_key = nullptr, const char* category = nullptr,
            const char* rule = nullptr) {
    // Label and value are present in every entry; the rule and the category are left out when not
    // given, so readers meet entries both with and without them.
    json entry{{"label", label}, {"value", value}};
    if (rule != nullptr) entry["promptGenerateRule"] = rule;
    // A category key must come with a category, since a null pointer cannot become a JSON string.
    // The lists below use three spellings of the key, "category", "Category" and "类目", sometimes
    // within one list.
    if (category_key != nullptr) entry[category_key] = category;
    return entry;
}

}  // namespace

// Finds the list by its key and returns a new object holding a copy of its options, so a caller
// may change the result without affecting later calls.
json workspace_option_list(std::string_view option_key) {
    struct List {
        const char* key;
        const char* name;
        json options;
    };
    // Built on the first call and kept, as the lists never change. Only the white background entry
    // has a prompt rule, and because the rule is the last parameter, such an entry has to give a
    // category too.
    static const std::vector<List> lists{
        {"main_image_types",
         "Main image types",
         json::array({option("white-background", "White background", "category", "Basics",
                             "pure white background, the whole product centred, no props"),
                      option("scene", "Lifestyle scene", "category", "Scenes"),
                      option("selling-point-closeup", "Selling point close-up", "Category", "Scenes"),
                      option("size-spec", "Size and specification", "类目", "Information"),
                      option("package-contents", "Package contents")})},
        {"detail_image_types",
         "Detail screen selection",
         json::array({option("hero", "Hero screen"), option("selling-points", "Core selling points"),
                      option("usage-scene", "Usage scene"), option("size-chart", "Size chart"),
                      option("after-sales", "After-sales promise")})},
        {"amazon_a_plus_modules",
         "A+ modules",
         json::array({option("brand-story", "Brand story"), option("comparison-chart", "Comparison chart"),
                      option("feature-highlights", "Feature highlights"), option("lifestyle-banner", "Lifestyle banner")})},
        {"marketing_content_types",
         "Asset type selection",
         json::array({option("xiaohongshu-cover", "Xiaohongshu note cover", "category", "Social"),
                      option("douyin-cover", "Douyin video cover", "category", "Social"),
                      option("moments-poster", "WeChat Moments poster", "类目", "Posters")})},
        {"ad_content_types",
         "Ad asset type selection",
         json::array({option("feed-ad", "Feed ad"), option("banner-ad", "Banner ad"), option("splash-ad", "Splash screen ad")})},
        {"main_video_types",
         "Video shots",
         json::array({option("opening", "Product opening", "category", "Opening"),
                      option("feature-demo", "Feature demonstration", "类目", "Showcase"),
                      option("usage-scene", "Usage scene", "category", "Showcase"),
                      option("detail-closeup", "Detail close-up", "Category", "Showcase"),
                      option("closing-cta", "Closing call to action", "category", "Closing")})},
    };
    for (const auto& list : lists) {
        // The key is a string_view, so this compares the text and not the pointers. Letter case
        // counts.
        if (option_key == list.key) return {{"optionKey", list.key}, {"name", list.name}, {"options", list.options}};
    }
    // An unknown key throws, so a mistyped one stops the test instead of passing for a list
    // without options.
    throw std::out_of_range("no workspace option list " + std::string(option_key));
}

// Covers the fourteen products with a branch in add_dialog_fields(); edit tools and the same-style
// pair are absent, so a lookup must allow for that. The five Mp4 products are the ones priced per
// second. Pre-analysis and storyboard give a picture, though their names speak of video. The order
// is not quite that of the catalog: the selling point image comes second here.
std::vector<std::pair<std::string, ResultMedia>> workspace_result_media() {
    return {{"cloud.product_set_image", ResultMedia::Png},
            {"cloud.selling_point_conversion_image", ResultMedia::Png},
            {"cloud.product_detail_image", ResultMedia::Png},
            {"cloud.amazon_a_plus_image", ResultMedia::Png},
            {"cloud.product_scene_image", ResultMedia::Png},
            {"cloud.ecom_model_display_image", ResultMedia::Png},
            {"cloud.marketing_ad_image_generate", ResultMedia::Png},
            {"cloud.product_image_video", ResultMedia::Mp4},
            {"cloud.spoken_commerce_video", ResultMedia::Mp4},
            {"cloud.video_product_replace", ResultMedia::Mp4},
            {"cloud.video_product_replace_pre_analysis", ResultMedia::Png},
            {"cloud.video_product_replace_precise_analysis", ResultMedia::Mp4},
            {"cloud.video_script_storyboard", ResultMedia::Png},
            {"cloud.storyboard_to_video", ResultMedia::Mp4}};
}

}  // namespace vantro::testing
