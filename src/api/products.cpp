/*
 * Answers the catalog commands from the catalog service, handing out the catalog by value. A sync
 * cleans the page's locale first, so the service gets either a trimmed text or none.
 */
#include "api/products.h"

#include "app_state/app_state.h"
#include "platform/utf8.h"
#include "products/catalog_service.h"

namespace vantro::api::products {

using vantro::products::ProductCatalogSnapshot;

Result<ProductCatalogSnapshot> list_products(const app_state::AppState& state) {
    return *state.catalog().catalog_snapshot();
}

// " en " gives "en"; an absent locale and one of blanks alone both give none.
std::optional<std::string> cleaned_locale(const std::optional<std::string>& locale) {
    if (!locale) return std::nullopt;
    std::string_view trimmed = platform::trim_white_space(*locale);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<ProductCatalogSnapshot> sync_products(const vantro::products::ProductCatalogService& catalog,
                                             const std::optional<std::string>& page_locale) {
    auto locale = cleaned_locale(page_locale);
    // The view passed on points into the cleaned text, which therefore has to stay in a variable
    // until the call returns. A failed sync returns its error here.
    auto synced = TRY(catalog.sync_catalog_from_cloud(locale ? std::optional<std::string_view>(*locale) : std::nullopt));
    return *synced;
}

Result<ProductCatalogSnapshot> sync_products_from_cloud(SyncProductsFromCloudPayload payload,
                                                        const app_state::AppState& state) {
    return sync_products(state.catalog(), payload.locale);
}

Result<std::vector<vantro::products::RuntimeEnvConfigEntry>> list_runtime_env_configs(
    const app_state::AppState& state) {
    return state.catalog().runtime_env_configs();
}

}  // namespace vantro::api::products
