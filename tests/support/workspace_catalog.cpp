#include "support/workspace_catalog.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vantro::testing {
namespace {

using nlohmann::json;

struct Entry {
    const char* product_type;
    const char* name;
    bool edit_tool = false;
};

// In the order of the page's table of definitions.
const std::vector<Entry>& entries() {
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

json options(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    json list = json::array();
    for (const auto& [value, label] : pairs) list.push_back({{"value", value}, {"label", label}});
    return list;
}

json select(const char* key, const char* label, json offered) {
    return {{"key", key}, {"label", label}, {"type", "select"}, {"required", true}, {"options", std::move(offered)}};
}

// A tool's two models: "<short name>-standard" first, then "-pro".
std::string model_of(std::string_view product_type, const char* tier) {
    return std::string(product_type.substr(product_type.find('.') + 1)) + "-" + tier;
}

json fields_of(const Entry& entry) {
    const std::string type = entry.product_type;
    json fields = json::array();
    fields.push_back({{"key", "image"}, {"label", "Image"}, {"type", "image_select"}, {"required", true},
                      {"fileExt", json::array({"png", "jpg", "jpeg", "webp"})}});
    if (entry.edit_tool) {
        const std::string standard = model_of(type, "standard");
        const std::string pro = model_of(type, "pro");
        fields.push_back(select("model_key", "Model",
                                options({{standard.c_str(), "Standard"}, {pro.c_str(), "Pro"}})));
    }
    if (type == "cloud.ecom_image_angle_adjust")
        fields.push_back(select("angle_preset", "Angle", options({{"front", "Front"}, {"left_45", "Left 45°"}, {"top", "Top"}})));
    if (type == "cloud.image_translate") {
        fields.push_back(select("source_lang", "Source language", options({{"zh", "Chinese"}, {"en", "English"}})));
        fields.push_back(select("target_lang", "Target language", options({{"en", "English"}, {"de", "German"}})));
    }
    fields.push_back({{"key", "output_dir"}, {"label", "Output folder"}, {"type", "directory_path"}, {"required", false}});
    return fields;
}

}  // namespace

std::vector<std::string> workspace_product_types() {
    std::vector<std::string> types;
    for (const auto& entry : entries()) types.emplace_back(entry.product_type);
    return types;
}

json workspace_catalog() {
    const json category{{"id", "workspace"}, {"name", "Workspace"}};
    json products = json::array();
    json rules = json::array();
    for (const auto& entry : entries()) {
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
        if (entry.edit_tool) {
            rules.push_back({{"productType", entry.product_type},
                             {"modelKey", model_of(entry.product_type, "standard")},
                             {"pointsCost", kWorkspaceToolCost}});
            rules.push_back({{"productType", entry.product_type},
                             {"modelKey", model_of(entry.product_type, "pro")},
                             {"pointsCost", kWorkspaceToolCost + 1}});
        } else {
            rules.push_back({{"productType", entry.product_type}, {"modelKey", ""}, {"pointsCost", 20}});
        }
    }
    return {{"productCategoryRefs", json::array({category})},
            {"products", products},
            {"productPackages", json::array()},
            {"pointsRules", rules}};
}

std::vector<std::string> workspace_option_keys() {
    return {"main_image_types", "detail_image_types", "amazon_a_plus_modules",
            "marketing_content_types", "ad_content_types", "main_video_types"};
}

namespace {

// One entry of an option list: its category, when it has one, under `category_key`.
json option(const char* value, const char* label, const char* category_key = nullptr, const char* category = nullptr,
            const char* rule = nullptr) {
    json entry{{"label", label}, {"value", value}};
    if (rule != nullptr) entry["promptGenerateRule"] = rule;
    if (category_key != nullptr) entry[category_key] = category;
    return entry;
}

}  // namespace

json workspace_option_list(std::string_view option_key) {
    struct List {
        const char* key;
        const char* name;
        json options;
    };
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
        if (option_key == list.key) return {{"optionKey", list.key}, {"name", list.name}, {"options", list.options}};
    }
    throw std::out_of_range("no workspace option list " + std::string(option_key));
}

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
