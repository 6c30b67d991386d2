// The client-version filter every catalog passes before it leaves the catalog
// service: products that need a newer client are dropped, and with them the
// packages, points rules and categories that only they used.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include "products/catalog_snapshot.h"

namespace vantro::products {

// The application version: sent with the catalog request and compared with
// each product's `requiredMinVersion`.
inline constexpr std::string_view kClientVersion = "1.0.0";

struct VersionTriple {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;

    auto operator<=>(const VersionTriple&) const = default;
};

// Trimmed, cut at the first "-" or "+", split at "."; each of the first three
// parts read as a decimal signed 32-bit number, anything unreadable or
// missing counting 0.
VersionTriple parse_version(std::string_view text);

ProductCatalogSnapshot normalize_catalog(ProductCatalogSnapshot snapshot);

// True when the message holds one of the fragments that mark a passing
// network fault ("error sending request", "timed out", "connect", ...),
// letter case ignored.
bool is_retryable_catalog_error(std::string_view message);

}  // namespace vantro::products
