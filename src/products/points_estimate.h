// The points a cloud task is expected to cost, from the catalog's points
// rules: a base cost per product type and model key, scaled by factors that
// the task's input selects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "infra/json/json_node.h"
#include "products/catalog_snapshot.h"

namespace vantro::products {

inline constexpr std::string_view kDetailImageProductType = "cloud.product_detail_image";
inline constexpr std::string_view kDetailScreenCountKey = "detail_screen_count";

// The first rule whose trimmed product type and model key equal the trimmed
// arguments, else the first of that product type with a blank model key.
const ProductPointsRuleRow* choose_points_rule(std::span<const ProductPointsRuleRow> rules,
                                               std::string_view product_type, std::string_view model_key);

// 0 when no rule applies; never fails.
std::int32_t estimate_points_cost(const ProductCatalogSnapshot& catalog, std::string_view product_type,
                                  std::string_view model_key, const JsonValue& input);

// A count read from an input value, bounded to 1..15: a text as a signed
// 32-bit integer (1 when it is not one), a number's integer part, 1 otherwise.
std::int32_t clamp_count_1_15(const JsonValue& value);

// A decimal floating-point text: optional sign, digits with an optional
// fraction and exponent, or inf, infinity, nan in any letter case; no white
// space. None when the text is not one.
std::optional<double> parse_decimal_number(std::string_view text);

}  // namespace vantro::products
