// The catalog part of the application state: the last known product catalog
// in memory and in the cache file `cache/product-catalog.json` under the data
// root, its refresh from the cloud, the look-ups of products and packages,
// the points estimate, and the runtime environment settings from the cloud.
//
// The service is a handle: copies share the HTTP client, both caches and the
// synchronisation lock, so what one copy stores every other copy reads. The
// memory cache holds the filtered catalog, immutable once stored; readers get
// a shared reference to it, never a view of something that can change.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "infra/config/app_config.h"
#include "infra/http/http_client.h"
#include "infra/json/json_node.h"
#include "platform/owned_threads.h"
#include "platform/result.h"
#include "products/catalog_snapshot.h"
#include "products/runtime_env_config.h"

namespace vantro::products {

using CatalogRef = std::shared_ptr<const ProductCatalogSnapshot>;

struct CatalogServiceOptions {
    // One client for every request of the service; no bearer token, no user
    // agent, no default header.
    infra::http::ClientOptions client = default_client_options();
    std::chrono::milliseconds retry_pause_step{500};

    static infra::http::ClientOptions default_client_options();
};

class ProductCatalogService {
public:
    // Called with the warnings of construction, which happen before the
    // logging facility records anything.
    using WarningSink = std::function<void(const std::string&)>;

    // Builds the client and loads the cache file. A cache file that cannot be
    // read or parsed is set aside (renamed with a time suffix) and the service
    // starts empty, to be filled by the next synchronisation.
    static ProductCatalogService create(infra::config::AppConfig config, const WarningSink& warn_at_startup = {},
                                        CatalogServiceOptions options = {});

    const infra::config::AppConfig& config() const { return config_; }
    std::filesystem::path catalog_cache_path() const;

    // Loads the cache file into an empty memory cache when the file exists; a
    // damaged one is set aside. A missing file changes nothing.
    void load_catalog_cache() const;

    // The filtered catalog; the empty catalog when there is none in memory or
    // on disk (looked for again on every call while memory is empty).
    CatalogRef catalog_snapshot() const;

    // Copies of the first product or package whose product type, or "{id}@{version}",
    // equals the text byte for byte; none when there is none or no catalog.
    std::optional<ProductDefinition> find_product(std::string_view product_type) const;
    std::optional<ProductPackageManifest> find_product_package(std::string_view reference) const;

    // GET {base}/products/catalog?clientVersion=1.0.0 with up to three
    // attempts; on success the filtered catalog replaces the memory cache and
    // the cache file. A failure leaves both as they were. A stop requested
    // through `stop` ends the request or the pause between attempts early,
    // as a failure, and no other attempt follows.
    Result<CatalogRef> sync_catalog_from_cloud(std::optional<std::string_view> locale,
                                               std::stop_token stop = {}) const;

    // Points of a task: 0 when there is no rule or no catalog.
    std::int32_t estimate_points_cost(std::string_view product_type, std::string_view model_key,
                                      const infra::json::JsonValue& input) const;

    // Every package's runtime `env`, expanded, later packages winning.
    EnvMap package_runtime_env_overrides(const infra::config::RuntimeConfig& runtime) const;

    // GET {base}/products/runtime-env-configs, one attempt; on success the
    // list replaces the kept one.
    Result<std::vector<RuntimeEnvConfigEntry>> fetch_runtime_env_configs() const;
    // The kept list; empty before the first successful fetch.
    std::vector<RuntimeEnvConfigEntry> runtime_env_configs() const;
    std::optional<std::string> runtime_bundle_download_url(const infra::config::RuntimeConfig& runtime) const;
    bool runtime_setup_skip_guide() const;

private:
    struct Shared;

    ProductCatalogService(infra::config::AppConfig config, std::shared_ptr<Shared> shared);

    void load_cache_file(const WarningSink& warn) const;
    void set_aside_cache_file(const std::string& reason, const WarningSink& warn) const;
    Result<ProductCatalogSnapshot> fetch_catalog(std::optional<std::string_view> locale, std::stop_token stop) const;
    Status persist_catalog(const ProductCatalogSnapshot& catalog) const;
    std::string api_url(std::string_view path) const;

    infra::config::AppConfig config_;
    std::shared_ptr<Shared> shared_;
};

// Starts the one catalog synchronisation of start-up on a thread of
// `threads`, whose closing ends it early. Fails when the thread cannot start
// or the set is closed.
Status spawn_background_catalog_sync(const ProductCatalogService& service, platform::OwnedThreads& threads);
// The body of that thread: one synchronisation without a locale; a failure is
// logged.
void run_background_catalog_sync(ProductCatalogService service, std::stop_token stop = {});

}  // namespace vantro::products
