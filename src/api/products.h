// Commands over the product catalog and the runtime environment settings
// that the cloud serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/binding.h"
#include "api/payloads/catalog_payloads.h"
#include "platform/result.h"
#include "products/catalog_snapshot.h"
#include "products/runtime_env_config.h"

namespace vantro::products {
class ProductCatalogService;
}

namespace vantro::api::products {

// The catalog in memory, else the one in the cache file, filtered for this
// client; the empty catalog when there is neither.
Result<vantro::products::ProductCatalogSnapshot> list_products(const app_state::AppState& state);

// Fetches the catalog from the cloud, keeps it and returns it.
Result<vantro::products::ProductCatalogSnapshot> sync_products_from_cloud(SyncProductsFromCloudPayload payload,
                                                                          const app_state::AppState& state);
// The same over the catalog service, with the page's locale as sent.
Result<vantro::products::ProductCatalogSnapshot> sync_products(const vantro::products::ProductCatalogService& catalog,
                                                               const std::optional<std::string>& page_locale);

// The runtime environment settings last fetched from the cloud.
Result<std::vector<vantro::products::RuntimeEnvConfigEntry>> list_runtime_env_configs(
    const app_state::AppState& state);

// The page's locale, trimmed; none when absent or blank.
std::optional<std::string> cleaned_locale(const std::optional<std::string>& locale);

}  // namespace vantro::api::products
