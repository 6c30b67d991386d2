/*
 * Finds the one path-like text in a task's loosely shaped JSON input. map_cloud_input_images tries
 * the product's batch key first, then a key list chosen by product type, and last the image nested
 * in the model display. A missing key, a wrong JSON type or a text without path form ends one
 * attempt and lets the search go on. No step looks at the disk, so a returned path may name a file
 * that does not exist.
 */
#include "products/task_input_path.h"

#include "platform/utf8.h"

namespace vantro::products {
namespace {

constexpr std::string_view kColorReplaceProductType = "cloud.batch_color_replace";
constexpr std::string_view kImageKeys[] = {"product_image", "replacement_image", "model_display_image", "source_image",
                                           "image"};
// Narrower than kImageKeys: product_image and replacement_image are left out, so for this product
// type they can be picked through the batch key but not through the list.
constexpr std::string_view kColorReplaceImageKeys[] = {"model_display_image", "source_image", "image"};

const JsonValue* member(const JsonValue& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string model_display_source_image(const JsonValue& input) {
    const JsonValue* display = member(input, "model_display");
    if (display == nullptr) return {};
    // Declared outside the if because display, source and text may point into it until the return.
    JsonValue parsed;
    if (display->is_string()) {
        parsed = JsonValue::parse(display->get_ref<const std::string&>(), nullptr, false);
        if (parsed.is_discarded()) return {};
        display = &parsed;
    }
    const JsonValue* source = member(*display, "sourceImage");
    if (source == nullptr || !source->is_string()) return {};
    const auto& text = source->get_ref<const std::string&>();
    return is_path_like(text) ? text : std::string{};
}

}  // namespace

// Looks at form alone: "C:cup.png" passes by its second byte, "cup.png" does not, and a web
// address passes by its slashes.
bool is_path_like(std::string_view text) {
    std::string_view trimmed = platform::trim_white_space(text);
    if (trimmed.empty()) return false;
    return trimmed.find_first_of("/\\") != std::string_view::npos || (trimmed.size() >= 2 && trimmed[1] == ':');
}

std::string input_value_text(const JsonValue* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_array() && !value->empty() && value->front().is_string()) return value->front().get<std::string>();
    return {};
}

// The view may point into the product's own policy text, so it must not outlive the product.
std::string_view batch_input_key(const ProductDefinition& product) {
    if (product.batch_policy) {
        const auto& policy = *product.batch_policy;
        if (policy.source_field && !policy.source_field->empty()) return *policy.source_field;
        if (policy.input_field && !policy.input_field->empty()) return *policy.input_field;
    }
    return "image";
}

std::string first_path_like_input(const JsonValue& input, std::span<const std::string_view> keys) {
    if (!input.is_object()) return {};
    for (std::string_view key : keys) {
        std::string text = input_value_text(member(input, key));
        if (is_path_like(text)) return text;
    }
    return model_display_source_image(input);
}

std::string map_cloud_input_images(const ProductDefinition& product, const JsonValue& input) {
    if (input.is_object()) {
        std::string text = input_value_text(member(input, batch_input_key(product)));
        if (is_path_like(text)) return text;
    }
    if (product.product_type == kColorReplaceProductType) return first_path_like_input(input, kColorReplaceImageKeys);
    return first_path_like_input(input, kImageKeys);
}

}  // namespace vantro::products
