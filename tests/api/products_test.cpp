/*
 * Checks the product commands at two levels: the first test calls sync_products on a catalog
 * service directly, the other two launch a serve process and call its commands by name. Each test
 * points the code at a CloudDouble, which supplies the catalog and records the requests, so both
 * the answer and the header sent can be judged. The double gets its catalog before the process is
 * launched, because start-up synchronises on its own. That work runs in the background, so its
 * results are polled for with a limit.
 */
#include "api/products.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "lib/command_table.h"
#include "platform/files.h"
#include "products/catalog_fixtures.h"
#include "products/catalog_service.h"
#include "support/child_process.h"
#include "support/cloud_double.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::products {
namespace {

namespace fs = std::filesystem;
namespace fx = vantro::products::fixtures;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::CloudDouble;
using testing::ServeProcess;
using testing::TempFolder;

// The name carries its own quotation marks inside the value, while the tests expect the parsed
// product's name without them.
const std::string kCatalog = fx::catalog({fx::product("cloud.model_generate", {{"name", "\"模特生成\""}})});

// Compares whole names exactly. The table is held in a local so that both iterators come from the
// same object.
bool table_has(std::string_view command) {
    auto table = lib::command_table();
    return std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.name == command; });
}

TEST(ProductCommands, SyncSendsThePageLocaleCleaned) {
    TempFolder folder;
    CloudDouble cloud;
    cloud.set_catalog(kCatalog);
    // The cloud address and the data root must be replaced before create receives the
    // configuration; otherwise the service would be built on the defaults.
    auto config = infra::config::AppConfig::defaults();
    config.cloud_api_base_url = cloud.base_url();
    config.runtime.data_root = (folder / "data").string();
    auto catalog = vantro::products::ProductCatalogService::create(config);

    struct Case {
        std::optional<std::string> locale;
        std::optional<std::string> header;
    };
    // No locale and a locale of three blanks both mean no header at all. " en " loses its outer
    // blanks and becomes "en", and "ja-JP" keeps its capitals and hyphen.
    const Case cases[] = {{std::nullopt, std::nullopt}, {"   ", std::nullopt}, {" en ", "en"}, {"ja-JP", "ja-JP"}};
    for (const auto& c : cases) {
        auto synced = sync_products(catalog, c.locale);
        ASSERT_TRUE(synced) << synced.message();
        EXPECT_EQ(synced->products.at(0).name, "模特生成");
        // The latest request belongs to the sync just made. Both sides are optionals, so a header
        // sent with an empty value would not pass for a missing one.
        EXPECT_EQ(cloud.requests().back().header("x-locale"), c.header) << c.locale.value_or("(none)");
    }
}

// Polls a command until its answer holds `needle`.
std::string poll_until(const ServeProcess& serve, const std::string& command, const std::string& needle) {
    std::string answer;
    // 2400 rounds with a 50 ms pause give about 120 seconds plus the time of the calls. When they
    // run out the last body is returned, so the caller's own check fails and shows it.
    for (int attempt = 0; attempt < 2400; ++attempt) {
        auto [status, body] = serve.call(command);
        answer = body;
        // The status must be 200 as well, so an error text that happens to mention the needle does
        // not end the wait.
        if (status == 200 && body.find(needle) != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    return answer;
}

TEST(ProductCommands, TheRunningApplicationListsTheProductsOfTheCloud) {
    // A command missing from the table is a fault of the build, not a reason to skip.
    for (std::string_view command : {"list_products", "list_runtime_env_configs", "sync_products_from_cloud"})
        ASSERT_TRUE(table_has(command)) << command << " is not in the command table";
    TempFolder folder;
    CloudDouble cloud;
    cloud.set_catalog(kCatalog);
    cloud.set_runtime_env_configs(
        R"([{"scopeType":"global","scopeRef":"runtime_bundle","envKey":"RUNTIME_SETUP_SKIP_GUIDE","valueTemplate":"1","enabled":true,"updatedAt":7}])");
    ServeProcess serve(folder, {{"CLOUD_API_BASE_URL", cloud.base_url()}});

    // The start-up synchronisation fills the catalog without being asked.
    std::string listed = poll_until(serve, "list_products", "cloud.model_generate");
    EXPECT_THAT(listed, HasSubstr(R"("productType":"cloud.model_generate")"));
    EXPECT_THAT(listed, HasSubstr("模特生成"));
    // The first catalog request is the one start-up made by itself, and no page has given it a
    // locale.
    EXPECT_EQ(cloud.requests_to("GET", "/products/catalog").at(0).header("x-locale"), std::nullopt);

    auto [listed_status, entries] = serve.call("list_runtime_env_configs");
    EXPECT_EQ(listed_status, 200);
    // The whole body is compared, so a renamed, reordered or additional field fails here.
    EXPECT_EQ(entries,
              R"([{"scopeType":"global","scopeRef":"runtime_bundle","envKey":"RUNTIME_SETUP_SKIP_GUIDE","valueTemplate":"1","enabled":true,"updatedAt":7}])");

    // The second catalog holds a different product, so finding cloud.scene in the answer proves
    // that it came from this fetch and not from the start-up one.
    cloud.set_catalog(fx::catalog({fx::product("cloud.scene")}));
    auto [synced_status, synced] = serve.call("sync_products_from_cloud", R"({"payload":{"locale":" en "}})");
    EXPECT_EQ(synced_status, 200);
    EXPECT_THAT(synced, HasSubstr(R"("productType":"cloud.scene")"));
    EXPECT_EQ(cloud.requests_to("GET", "/products/catalog").back().header("x-locale"), "en");
    EXPECT_THAT(serve.call("list_products").second, HasSubstr("cloud.scene"));

    // From here on the catalog address answers 404. The command reports that as its own status
    // 400, with the cloud's status kept in the text.
    cloud.always("GET", "/products/catalog", testing::CloudAnswer::status_only(404));
    auto [failed_status, failure] = serve.call("sync_products_from_cloud", R"({"payload":{}})");
    EXPECT_EQ(failed_status, 400);
    EXPECT_THAT(failure, HasSubstr("failed to fetch cloud products catalog: HTTP status client error (404 Not Found)"));
    EXPECT_THAT(serve.call("list_products").second, HasSubstr("cloud.scene")) << "the previous catalog stays";
}

TEST(ProductCommands, ADamagedCatalogCacheDoesNotStopStartUp) {
    TempFolder folder;
    CloudDouble cloud;
    cloud.set_catalog(kCatalog);
    const fs::path local = folder / "appdata" / "com.quorvel.ai" / ".local";
    const fs::path cache = local / "data" / "cache" / "product-catalog.json";
    fs::create_directories(cache.parent_path());
    // The JSON stops inside the array, so it cannot be parsed. The temporary stream closes at the
    // end of the statement, which puts the text on disk before the process is launched.
    std::ofstream(cache) << R"({"products":[)";

    ServeProcess serve(folder, {{"CLOUD_API_BASE_URL", cloud.base_url()}});
    // An answer to an unrelated command shows that start-up got past the damaged file.
    EXPECT_EQ(serve.call("get_app_locale").first, 200);

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(cache.parent_path())) {
        // The end of the name is not known beforehand, so the file is found by its prefix. Exactly
        // one may exist.
        if (entry.path().filename().string().starts_with("product-catalog.json.damaged-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    // The damaged text must survive unchanged under its new name.
    EXPECT_EQ(platform::read_whole_file(aside[0]).value(), R"({"products":[)");
    std::string log = testing::ChildProcess::read(local / "data" / "logs" / "app.log");
    EXPECT_THAT(log, HasSubstr("] failed to parse catalog cache: "));
    EXPECT_THAT(log, HasSubstr("the cache file was set aside as " + aside[0].string()));

    // The start-up synchronisation writes a good cache in its place.
    for (int attempt = 0; attempt < 2400 && !fs::exists(cache); ++attempt) std::this_thread::sleep_for(50ms);
    auto rewritten = platform::read_whole_file(cache);
    ASSERT_TRUE(rewritten);
    EXPECT_THAT(*rewritten, HasSubstr("cloud.model_generate"));
    // Start-up fetches them once; the runtime's environment synchronisation
    // thread may have fetched them once more by now.
    EXPECT_GE(cloud.requests_to("GET", "/products/runtime-env-configs").size(), 1u);
    EXPECT_LE(cloud.requests_to("GET", "/products/runtime-env-configs").size(), 2u);
}

}  // namespace
}  // namespace vantro::api::products
