/*
 * Narrows a catalog to what one client version can use. Products are filtered first; the types and
 * category ids of those left then decide which packages, points rules, category references and
 * category names stay, so the steps cannot be reordered. The helpers below read version texts and
 * compare names without regard to surrounding white space. Separately, a fetch error is judged by
 * its wording.
 */
#include "products/catalog_filter.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::products {
namespace {

using platform::trim_white_space;

// One character that is not a digit makes the whole part 0: "3x" gives 0, not 3.
std::int32_t version_part(std::string_view part) {
    if (part.empty()) return 0;
    std::int64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value stops growing long before it could
        // overflow.
        if (value > INT32_MAX) return 0;
    }
    return static_cast<std::int32_t>(value);
}

bool client_may_use(const ProductDefinition& product, const VersionTriple& client) {
    if (!product.required_min_version) return true;
    std::string_view required = trim_white_space(*product.required_min_version);
    if (required.empty()) return true;
    return client >= parse_version(required);
}

template <class T, class Keep>
void keep_only(std::vector<T>& items, Keep keep) {
    std::erase_if(items, [&](const T& item) { return !keep(item); });
}

// The set owns copies of the texts; `std::less<>` lets `contains` take a view without building a
// string.
std::set<std::string, std::less<>> trimmed_non_empty(auto&& texts) {
    std::set<std::string, std::less<>> out;
    for (std::string_view text : texts) {
        std::string_view trimmed = trim_white_space(text);
        if (!trimmed.empty()) out.emplace(trimmed);
    }
    return out;
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
    std::string_view version = trim_white_space(text);
    version = version.substr(0, version.find_first_of("-+"));
    std::int32_t parts[3] = {0, 0, 0};
    for (int index = 0; index < 3; ++index) {
        auto dot = version.find('.');
        // "2.5" gives 2, then 5, and stops with the patch left at 0.
        parts[index] = version_part(version.substr(0, dot));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

ProductCatalogSnapshot normalize_catalog(ProductCatalogSnapshot snapshot) {
    const VersionTriple client = parse_version(kClientVersion);
    keep_only(snapshot.products, [&](const ProductDefinition& product) { return client_may_use(product, client); });

    // These views point into `snapshot.products`, which must stay unchanged until
    // `trimmed_non_empty` has copied them.
    std::vector<std::string_view> type_texts;
    std::vector<std::string_view> category_id_texts;
    for (const auto& product : snapshot.products) {
        type_texts.push_back(product.product_type);
        if (product.product_category_id) category_id_texts.push_back(*product.product_category_id);
    }
    const auto product_types = trimmed_non_empty(type_texts);
    auto has_kept_type = [&](std::string_view type) { return product_types.contains(trim_white_space(type)); };
    keep_only(snapshot.product_packages,
              [&](const ProductPackageManifest& package) { return has_kept_type(package.product_type); });
    keep_only(snapshot.points_rules, [&](const ProductPointsRuleRow& rule) { return has_kept_type(rule.product_type); });

    const auto category_ids = trimmed_non_empty(category_id_texts);
    // When no kept product names a category, references and categories stay as they came.
    if (category_ids.empty()) return snapshot;
    keep_only(snapshot.product_category_refs, [&](const ProductCategoryRef& reference) {
        return category_ids.contains(trim_white_space(reference.id));
    });
    std::vector<std::string_view> name_texts;
    for (const auto& reference : snapshot.product_category_refs) name_texts.push_back(reference.name);
    const auto category_names = trimmed_non_empty(name_texts);
    // Categories are listed by name while products hold ids, so the kept references translate one
    // into the other.
    keep_only(snapshot.categories,
              [&](const std::string& category) { return category_names.contains(trim_white_space(category)); });
    return snapshot;
}

bool is_retryable_catalog_error(std::string_view message) {
    // Must be lower case, because the message is lowered before the search.
    static constexpr std::string_view kFragments[] = {
        "error sending request", "timed out", "timeout", "connection", "connect", "dns", "broken pipe",
    };
    const std::string lowered = platform::to_lower_ascii(message);
    return std::any_of(std::begin(kFragments), std::end(kFragments),
                       [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

}  // namespace vantro::products
