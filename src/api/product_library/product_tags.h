// The product tag commands: the tag list, creating and deleting a tag, every
// link between products and tags, and replacing one product's tags.
#pragma once

#include <vector>

#include "api/binding.h"
#include "api/payloads/product_library_payloads.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::api::product_library {

using infra::db::ProductTag;
using infra::db::ProductTagAssignment;

inline constexpr std::string_view kInvalidProductIdMessage = "商品 ID 无效。";
inline constexpr std::string_view kProductNotFoundMessage = "未找到该商品。";

Result<std::vector<ProductTag>> list_product_tags(const app_state::AppState& state);
Result<ProductTag> create_product_tag(CreateProductTagPayload payload, const app_state::AppState& state);
Status delete_product_tag(DeleteProductTagPayload payload, const app_state::AppState& state);
Result<std::vector<ProductTagAssignment>> list_product_tag_assignments(const app_state::AppState& state);

// The product id trimmed and looked up first: "商品 ID 无效。" when blank,
// "未找到该商品。" when no product has it.
Status set_product_tags(SetProductTagsPayload payload, const app_state::AppState& state);

}  // namespace vantro::api::product_library
