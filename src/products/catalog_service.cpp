/*
 * Serves the product catalog from memory, backed by a cache file and refreshed from the cloud. A
 * catalog from either source is parsed, then stripped of unsafe packages and filtered by client
 * version, and only then published as an immutable snapshot behind a mutex. A synchronisation
 * replaces the snapshot and afterwards writes the cache file; a load from disk fills it only while
 * it is empty. Lookups, cost estimates and environment overrides each work on one snapshot, so a
 * refresh cannot change the data under them. Runtime environment entries are fetched and kept
 * apart, in memory only.
 */
#include "products/catalog_service.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "infra/config/paths.h"
#include "infra/json/record.h"
#include "infra/logging/logging.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"
#include "platform/utf8.h"
#include "products/catalog_filter.h"
#include "products/package_paths.h"
#include "products/points_estimate.h"

namespace vantro::products {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts the first try as well, so there are at most two pauses.
constexpr int kCatalogAttempts = 3;

const logging::Logger& catalog_service_log() {
    // Never destroyed: the background synchronisation may still log at exit.
    static const auto* logger = new logging::Logger(logging::target("quorvel_ai_lib::products"));
    return *logger;
}

// The sink may be empty, as it is for loads after start-up; the message then goes to the log
// alone.
void warn(const ProductCatalogService::WarningSink& sink, const std::string& message) {
    catalog_service_log()->warn("{}", message);
    if (sink) sink(message);
}

// A package whose folder or file names would leave their folders cannot be
// installed safely; it is left out of the catalog instead.
ProductCatalogSnapshot without_unsafe_packages(ProductCatalogSnapshot catalog) {
    std::erase_if(catalog.product_packages, [](const ProductPackageManifest& package) {
        auto checked = check_package_paths(package);
        if (checked) return false;
        catalog_service_log()->warn("dropping product package {}: {}", package_reference(package), checked.message());
        return true;
    });
    return catalog;
}

// The form in which a catalog is kept in memory and on disk.
ProductCatalogSnapshot prepared(ProductCatalogSnapshot catalog) {
    // Both the cache file and a fetched catalog go through here, so a file edited by hand or left
    // by another client version gets the same checks as a fresh reply.
    return normalize_catalog(without_unsafe_packages(std::move(catalog)));
}

}  // namespace

// State common to a service and its copies. The background thread works on a copy, so the locks,
// client and catalog must live until the last copy is gone.
struct ProductCatalogService::Shared {
    Shared(const infra::http::ClientOptions& client_options, std::chrono::milliseconds pause_step)
        : client(client_options), retry_pause_step(pause_step) {}

    infra::http::Client client;
    std::chrono::milliseconds retry_pause_step;

    // Held only to read or swap the pointer, never during disk or network work, so readers do not
    // wait for a fetch.
    std::mutex catalog_mutex;
    CatalogRef catalog;  // none until a load or a synchronisation fills it

    std::mutex runtime_env_mutex;
    // None until a fetch succeeds; each later success replaces the whole list.
    std::optional<std::vector<RuntimeEnvConfigEntry>> runtime_env;

    // One synchronisation at a time; taken before `catalog_mutex`.
    std::mutex sync_mutex;
};

infra::http::ClientOptions CatalogServiceOptions::default_client_options() {
    infra::http::ClientOptions options;
    options.connect_timeout = 10s;
    options.timeout = 15s;
    // 33,554,432 bytes, or 32 MiB.
    options.max_body_bytes = 32 * 1024 * 1024;
    return options;
}

ProductCatalogService::ProductCatalogService(infra::config::AppConfig config, std::shared_ptr<Shared> shared)
    : config_(std::move(config)), shared_(std::move(shared)) {}

// Reads the cache before handing out the service, so the last stored catalog is there without a
// network call. A missing or damaged file still yields a working service.
ProductCatalogService ProductCatalogService::create(infra::config::AppConfig config, const WarningSink& warn_at_startup,
                                                    CatalogServiceOptions options) {
    ProductCatalogService service(std::move(config),
                                  std::make_shared<Shared>(options.client, options.retry_pause_step));
    service.load_cache_file(warn_at_startup);
    return service;
}

// Loading, setting aside and persisting all take the path from here, so they agree on the file.
fs::path ProductCatalogService::catalog_cache_path() const {
    return infra::config::resolve_data_root(config_.runtime) / "cache" / "product-catalog.json";
}

void ProductCatalogService::load_catalog_cache() const { load_cache_file({}); }

void ProductCatalogService::load_cache_file(const WarningSink& warn_sink) const {
    const fs::path path = catalog_cache_path();
    std::error_code error;
    // No cache file is normal on a first start, so it is passed over without a warning; the error
    // argument keeps a failed lookup from throwing.
    if (!fs::is_regular_file(path, error)) return;

    auto bytes = platform::read_whole_file(path);
    if (!bytes) return set_aside_cache_file("failed to read catalog cache: " + bytes.message(), warn_sink);
    if (!platform::is_valid_utf8(*bytes)) {
        return set_aside_cache_file("failed to read catalog cache: stream did not contain valid UTF-8", warn_sink);
    }
    auto parsed = parse_catalog(*bytes);
    if (!parsed) return set_aside_cache_file("failed to parse catalog cache: " + parsed.message(), warn_sink);

    // Built before the lock is taken, so readers wait only for the pointer to be set.
    auto catalog = std::make_shared<const ProductCatalogSnapshot>(prepared(std::move(parsed).value()));
    std::lock_guard lock(shared_->catalog_mutex);
    // A synchronisation that finished meanwhile holds the newer catalog.
    if (!shared_->catalog) shared_->catalog = std::move(catalog);
}

// A damaged cache file must not keep the application from starting: it is
// kept beside the cache under a new name for diagnosis, and the next
// synchronisation writes a good one.
void ProductCatalogService::set_aside_cache_file(const std::string& reason, const WarningSink& warn_sink) const {
    const fs::path path = catalog_cache_path();
    fs::path aside = path;
    // `+=` extends the file name, where `/` would start a new path component. The result looks
    // like `product-catalog.json.damaged-1700000000000`, and the time keeps earlier damaged files
    // from being overwritten.
    aside += fmt::format(".damaged-{}", platform::unix_millis());
    std::error_code error;
    fs::rename(path, aside, error);
    if (error) {
        // The damaged file is still in place here, so a later load will meet it and warn again.
        warn(warn_sink, fmt::format("{}; the cache file {} could not be set aside: {}", reason, path.string(),
                                    platform::os_error_text(error)));
        return;
    }
    warn(warn_sink, fmt::format("{}; the cache file was set aside as {} and the catalog starts empty", reason,
                                aside.string()));
}

// Never returns null: memory comes first, then the cache file, then an empty catalog. While memory
// stays empty, each call looks at the disk again.
CatalogRef ProductCatalogService::catalog_snapshot() const {
    {
        // The inner scope releases the lock before `load_catalog_cache`, which takes the same
        // mutex; holding it across that call would deadlock.
        std::lock_guard lock(shared_->catalog_mutex);
        if (shared_->catalog) return shared_->catalog;
    }
    load_catalog_cache();
    std::lock_guard lock(shared_->catalog_mutex);
    if (shared_->catalog) return shared_->catalog;
    // Handed out, never stored: a cache file written later is still picked up.
    return std::make_shared<const ProductCatalogSnapshot>();
}

// The type must match exactly, without the trimming the version filter does. Among duplicates the
// first product wins. The result is a copy, so it stays valid after the snapshot is released.
std::optional<ProductDefinition> ProductCatalogService::find_product(std::string_view product_type) const {
    CatalogRef catalog = catalog_snapshot();
    auto found = std::find_if(catalog->products.begin(), catalog->products.end(),
                              [&](const ProductDefinition& product) { return product.product_type == product_type; });
    if (found == catalog->products.end()) return std::nullopt;
    return *found;
}

std::optional<ProductPackageManifest> ProductCatalogService::find_product_package(std::string_view reference) const {
    // Holding the reference in a local keeps the snapshot alive during the search, even if a
    // synchronisation replaces it.
    CatalogRef catalog = catalog_snapshot();
    auto found = std::find_if(
        catalog->product_packages.begin(), catalog->product_packages.end(),
        [&](const ProductPackageManifest& package) { return package_reference(package) == reference; });
    if (found == catalog->product_packages.end()) return std::nullopt;
    return *found;
}

// The path must bring its own leading slash: a base ending in `/api/` joined with
// `/products/catalog` ends in `/api/products/catalog`.
std::string ProductCatalogService::api_url(std::string_view path) const {
    return std::string(infra::http::trim_trailing_slashes(config_.cloud_api_base_url)) + std::string(path);
}

// Makes a single attempt. `sync_catalog_from_cloud` decides on a retry by searching the error
// text, so the wording of these messages matters: a prefix containing "connect" would make every
// failure look passing.
Result<ProductCatalogSnapshot> ProductCatalogService::fetch_catalog(std::optional<std::string_view> locale,
                                                                    std::stop_token stop) const {
    infra::http::Request request;
    request.url = api_url("/products/catalog");
    request.stop = std::move(stop);
    request.query = {{"clientVersion", std::string(kClientVersion)}};
    if (locale) {
        std::string_view trimmed = platform::trim_white_space(*locale);
        if (!trimmed.empty()) request.headers.push_back({"x-locale", std::string(trimmed)});
    }

    auto outcome = shared_->client.send(request);
    if (!outcome) {
        const auto& failure = outcome.failure();
        // With a body failure the status is already known. An error status is reported first, as
        // the likelier cause; only a good status leaves it as a parse failure.
        if (failure.kind != infra::http::FailureKind::Body)
            return fail("failed to fetch cloud products catalog: {}", failure.text());
        if (auto status = infra::http::status_failure(failure.status, failure.reason, failure.url); !status)
            return fail("failed to fetch cloud products catalog: {}", status.message());
        return fail("failed to parse cloud products catalog: {}", failure.text());
    }
    // A reply with an error status still counts as sent, so it must be turned away before its body
    // is parsed as a catalog.
    if (auto status = outcome->error_for_status(); !status)
        return fail("failed to fetch cloud products catalog: {}", status.message());
    auto catalog = parse_catalog(outcome->body);
    if (!catalog) return fail("failed to parse cloud products catalog: {}", catalog.message());
    return catalog;
}

// The lock is held through fetches, pauses and the cache write, so a second caller waits and then
// makes a fetch of its own. Cache files are therefore written in the order the catalogs were
// published.
Result<CatalogRef> ProductCatalogService::sync_catalog_from_cloud(std::optional<std::string_view> locale,
                                                                  std::stop_token stop) const {
    std::lock_guard sync(shared_->sync_mutex);
    std::optional<ProductCatalogSnapshot> received;
    // The loop ends only by a `break` with `received` filled or by a return, which is why
    // `received` can be dereferenced after it.
    for (int attempt = 1; attempt <= kCatalogAttempts; ++attempt) {
        auto fetched = fetch_catalog(locale, stop);
        if (fetched) {
            received = std::move(fetched).value();
            break;
        }
        catalog_service_log()->warn("cloud products catalog fetch failed (attempt {}/{}): {}", attempt, kCatalogAttempts,
                    fetched.message());
        // Errors without a passing-fault fragment end the synchronisation at once; the catalog in
        // memory stays as it was.
        if (attempt == kCatalogAttempts || !is_retryable_catalog_error(fetched.message())) return fetched.error();
        // The pause grows with the attempt: a step of 500 ms gives 500 ms, then 1000 ms. A stop
        // during the pause returns the last fetch error.
        if (platform::sleep_unless_stopped(stop, shared_->retry_pause_step * attempt)) return fetched.error();
    }

    auto catalog = std::make_shared<const ProductCatalogSnapshot>(prepared(std::move(*received)));
    {
        std::lock_guard lock(shared_->catalog_mutex);
        // Replaces whatever is there, unlike a load from disk. Readers holding the old snapshot
        // keep it until they let go.
        shared_->catalog = catalog;
    }
    // Readers already see the new catalog; a cache file that cannot be
    // written only costs the next start-up a fetch.
    if (auto persisted = persist_catalog(*catalog); !persisted)
        catalog_service_log()->warn("failed to persist catalog cache: {}", persisted.message());
    return catalog;
}

// Stores the prepared catalog, not the raw reply, so products dropped for this client version are
// absent from the file.
Status ProductCatalogService::persist_catalog(const ProductCatalogSnapshot& catalog) const {
    const fs::path path = catalog_cache_path();
    std::error_code error;
    // A folder that already exists is not an error here.
    fs::create_directories(path.parent_path(), error);
    if (error) return fail("failed to create catalog cache dir: {}", platform::os_error_text(error));
    // Written to a temporary file and renamed: another run may read the cache at any time.
    if (auto written = platform::write_file_replacing(path, catalog.to_json()); !written)
        return fail("failed to write catalog cache: {}", written.message());
    return ok();
}

std::int32_t ProductCatalogService::estimate_points_cost(std::string_view product_type, std::string_view model_key,
                                                         const infra::json::JsonValue& input) const {
    // The `products::` prefix is needed, since the member of the same name hides the free
    // function. The temporary snapshot lives until the call returns.
    return products::estimate_points_cost(*catalog_snapshot(), product_type, model_key, input);
}

// Packages are taken in catalog order and a later one wins: if two set the same name to "1" and
// then "2", the result holds "2". Templates are expanded with the `runtime` passed in, not the
// service's own.
EnvMap ProductCatalogService::package_runtime_env_overrides(const infra::config::RuntimeConfig& runtime) const {
    CatalogRef catalog = catalog_snapshot();
    EnvMap variables;
    for (const auto& package : catalog->product_packages) {
        for (const auto& [name, value] : package.runtime.env)
            variables.insert_or_assign(name, expand_env_template(value, runtime));
    }
    return variables;
}

// One attempt, with no retry and no stop token. A failure returns before the stored list is
// touched, so entries from an earlier fetch stay in use.
Result<std::vector<RuntimeEnvConfigEntry>> ProductCatalogService::fetch_runtime_env_configs() const {
    infra::http::Request request;
    request.url = api_url("/products/runtime-env-configs");
    auto outcome = shared_->client.send(request);
    if (!outcome) {
        const auto& failure = outcome.failure();
        if (failure.kind != infra::http::FailureKind::Body)
            return fail("failed to fetch runtime env configs: {}", failure.text());
        if (auto status = infra::http::status_failure(failure.status, failure.reason, failure.url); !status)
            return fail("failed to fetch runtime env configs: {}", status.message());
        return fail("failed to parse runtime env configs: {}", failure.text());
    }
    if (auto status = outcome->error_for_status(); !status)
        return fail("failed to fetch runtime env configs: {}", status.message());
    auto entries = infra::json::read_text<std::vector<RuntimeEnvConfigEntry>>(outcome->body);
    if (!entries) return fail("failed to parse runtime env configs: {}", entries.message());

    std::lock_guard lock(shared_->runtime_env_mutex);
    shared_->runtime_env = *entries;
    return entries;
}

// Returns a copy made under the lock. Callers cannot tell "never fetched" from "fetched and
// empty".
std::vector<RuntimeEnvConfigEntry> ProductCatalogService::runtime_env_configs() const {
    std::lock_guard lock(shared_->runtime_env_mutex);
    if (!shared_->runtime_env) return {};
    return *shared_->runtime_env;
}

// Answers from the last fetched entries and never starts a fetch, so the result may change once
// `fetch_runtime_env_configs` succeeds.
std::optional<std::string> ProductCatalogService::runtime_bundle_download_url(
    const infra::config::RuntimeConfig& runtime) const {
    return bundle_download_url(runtime_env_configs(), runtime);
}

bool ProductCatalogService::runtime_setup_skip_guide() const { return skips_setup_guide(runtime_env_configs()); }

// The thread captures its own copy of the service, so the caller's object may go first. Both a
// refusal at shutdown and a thread the system cannot create come back as a failed status, not an
// exception.
Status spawn_background_catalog_sync(const ProductCatalogService& service, platform::OwnedThreads& threads) {
    try {
        bool started = threads.start("catalog-sync", [service](std::stop_token stop) {
            run_background_catalog_sync(service, std::move(stop));
        });
        if (!started) return fail("failed to spawn catalog sync thread: the application is shutting down");
    } catch (const std::system_error& error) {
        return fail("failed to spawn catalog sync thread: {}", platform::os_error_text(error.code()));
    }
    return ok();
}

// Sends no locale header. A failure is only logged, and readers keep the catalog they had.
void run_background_catalog_sync(ProductCatalogService service, std::stop_token stop) {
    auto synced = service.sync_catalog_from_cloud(std::nullopt, std::move(stop));
    if (!synced) catalog_service_log()->warn("background catalog sync failed: {}", synced.message());
}

}  // namespace vantro::products
