/*
 * Maps the members of the catalog records to their JSON keys and converts whole snapshots to and
 * from text. Each descriptor lists one record's fields, and both to_json and parse_catalog rely on
 * these tables, so a key is changed here once for both directions. The snapshot's table is the
 * outermost one, and its lists contain the two smaller records described above it.
 */
#include "products/catalog_snapshot.h"

namespace vantro::products {
namespace {

using infra::json::field;
using infra::json::Presence;

}  // namespace

const RecordDescriptor<ProductCategoryRef>& ProductCategoryRef::descriptor() {
    // A function-local static is initialised once even when several threads race for the first
    // call, and the returned reference stays valid for later callers.
    static const RecordDescriptor<ProductCategoryRef> d{
        "ProductCategoryRef",
        {
            field("id", &ProductCategoryRef::id),
            field("name", &ProductCategoryRef::name),
        }};
    return d;
}

const RecordDescriptor<ProductPointsRuleRow>& ProductPointsRuleRow::descriptor() {
    static const RecordDescriptor<ProductPointsRuleRow> d{
        "ProductPointsRuleRow",
        {
            field("productType", &ProductPointsRuleRow::product_type),
            field("modelKey", &ProductPointsRuleRow::model_key),
            field("pointsCost", &ProductPointsRuleRow::points_cost),
            // May be left off the end of the array form.
            field("pointsCostParams", &ProductPointsRuleRow::points_cost_params, Presence::Defaulted),
        }};
    return d;
}

// The order of the entries is the order of the keys in the written text, so moving one changes
// what to_json produces.
const RecordDescriptor<ProductCatalogSnapshot>& ProductCatalogSnapshot::descriptor() {
    static const RecordDescriptor<ProductCatalogSnapshot> d{
        "ProductCatalogSnapshot",
        {
            field("products", &ProductCatalogSnapshot::products),
            field("productPackages", &ProductCatalogSnapshot::product_packages),
            field("categories", &ProductCatalogSnapshot::categories, Presence::Defaulted),
            field("productCategoryRefs", &ProductCatalogSnapshot::product_category_refs, Presence::Defaulted),
            field("pointsRules", &ProductCatalogSnapshot::points_rules, Presence::Defaulted),
        }};
    return d;
}

std::string ProductCatalogSnapshot::to_json() const { return infra::json::write_text(*this); }

Result<ProductCatalogSnapshot> parse_catalog(std::string_view text) {
    return infra::json::read_text<ProductCatalogSnapshot>(text);
}

}  // namespace vantro::products
