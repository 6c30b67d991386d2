// The whole product catalog as one JSON document: the body of the cloud's
// catalog reply, the content of the catalog cache file and the result of the
// catalog commands, all in the same form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json/json_node.h"
#include "infra/json/record.h"
#include "platform/result.h"
#include "products/product_definition.h"
#include "products/product_package.h"

namespace vantro::products {

struct ProductCategoryRef {
    std::string id;
    std::string name;

    static const RecordDescriptor<ProductCategoryRef>& descriptor();
    bool operator==(const ProductCategoryRef&) const = default;
};

// The points price of a product type, per model key (an empty key is the
// product's fallback rule).
struct ProductPointsRuleRow {
    std::string product_type;
    std::string model_key;
    std::int32_t points_cost = 0;
    // Factors by which a task's input scales the cost.
    std::optional<JsonValue> points_cost_params;

    static const RecordDescriptor<ProductPointsRuleRow>& descriptor();
    bool operator==(const ProductPointsRuleRow&) const = default;
};

struct ProductCatalogSnapshot {
    std::vector<ProductDefinition> products;
    std::vector<ProductPackageManifest> product_packages;
    std::vector<std::string> categories;
    std::vector<ProductCategoryRef> product_category_refs;
    std::vector<ProductPointsRuleRow> points_rules;

    static const RecordDescriptor<ProductCatalogSnapshot>& descriptor();
    bool operator==(const ProductCatalogSnapshot&) const = default;

    // Compact JSON, every key of every record in declaration order; reading
    // it back gives the same snapshot.
    std::string to_json() const;
};

// A catalog text: the first failure anywhere rejects the whole document, with
// " at line {} column {}".
Result<ProductCatalogSnapshot> parse_catalog(std::string_view text);

}  // namespace vantro::products
