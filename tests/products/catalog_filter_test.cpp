/*
 * Checks how a parsed catalog is cut down to what this client may use, and which fetch errors are
 * worth another try. normalize_catalog judges the products by their requiredMinVersion; packages,
 * points rules and categories then follow from the products that stay. The fixtures build catalog
 * texts that go through parse_catalog, so the cases cover the path from JSON to the filtered
 * snapshot.
 */
#include "products/catalog_filter.h"

#include <gtest/gtest.h>

#include "products/catalog_fixtures.h"

namespace vantro::products {
namespace {

namespace fx = fixtures;

// Throws because it is called inside expressions, and the ASSERT macros work only in functions
// returning void; a broken fixture then fails the test with the parser's message.
ProductCatalogSnapshot parsed(const std::string& text) {
    auto catalog = parse_catalog(text);
    if (!catalog) throw std::runtime_error(catalog.message());
    return std::move(catalog).value();
}

std::vector<std::string> product_types(const ProductCatalogSnapshot& catalog) {
    std::vector<std::string> types;
    for (const auto& product : catalog.products) types.push_back(product.product_type);
    return types;
}

TEST(CatalogFilter, KeepsProductsThisClientVersionMayUse) {
    struct Case {
        std::optional<std::string> required;
        VersionTriple parsed;
        bool kept;
    };
    // The rows hold for a client from 1.0.0 up to, but not including, 1.0.1. A missing part or one
    // that is no plain number reads as 0: 1.x.5 becomes 1.0.5 and is dropped, while 2a.0.0 becomes
    // 0.0.0 and is kept. 3000000000 reads as 0 too, and parts past the third are ignored.
    const Case cases[] = {
        {std::nullopt, {0, 0, 0}, true},
        {"", {0, 0, 0}, true},
        {"   ", {0, 0, 0}, true},
        {"1.0", {1, 0, 0}, true},
        {"1.0.0", {1, 0, 0}, true},
        {"1.0.0-beta.2", {1, 0, 0}, true},
        {"1.0.0+7", {1, 0, 0}, true},
        {"1.0.0.9", {1, 0, 0}, true},
        {"0.9.12", {0, 9, 12}, true},
        {" 1.0.1 ", {1, 0, 1}, false},
        {"1.0.1", {1, 0, 1}, false},
        {"1.1", {1, 1, 0}, false},
        {"2", {2, 0, 0}, false},
        {"1.x.5", {1, 0, 5}, false},
        {"2a.0.0", {0, 0, 0}, true},
        {"1. 1", {1, 0, 0}, true},
        {"3000000000.0.0", {0, 0, 0}, true},
        {"-3", {0, 0, 0}, true},
        {"\u30001.0.1\u3000", {1, 0, 1}, false},
    };
    for (const auto& c : cases) {
        fx::Members members;
        if (c.required) {
            EXPECT_EQ(parse_version(*c.required), c.parsed) << *c.required;
            members.emplace_back("requiredMinVersion", fx::quoted(*c.required));
        }
        auto catalog = normalize_catalog(parsed(fx::catalog({fx::product("cloud.a", members)})));
        EXPECT_EQ(catalog.products.size(), c.kept ? 1u : 0u) << c.required.value_or("(absent)");
    }
}

TEST(CatalogFilter, DropsWhatOnlyDroppedProductsUsed) {
    // local.new asks for 9.0 and goes, and its package, its points rule and category c2 go with
    // it. The LOCAL.KEPT package goes too, because types are compared with regard to case.
    auto catalog = normalize_catalog(parsed(fx::catalog(
        {fx::product("local.kept", {{"productCategoryId", "\" c1 \""}}),
         fx::product("local.new", {{"requiredMinVersion", "\"9.0\""}, {"productCategoryId", "\"c2\""}}),
         fx::product("cloud.plain")},
        {fx::package("kept", "1", " local.kept "), fx::package("new", "1", "local.new"),
         fx::package("case", "1", "LOCAL.KEPT")},
        {{"pointsRules", R"([{"productType":"local.new","modelKey":"","pointsCost":1},)"
                         R"({"productType":"cloud.plain ","modelKey":"","pointsCost":2}])"},
         {"productCategoryRefs", R"([{"id":"c1","name":"Shoes"},{"id":"c2","name":"Bags"}])"},
         {"categories", R"(["全部","Shoes"," Shoes ","Bags"])"}})));

    EXPECT_EQ(product_types(catalog), (std::vector<std::string>{"local.kept", "cloud.plain"}));
    ASSERT_EQ(catalog.product_packages.size(), 1u);
    EXPECT_EQ(catalog.product_packages[0].id, "kept") << "kept element unchanged; trimming serves the comparison only";
    EXPECT_EQ(catalog.product_packages[0].product_type, " local.kept ");
    ASSERT_EQ(catalog.points_rules.size(), 1u);
    EXPECT_EQ(catalog.points_rules[0].points_cost, 2);
    ASSERT_EQ(catalog.product_category_refs.size(), 1u);
    EXPECT_EQ(catalog.product_category_refs[0].id, "c1");
    // Names stay if a remaining ref bears them: with only c1 left, both spellings of Shoes match
    // after trimming, and the other two entries go.
    EXPECT_EQ(catalog.categories, (std::vector<std::string>{"Shoes", " Shoes "}));
}

TEST(CatalogFilter, CategoriesStayWhenNoKeptProductNamesOne) {
    const fx::Members categories = {{"productCategoryRefs", R"([{"id":"c2","name":"Bags"}])"},
                                    {"categories", R"(["Bags","Other"])"}};
    // A blank productCategoryId counts as none, so neither product names a category and both lists
    // stay as they were.
    auto without_ids = normalize_catalog(parsed(fx::catalog(
        {fx::product("cloud.a"), fx::product("cloud.b", {{"productCategoryId", "\"  \""}})}, {}, categories)));
    EXPECT_EQ(without_ids.product_category_refs.size(), 1u);
    EXPECT_EQ(without_ids.categories.size(), 2u);

    // With no product left, packages and points rules empty out, but the category lists aren't
    // filtered at all.
    auto nothing_kept = normalize_catalog(parsed(fx::catalog(
        {fx::product("local.a", {{"requiredMinVersion", "\"2\""}, {"productCategoryId", "\"c2\""}})},
        {fx::package("p", "1", "local.a")},
        {{"pointsRules", R"([{"productType":"local.a","modelKey":"","pointsCost":1}])"}, categories[0], categories[1]})));
    EXPECT_TRUE(nothing_kept.products.empty());
    EXPECT_TRUE(nothing_kept.product_packages.empty());
    EXPECT_TRUE(nothing_kept.points_rules.empty());
    EXPECT_EQ(nothing_kept.product_category_refs.size(), 1u);
    EXPECT_EQ(nothing_kept.categories.size(), 2u);

    // cloud.a names c2, so the first pass does filter: Bags stays and Other goes.
    auto twice = normalize_catalog(parsed(fx::catalog({fx::product("cloud.a", {{"productCategoryId", "\"c2\""}})}, {},
                                                      categories)));
    EXPECT_EQ(normalize_catalog(twice), twice) << "filtering a filtered catalog changes nothing";
}

TEST(CatalogFilter, RetriesOnlyMessagesThatNameANetworkFault) {
    struct Case {
        std::string message;
        bool retryable;
    };
    // The verdict rests on the text, without regard to case. The prefix about a failed fetch
    // decides nothing: it stands before a retryable send error as well as before the 503 and
    // builder errors, which are not retried.
    const Case cases[] = {
        {"failed to fetch cloud products catalog: error sending request for url (http://h/api/products/catalog)", true},
        {"operation TIMED OUT", true},
        {"read timeout", true},
        {"peer disconnected", true},
        {"Connection reset", true},
        {"dns failure", true},
        {"Broken pipe", true},
        {"failed to fetch cloud products catalog: HTTP status server error (503 Service Unavailable) for url (http://h/api)",
         false},
        {"failed to parse cloud products catalog: missing field `products` at line 1 column 2", false},
        {"failed to fetch cloud products catalog: builder error for url (http://h/api)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_retryable_catalog_error(c.message), c.retryable) << c.message;
}

}  // namespace
}  // namespace vantro::products
