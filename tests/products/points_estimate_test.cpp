/*
 * Checks the points estimate from the outside: each case writes its pricing rules and the user's
 * input as JSON text, builds a catalog from the rules and compares the returned cost with a worked
 * number. The first test covers the choice of a rule and the factors its parameters add, the
 * second the extra screen count of detail images. The last one goes below the estimate, to the two
 * readers that turn loose input into a bounded count or a decimal number. Cases share no state, so
 * rows can be added or reordered freely.
 */
#include "products/points_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantro::products {
namespace {

// Turns a JSON array of rules into catalog rows in the order written. The order matters, because
// when two rows match the same product and model the earlier one is expected to win.
ProductCatalogSnapshot with_rules(const JsonValue& rules) {
    ProductCatalogSnapshot catalog;
    for (const auto& rule : rules) {
        ProductPointsRuleRow row;
        row.product_type = rule.at("productType").get<std::string>();
        row.model_key = rule.at("modelKey").get<std::string>();
        row.points_cost = rule.at("pointsCost").get<std::int32_t>();
        // A rule without parameters leaves the row's member at its default, which is how the plain
        // cost cases are set up.
        if (rule.contains("pointsCostParams")) row.points_cost_params = rule.at("pointsCostParams");
        catalog.points_rules.push_back(row);
    }
    return catalog;
}

// One row of a table test. `rules` and `input` hold JSON text that is parsed only when the row
// runs, and `what` is printed on a mismatch, since the loop would otherwise not tell which row
// failed.
struct EstimateCase {
    const char* what;
    const char* rules;
    const char* product_type;
    const char* model_key;
    const char* input;
    std::int32_t points;
};

TEST(PointsEstimate, FollowsTheRuleOfTheProductAndModel) {
    // The second rule has blanks round its product type and stands before the exact third one.
    // Asking for " A " must give 2, not 3, which shows that both sides are trimmed and that the
    // first match wins. The rule with the empty model key serves models without a rule of their
    // own, so "B" and the lower-case "a" both cost 1.
    const char* fallback_then_a = R"([{"productType":"cloud.x","modelKey":"","pointsCost":1},
                                      {"productType":" cloud.x ","modelKey":"A","pointsCost":2},
                                      {"productType":"cloud.x","modelKey":"A","pointsCost":3}])";
    // A table maps the input's value to a factor, which may be a number or numeric text: "large"
    // gives 10 * 2 = 20 and "small" 10 * 0.5 = 5. Zero, negative and unreadable factors are
    // ignored and leave 10. "inf" does count as a factor, so its product ends at the largest
    // 32-bit value.
    const char* table = R"([{"productType":"cloud.x","modelKey":"","pointsCost":10,
                             "pointsCostParams":{"size":{"large":2,"small":"0.5","zero":0,"minus":-2,"word":"x","inf":"inf"}}}])";
    // With the marker set to true the input itself is the factor, cut to a whole number and held
    // between 1 and 15: 3.9 gives 3 and so 30, 40 gives 15 and so 150, 0 gives 1 and so 10.
    const char* count = R"([{"productType":"cloud.x","modelKey":"","pointsCost":10,
                             "pointsCostParams":{"count":{"__multiplyByIntegerValue":true}}}])";
    // Values that are not texts are looked up by their JSON spelling. That keeps 2 and 2.0 apart:
    // the first finds "2" and costs 30, the second finds "2.0" and costs 50.
    const char* numbers = R"([{"productType":"cloud.x","modelKey":"","pointsCost":10,
                               "pointsCostParams":{"n":{"2":3,"2.0":5,"true":7,"[1]":11,"null":13}}}])";
    // Rounding comes once, at the end: 3 * 1.5 * 1.5 = 6.75 gives 7, while rounding after each
    // factor would give 5 and then 8. A half moves away from zero, so 5 * 0.5 = 2.5 gives 3. A
    // cost of -5 is returned as it is, without its factor of 2. A marker that is not the boolean
    // true makes an ordinary table, where 4 has no entry.
    const EstimateCase cases[] = {
        {"no rule", "[]", "cloud.x", "", "{}", 0},
        {"other product", fallback_then_a, "cloud.y", "", "{}", 0},
        {"trimmed model key", fallback_then_a, "cloud.x", " A ", "{}", 2},
        {"unknown model falls back", fallback_then_a, "cloud.x", "B", "{}", 1},
        {"case matters", fallback_then_a, "cloud.x", "a", "{}", 1},
        {"table large", table, "cloud.x", "", R"({"size":"large"})", 20},
        {"table small", table, "cloud.x", "", R"({"size":"small"})", 5},
        {"table missing entry", table, "cloud.x", "", R"({"size":"medium"})", 10},
        {"table case", table, "cloud.x", "", R"({"size":"Large"})", 10},
        {"table missing field", table, "cloud.x", "", "{}", 10},
        {"table zero", table, "cloud.x", "", R"({"size":"zero"})", 10},
        {"table negative", table, "cloud.x", "", R"({"size":"minus"})", 10},
        {"table not a number", table, "cloud.x", "", R"({"size":"word"})", 10},
        {"table infinity", table, "cloud.x", "", R"({"size":"inf"})", 2147483647},
        {"input not an object", table, "cloud.x", "", "[1]", 10},
        {"count text", count, "cloud.x", "", R"({"count":"3"})", 30},
        {"count fraction", count, "cloud.x", "", R"({"count":3.9})", 30},
        {"count bounded", count, "cloud.x", "", R"({"count":40})", 150},
        {"count zero", count, "cloud.x", "", R"({"count":0})", 10},
        {"count word", count, "cloud.x", "", R"({"count":"abc"})", 10},
        {"count missing", count, "cloud.x", "", "{}", 10},
        {"number 2", numbers, "cloud.x", "", R"({"n":2})", 30},
        {"number 2.0", numbers, "cloud.x", "", R"({"n":2.0})", 50},
        {"flag", numbers, "cloud.x", "", R"({"n":true})", 70},
        {"array", numbers, "cloud.x", "", R"({"n":[1]})", 110},
        {"null", numbers, "cloud.x", "", R"({"n":null})", 130},
        {"marker as text is a table",
         R"([{"productType":"cloud.x","modelKey":"","pointsCost":10,"pointsCostParams":{"c":{"__multiplyByIntegerValue":"true"}}}])",
         "cloud.x", "", R"({"c":4})", 10},
        {"marker false is a table",
         R"([{"productType":"cloud.x","modelKey":"","pointsCost":10,"pointsCostParams":{"c":{"__multiplyByIntegerValue":false}}}])",
         "cloud.x", "", R"({"c":4})", 10},
        {"factors multiply before rounding",
         R"([{"productType":"cloud.x","modelKey":"","pointsCost":3,"pointsCostParams":{"a":{"y":1.5},"b":{"y":"1.5"}}}])",
         "cloud.x", "", R"({"a":"y","b":"y"})", 7},
        {"halves away from zero",
         R"([{"productType":"cloud.x","modelKey":"","pointsCost":5,"pointsCostParams":{"a":{"y":0.5}}}])", "cloud.x", "",
         R"({"a":"y"})", 3},
        {"product too large",
         R"([{"productType":"cloud.x","modelKey":"","pointsCost":2000000000,"pointsCostParams":{"a":{"y":2}}}])",
         "cloud.x", "", R"({"a":"y"})", 2147483647},
        {"factor not an object ignored",
         R"([{"productType":"cloud.x","modelKey":"","pointsCost":10,"pointsCostParams":{"a":3}}])", "cloud.x", "",
         R"({"a":"y"})", 10},
        {"zero cost", R"([{"productType":"cloud.x","modelKey":"","pointsCost":0,"pointsCostParams":{"a":{"y":2}}}])",
         "cloud.x", "", R"({"a":"y"})", 0},
        {"negative cost kept", R"([{"productType":"cloud.x","modelKey":"","pointsCost":-5,"pointsCostParams":{"a":{"y":2}}}])",
         "cloud.x", "", R"({"a":"y"})", -5},
    };
    for (const auto& c : cases) {
        auto catalog = with_rules(JsonValue::parse(c.rules));
        EXPECT_EQ(estimate_points_cost(catalog, c.product_type, c.model_key, JsonValue::parse(c.input)), c.points)
            << c.what;
    }
}

// This product type is multiplied by `detail_screen_count` even when its rule has no parameters.
// The count follows the same 1 to 15 bounds, so the text "20" costs 10 * 15 = 150.
TEST(PointsEstimate, MultipliesDetailImagesByTheirScreenCount) {
    const char* plain = R"([{"productType":"cloud.product_detail_image","modelKey":"","pointsCost":10}])";
    // Unlike the negative cost of an ordinary product, which is kept, this one comes out as 0.
    const char* negative = R"([{"productType":"cloud.product_detail_image","modelKey":"","pointsCost":-5}])";
    // Here the rule already counts the screens. The expected 40 for four screens, not 160, shows
    // that the count is applied once.
    const char* counting = R"([{"productType":"cloud.product_detail_image","modelKey":"","pointsCost":10,
                                "pointsCostParams":{"detail_screen_count":{"__multiplyByIntegerValue":true}}}])";
    const char* huge = R"([{"productType":"cloud.product_detail_image","modelKey":"","pointsCost":2000000000}])";
    const EstimateCase cases[] = {
        {"four screens", plain, "cloud.product_detail_image", "", R"({"detail_screen_count":4})", 40},
        {"trimmed type", plain, " cloud.product_detail_image ", "", R"({"detail_screen_count":4})", 40},
        {"bounded", plain, "cloud.product_detail_image", "", R"({"detail_screen_count":"20"})", 150},
        {"missing", plain, "cloud.product_detail_image", "", "{}", 10},
        {"word", plain, "cloud.product_detail_image", "", R"({"detail_screen_count":"x"})", 10},
        {"negative cost", negative, "cloud.product_detail_image", "", R"({"detail_screen_count":2})", 0},
        {"counted by the rule itself", counting, "cloud.product_detail_image", "", R"({"detail_screen_count":4})", 40},
        {"capped", huge, "cloud.product_detail_image", "", R"({"detail_screen_count":3})", 2147483647},
    };
    for (const auto& c : cases) {
        auto catalog = with_rules(JsonValue::parse(c.rules));
        EXPECT_EQ(estimate_points_cost(catalog, c.product_type, c.model_key, JsonValue::parse(c.input)), c.points)
            << c.what;
    }
}

TEST(PointsEstimate, ReadsCountsAndNumbersStrictly) {
    struct Count {
        const char* value;
        std::int32_t count;
    };
    // Text must be a plain whole number: a leading blank, or a value too big such as
    // "99999999999", falls back to 1. JSON numbers are clamped instead, so 1e300 becomes 15.
    const Count counts[] = {{"\" 3\"", 1}, {"\"99999999999\"", 1}, {"true", 1}, {"\"+7\"", 7}, {"-4", 1},
                            {"1e300", 15}, {"18446744073709551615", 15}, {"\"-\"", 1}, {"\"\"", 1}, {"7.9", 7},
                            {"null", 1}, {"[3]", 1}};
    for (const auto& c : counts) EXPECT_EQ(clamp_count_1_15(JsonValue::parse(c.value)), c.count) << c.value;

    struct Number {
        const char* text;
        std::optional<double> value;
    };
    // The whole text must be a number, so blanks at either end, hexadecimal and a bare exponent
    // give no value. A number out of range still counts as read: 1e400 becomes infinity and 1e-400
    // becomes 0.
    const Number numbers[] = {{"0.5", 0.5}, {"+2", 2.0}, {"-1.5e2", -150.0}, {".5", 0.5}, {"5.", 5.0},
                              {"1e400", std::numeric_limits<double>::infinity()}, {"1e-400", 0.0},
                              {"Infinity", std::numeric_limits<double>::infinity()}, {" 1", std::nullopt},
                              {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt}, {"", std::nullopt},
                              {"nan(1)", std::nullopt}};
    for (const auto& n : numbers) EXPECT_EQ(parse_decimal_number(n.text), n.value) << n.text;
    // NaN compares unequal even to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(*parse_decimal_number("NaN")));
}

}  // namespace
}  // namespace vantro::products
