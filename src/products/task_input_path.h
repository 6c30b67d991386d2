// The local file a task works on, picked from its input: the first value of
// the image-carrying input keys that looks like a file path. Task creation
// stores it as the task's file path.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "infra/json/json_node.h"
#include "products/product_definition.h"

namespace vantro::products {

// The batch policy's source field, else its input field, else "image".
std::string_view batch_input_key(const ProductDefinition& product);

// The file path text of a task input, untrimmed; empty when nothing qualifies.
std::string map_cloud_input_images(const ProductDefinition& product, const JsonValue& input);

// A text value, or the first element of an array when that is a text; else empty.
std::string input_value_text(const JsonValue* value);

// The first path-like text under `keys`, then the "sourceImage" of
// "model_display" (an object, or a text holding one); else empty.
std::string first_path_like_input(const JsonValue& input, std::span<const std::string_view> keys);

// Trimmed, not empty, and holding "/" or "\" or a ":" as its second byte.
bool is_path_like(std::string_view text);

}  // namespace vantro::products
