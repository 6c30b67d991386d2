/*
 * Estimates the points a task costs from the catalog's rules and the task's input.
 * estimate_points_cost picks a rule, multiplies its base cost by the factors the input selects,
 * and for the detail image product may multiply by a screen count as well. Input that is missing
 * or unusable counts as a factor of 1, so it never makes the estimate fail. Results are brought
 * into the 32-bit range before each narrowing cast, because converting an out-of-range double is
 * undefined.
 */
#include "products/points_estimate.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "infra/json/json_writer.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::products {
namespace {

using platform::trim_white_space;

constexpr std::int32_t kMaxPoints = std::numeric_limits<std::int32_t>::max();
constexpr std::string_view kCountFactorMarker = "__multiplyByIntegerValue";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional fraction and exponent, the sign already removed.
bool is_decimal_body(std::string_view text) {
    std::size_t index = 0;
    std::size_t integer_digits = 0;
    while (index < text.size() && is_digit(text[index])) ++index, ++integer_digits;
    std::size_t fraction_digits = 0;
    if (index < text.size() && text[index] == '.') {
        ++index;
        while (index < text.size() && is_digit(text[index])) ++index, ++fraction_digits;
    }
    if (integer_digits == 0 && fraction_digits == 0) return false;
    if (index < text.size() && (text[index] == 'e' || text[index] == 'E')) {
        ++index;
        if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
        std::size_t exponent_digits = 0;
        while (index < text.size() && is_digit(text[index])) ++index, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return index == text.size();
}

// A number too large or too small for a double: infinity when its magnitude
// is large, else zero.
double out_of_range_value(std::string_view body) {
    auto exponent = body.find_first_of("eE");
    bool negative_exponent = exponent != std::string_view::npos && exponent + 1 < body.size() && body[exponent + 1] == '-';
    std::string_view mantissa = body.substr(0, exponent);
    bool integer_part_zero = mantissa.find_first_not_of("0.") == std::string_view::npos ||
                             mantissa.substr(0, mantissa.find('.')).find_first_not_of('0') == std::string_view::npos;
    if (negative_exponent || integer_part_zero) return 0.0;
    return std::numeric_limits<double>::infinity();
}

std::optional<double> number_of(const JsonValue& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return parse_decimal_number(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Numbers and numeric strings are held between 1 and 15 and then rounded down: 3.7 gives 3, 40
// gives 15 and 0 gives 1. NaN is sorted out first because comparisons with it would not clamp it.
double count_factor(const JsonValue* value) {
    std::optional<double> number = value != nullptr ? number_of(*value) : std::nullopt;
    if (!number || std::isnan(*number)) return 1.0;
    return std::max(1.0, std::floor(std::min(std::max(*number, 1.0), 15.0)));
}

std::optional<std::string> table_key_of(const JsonValue* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    // Unsigned is tested before integer, since the library's integer test is true for unsigned
    // values too and reading one above the signed 64-bit maximum as signed would change it.
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    if (value->is_number_float()) return infra::json::format_double(value->get<double>());
    if (value->is_string()) return value->get<std::string>();
    return infra::json::write_value(*value);
}

// Looks the input up as text, since JSON object keys are strings: the number 2 finds the entry "2"
// and the boolean true finds "true". An absent input, an unknown key, or an entry that is not a
// number above zero leaves the cost unscaled. NaN also fails the comparison with zero.
double table_factor(const JsonValue& table, const JsonValue* value) {
    auto key = table_key_of(value);
    if (!key) return 1.0;
    auto entry = table.find(*key);
    if (entry == table.end()) return 1.0;
    auto factor = number_of(*entry);
    if (factor && *factor > 0) return *factor;
    return 1.0;
}

// Only a marker that is the boolean true selects counting; with any other value the object is used
// as a look-up table.
bool is_count_factor(const JsonValue& factor) {
    auto marker = factor.find(kCountFactorMarker);
    return marker != factor.end() && marker->is_boolean() && marker->get<bool>();
}

const JsonValue* input_member(const JsonValue& input, const std::string& key) {
    if (!input.is_object()) return nullptr;
    auto found = input.find(key);
    return found == input.end() ? nullptr : &*found;
}

// Multiplies the factors together before rounding once, so their order does not cause extra
// rounding steps. With cost 10, a table factor of 1.5 and a count of 3, the product is 4.5 and the
// result 45. Halves round away from zero: cost 5 with factor 1.5 is 7.5 and becomes 8.
std::int32_t scaled_cost(std::int32_t cost, const JsonValue& params, const JsonValue& input) {
    double product = 1.0;
    for (const auto& [key, factor] : params.items()) {
        if (!factor.is_object()) continue;
        const JsonValue* value = input_member(input, key);
        product *= is_count_factor(factor) ? count_factor(value) : table_factor(factor, value);
    }
    double estimate = std::round(static_cast<double>(cost) * product);
    if (std::isnan(estimate) || estimate <= 0) return 0;
    // Also catches infinity, which a table entry such as "inf" can produce.
    if (estimate >= static_cast<double>(kMaxPoints)) return kMaxPoints;
    return static_cast<std::int32_t>(estimate);
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
    std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (std::size_t index = start; index < text.size(); ++index) {
        if (!is_digit(text[index])) return std::nullopt;
    }
    // from_chars takes a minus but no plus, so the plus is dropped here. The digit loop has
    // already refused a second sign, as in "+-5".
    if (text[0] == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int32_t bounded_count(double value) {
    // NaN would pass through the clamp unchanged, and casting it to an integer is undefined.
    if (std::isnan(value)) return 1;
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), 1.0, 15.0));
}

}  // namespace

// The text is not trimmed, so " 5" is no number. The sign is taken off first because from_chars
// refuses a plus, and the words for infinity and NaN are matched in any letter case before the
// digit check, which would reject them.
std::optional<double> parse_decimal_number(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    std::string lowered = platform::to_lower_ascii(body);
    if (lowered == "inf" || lowered == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (lowered == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (!is_decimal_body(body)) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // from_chars leaves `value` untouched when the number does not fit, so the result is settled
    // from the text: "1e400" becomes infinity and "1e-400" zero.
    if (error == std::errc::result_out_of_range) value = out_of_range_value(body);
    else if (error != std::errc{} || end != body.data() + body.size()) return std::nullopt;
    return negative ? -value : value;
}

// Strings must be whole 32-bit integers: "7" gives 7 and "99" gives 15, but "12.5" gives 1, while
// the number 12.5 is cut to 12. Large unsigned values are clamped at 64 bits before the cast, so
// they cannot wrap.
std::int32_t clamp_count_1_15(const JsonValue& value) {
    if (value.is_string()) {
        auto count = parse_int32(value.get_ref<const std::string&>());
        return count ? std::clamp(*count, 1, 15) : 1;
    }
    if (value.is_number_unsigned())
        return static_cast<std::int32_t>(std::clamp<std::uint64_t>(value.get<std::uint64_t>(), 1, 15));
    if (value.is_number()) return bounded_count(value.get<double>());
    return 1;
}

// An exact model match anywhere in the list beats the fallback row with an empty model key, which
// is why there are two passes; among equal rows the first wins. Both sides are compared without
// surrounding white space. The pointer refers into `rules` and is valid only as long as those rows
// are.
const ProductPointsRuleRow* choose_points_rule(std::span<const ProductPointsRuleRow> rules,
                                               std::string_view product_type, std::string_view model_key) {
    const std::string_view type = trim_white_space(product_type);
    const std::string_view model = trim_white_space(model_key);
    for (const auto& rule : rules) {
        if (trim_white_space(rule.product_type) == type && trim_white_space(rule.model_key) == model) return &rule;
    }
    for (const auto& rule : rules) {
        if (trim_white_space(rule.product_type) == type && trim_white_space(rule.model_key).empty()) return &rule;
    }
    return nullptr;
}

std::int32_t estimate_points_cost(const ProductCatalogSnapshot& catalog, std::string_view product_type,
                                  std::string_view model_key, const JsonValue& input) {
    const ProductPointsRuleRow* rule = choose_points_rule(catalog.points_rules, product_type, model_key);
    if (rule == nullptr) return 0;

    const JsonValue* params = rule->points_cost_params ? &*rule->points_cost_params : nullptr;
    const bool has_factors = params != nullptr && params->is_object() && !params->empty();

    std::optional<std::int32_t> screen_multiplier;
    if (trim_white_space(product_type) == kDetailImageProductType) {
        // When the rule has its own entry for the screen count, the separate multiplier stays
        // unset, so the count is not charged twice. Otherwise a missing count means one screen.
        bool rule_counts_screens = params != nullptr && params->is_object() && params->contains(kDetailScreenCountKey);
        if (!rule_counts_screens) {
            const JsonValue* count = input_member(input, std::string(kDetailScreenCountKey));
            screen_multiplier = count != nullptr ? clamp_count_1_15(*count) : 1;
        }
    }

    std::int32_t cost = rule->points_cost;
    // A base cost of zero or less bypasses the factors.
    std::int32_t estimate = cost > 0 && has_factors ? scaled_cost(cost, *params, input) : cost;
    if (!screen_multiplier) return estimate;
    // Widened to 64 bits because a large estimate times 15 can exceed 32 bits: 2000000000 times 2
    // is 4000000000, which is then capped at 2147483647.
    std::int64_t multiplied = static_cast<std::int64_t>(estimate) * *screen_multiplier;
    if (multiplied < 1) return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(multiplied, kMaxPoints));
}

}  // namespace vantro::products
