/*
 * Runs the catalog service against loopback servers and a temporary folder, and checks what it
 * returns, keeps in memory, writes to disk, logs and sends. The fixture turns a server's base URL
 * into a configuration whose data and runtime folders lie in that temporary folder. A test then
 * plants a cache file or a cloud answer, reads or synchronises, and compares the snapshot, the
 * file and the log. The service turns to the disk only until it has found a catalog, so the order
 * of planting, reading and synchronising decides what a test proves.
 */
#include "products/catalog_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "infra/json/record.h"
#include "platform/files.h"
#include "products/catalog_filter.h"
#include "products/catalog_fixtures.h"
#include "support/cloud_double.h"
#include "support/endless_server.h"
#include "support/log_capture.h"
#include "support/raw_http_server.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::products {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::LogCapture;
using testing::RawHttpServer;

// A cloud product, a local product with its package, and a product this
// client is too old for, with its package and points rule.
const std::string kCatalog = fx::catalog(
    {fx::product("cloud.a"),
     fx::product("local.b", {{"executionMode", "\"local\""}, {"productPackageRef", "\"pb@1\""}}),
     fx::product("cloud.new", {{"requiredMinVersion", "\"9.0\""}})},
    {fx::package("pb", "1", "local.b", {{"runtime", R"({"kind":"k","env":{"X":"${dataRoot}/x","Y":"y"}})"}}),
     fx::package("pn", "1", "cloud.new", {{"runtime", R"({"kind":"k","env":{"Z":"z"}})"}})},
    {{"pointsRules", R"([{"productType":"cloud.a","modelKey":"","pointsCost":4},)"
                     R"({"productType":"cloud.new","modelKey":"","pointsCost":9}])"}});

// Shares no product type with kCatalog, so the types alone tell which of the two a service holds.
// The failure tests plant it as the previous catalog that must survive.
const std::string kOtherCatalog = fx::catalog({fx::product("cloud.other")});

class CatalogServiceTest : public ::testing::Test {
protected:
    // The two roots are different folders, so a test can tell whether a template was filled from
    // ${dataRoot} or from ${runtimeRoot}.
    infra::config::AppConfig config_for(const std::string& base_url) const {
        auto config = infra::config::AppConfig::defaults();
        config.cloud_api_base_url = base_url;
        config.runtime.data_root = (folder_ / "data").string();
        config.runtime.runtime_root = (folder_ / "runtime").string();
        return config;
    }

    // Short pauses between attempts; limits far above what a loopback answer needs.
    static CatalogServiceOptions quick() {
        CatalogServiceOptions options;
        options.client.connect_timeout = 5s;
        options.client.timeout = 10s;
        options.retry_pause_step = 10ms;
        return options;
    }

    // Passes no start-up warning callback; a test that looks at those warnings calls create
    // itself.
    ProductCatalogService service_for(const std::string& base_url, CatalogServiceOptions options = quick()) const {
        return ProductCatalogService::create(config_for(base_url), {}, options);
    }

    // Has to match the place the service derives from data_root. The helpers below start from this
    // path, so a change of the cache's place is followed here once.
    fs::path cache_file() const { return folder_ / "data" / "cache" / "product-catalog.json"; }

    // Binary mode keeps the bytes as given, which matters for the damaged files that are compared
    // afterwards. The unnamed stream closes at the end of its statement, so the text is on disk
    // before a service reads it, and an older cache file is overwritten.
    void write_cache(const std::string& text) const {
        fs::create_directories(cache_file().parent_path());
        std::ofstream(cache_file(), std::ios::binary) << text;
    }

    std::string read_cache() const { return platform::read_whole_file(cache_file()).value(); }

    // Without the early return directory_iterator would throw when the cache folder has not been
    // made yet.
    std::vector<fs::path> set_aside_files() const {
        std::vector<fs::path> found;
        if (!fs::exists(cache_file().parent_path())) return found;
        for (const auto& entry : fs::directory_iterator(cache_file().parent_path())) {
            if (entry.path().filename().string().starts_with("product-catalog.json.damaged-")) found.push_back(entry.path());
        }
        return found;
    }

    // Keeps the order and any duplicates of the catalog, so comparing the result checks these too.
    static std::vector<std::string> types(const ProductCatalogSnapshot& catalog) {
        std::vector<std::string> out;
        for (const auto& product : catalog.products) out.push_back(product.product_type);
        return out;
    }

    testing::TempFolder folder_;
};

TEST_F(CatalogServiceTest, FetchesTheCatalogAndKeepsItInMemoryAndOnDisk) {
    CloudDouble cloud;
    cloud.set_catalog(kCatalog);
    // Two slashes at the end of the base URL: the request target below has a single one before
    // products, so the service has to drop both.
    auto service = service_for(cloud.base_url() + "//");

    auto synced = service.sync_catalog_from_cloud(std::nullopt);
    ASSERT_TRUE(synced) << synced.message();
    // Three products are sent and two are left: cloud.new asks for 9.0 while this client reports
    // 1.0.0. Its package and its points rule go with it, which leaves one of two in each of those
    // lists.
    EXPECT_EQ(types(**synced), (std::vector<std::string>{"cloud.a", "local.b"}));
    ASSERT_EQ((*synced)->product_packages.size(), 1u);
    EXPECT_EQ((*synced)->points_rules.size(), 1u);

    auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/products/catalog?clientVersion=1.0.0");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("x-locale"), std::nullopt);
    EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);

    // The file holds the filtered catalog in the writer's own form, not the text the cloud sent.
    EXPECT_EQ(read_cache(), (*synced)->to_json());
    // Neither side is dereferenced, so this compares the handles and not just the contents: the
    // catalog returned is the one kept in memory.
    EXPECT_EQ(service.catalog_snapshot(), *synced);
    // The mask drops the bits beyond read, write and execute. What is left must be 0644: the owner
    // may write, others may only read.
    EXPECT_EQ(fs::status(cache_file()).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_file().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside the cache";

    // A copy of the service shares the caches.
    ProductCatalogService copy = service;
    cloud.set_catalog(kOtherCatalog);
    ASSERT_TRUE(copy.sync_catalog_from_cloud(std::nullopt));
    EXPECT_EQ(types(*service.catalog_snapshot()), (std::vector<std::string>{"cloud.other"}));
}

TEST_F(CatalogServiceTest, SendsTheTrimmedLocaleOnlyWhenThereIsOne) {
    CloudDouble cloud;
    auto service = service_for(cloud.base_url());
    struct Case {
        std::optional<std::string> locale;
        std::optional<std::string> header;
    };
    // The third locale ends in U+3000, the ideographic space, so trimming has to know Unicode
    // white space and not only the ASCII kind. A locale that is empty after trimming counts as
    // none, and no empty header is sent.
    const Case cases[] = {{std::nullopt, std::nullopt}, {"", std::nullopt}, {"  \u3000", std::nullopt},
                          {" en ", "en"}, {"zh-CN", "zh-CN"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(service.sync_catalog_from_cloud(c.locale));
        EXPECT_EQ(cloud.requests().back().header("x-locale"), c.header) << c.locale.value_or("(none)");
    }

    LogCapture log;
    // This line break lies inside the text, so trimming does not remove it, and a header value
    // cannot hold it. The request already fails while it is built. The five requests counted below
    // are those of the five cases above.
    auto refused = service.sync_catalog_from_cloud("en\nX-Injected: 1");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.message(), StartsWith("failed to fetch cloud products catalog: builder error for url ("));
    EXPECT_EQ(cloud.requests().size(), 5u) << "nothing is sent, and the failure is not retried";
    EXPECT_EQ(log.lines_with("cloud products catalog fetch failed (attempt 1/3)").size(), 1u);
}

TEST_F(CatalogServiceTest, RetriesPassingFaultsWithGrowingPauses) {
    const std::string good = RawHttpServer::answer("HTTP/1.1 200 OK", kCatalog);
    // The two empty answers give the client nothing to read, which it reports as an error sending
    // the request; the third connection gets the catalog.
    RawHttpServer cloud({"", "", good});
    // The step is raised from the 10 ms of quick() so that the growth can be measured. Equal
    // pauses of 500 ms would add up to 1000 ms and miss the lower bound of 1500 ms below. There is
    // no upper bound, since a busy machine may take longer.
    auto service = service_for(cloud.origin() + "/api", CatalogServiceOptions{quick().client, 500ms});

    LogCapture log;
    auto started = std::chrono::steady_clock::now();
    auto synced = service.sync_catalog_from_cloud(std::nullopt);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(synced) << synced.message();
    EXPECT_EQ(cloud.connections(), 3);
    EXPECT_GE(elapsed, 1500ms) << "pauses of 500 ms and 1000 ms";
    EXPECT_EQ(types(*service.catalog_snapshot()), (std::vector<std::string>{"cloud.a", "local.b"}));
    const std::string url = cloud.origin() + "/api/products/catalog?clientVersion=1.0.0";
    auto warnings = log.lines_with("cloud products catalog fetch failed");
    // Three attempts but two warnings: the attempt that succeeds logs none.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_THAT(warnings[0], HasSubstr("[quorvel_ai_lib::products][WARN] cloud products catalog fetch failed (attempt 1/3): "
                                       "failed to fetch cloud products catalog: error sending request for url (" + url + ")"));
    EXPECT_THAT(warnings[1], HasSubstr("(attempt 2/3)"));
}

TEST_F(CatalogServiceTest, ATimeOutIsRetriedAndThenReported) {
    CloudDouble cloud;
    cloud.always("GET", "/products/catalog", CloudAnswer::slow(2s, CloudAnswer::json(kCatalog)));
    write_cache(kOtherCatalog);
    auto options = quick();
    // The answer comes after 2 s, so a limit of 300 ms runs out first on each of the three
    // attempts.
    options.client.timeout = 300ms;
    auto service = service_for(cloud.base_url(), options);

    LogCapture log;
    auto synced = service.sync_catalog_from_cloud(std::nullopt);
    ASSERT_FALSE(synced);
    // A time-out is worded like any other failure to send, and the caller gets only the message of
    // the failed fetch; the count of attempts appears in the log alone.
    EXPECT_EQ(synced.message(), "failed to fetch cloud products catalog: error sending request for url (" +
                                    cloud.base_url() + "/products/catalog?clientVersion=1.0.0)");
    EXPECT_EQ(cloud.requests().size(), 3u);
    EXPECT_EQ(log.lines_with("(attempt 3/3)").size(), 1u);
    EXPECT_EQ(types(*service.catalog_snapshot()), (std::vector<std::string>{"cloud.other"}));
    EXPECT_EQ(read_cache(), kOtherCatalog) << "the cache file is not touched";
}

// In these cases the cloud did answer, and an answer counts as final even when it is a 503 or a
// body that breaks off. That is the difference from the two tests above, where no answer came in
// time and another attempt followed. One warning is logged, and neither memory nor the cache file
// changes.
TEST_F(CatalogServiceTest, BadAnswersKeepThePreviousCatalog) {
    struct Case {
        const char* what;
        CloudAnswer answer;
        std::string message;
    };
    CloudAnswer html = CloudAnswer::json("<html><body>maintenance</body></html>");
    html.content_type = "text/html";
    // Sent as it is: the double would compress a JSON body first.
    CloudAnswer fifty_megabytes = CloudAnswer::json(std::string(50 * 1024 * 1024, ' '));
    // These 52,428,800 spaces would be a syntax error if they reached the parser. The message
    // expected below is a body error instead, so the answer has to be refused while its body is
    // being read.
    fifty_megabytes.content_type = "application/octet-stream";
    // The messages are compared as beginnings, because what follows can hold a URL with the
    // server's port. Where a position is given in full it can be counted: {"products":[]} is 15
    // characters long, and the missing field is noticed at the closing brace, column 15.
    const Case cases[] = {
        {"service unavailable", CloudAnswer::status_only(503),
         "failed to fetch cloud products catalog: HTTP status server error (503 Service Unavailable) for url ("},
        {"not found", CloudAnswer::status_only(404),
         "failed to fetch cloud products catalog: HTTP status client error (404 Not Found) for url ("},
        {"html page", html, "failed to parse cloud products catalog: syntax error"},
        {"invalid json", CloudAnswer::json("{\"products\":[],"), "failed to parse cloud products catalog: syntax error"},
        {"missing packages", CloudAnswer::json(R"({"products":[]})"),
         "failed to parse cloud products catalog: missing field `productPackages` at line 1 column 15"},
        {"one bad product", CloudAnswer::json(fx::catalog({fx::product("a"), fx::product("b", {{"form", "null"}})})),
         "failed to parse cloud products catalog: invalid type: null, expected struct TaskFormSchema at line 1 column "},
        {"body cut off", CloudAnswer::cut_off(kCatalog, 40),
         "failed to parse cloud products catalog: request or response body error for url ("},
        {"fifty megabytes", fifty_megabytes, "failed to parse cloud products catalog: request or response body error for url ("},
    };
    CloudDouble cloud;
    write_cache(kOtherCatalog);
    auto service = service_for(cloud.base_url());
    for (const auto& c : cases) {
        cloud.queue("GET", "/products/catalog", {c.answer});
        // The double counts requests over all cases, so each case measures from its own starting
        // point.
        const auto before = cloud.requests().size();
        LogCapture log;
        auto synced = service.sync_catalog_from_cloud(std::nullopt);
        ASSERT_FALSE(synced) << c.what;
        EXPECT_THAT(synced.message(), StartsWith(c.message)) << c.what;
        EXPECT_EQ(cloud.requests().size(), before + 1) << c.what << ": not retried";
        EXPECT_EQ(log.lines_with("(attempt 1/3)").size(), 1u) << c.what;
        EXPECT_EQ(types(*service.catalog_snapshot()), (std::vector<std::string>{"cloud.other"})) << c.what;
        EXPECT_EQ(read_cache(), kOtherCatalog) << c.what;
    }

    // An empty catalog is a catalog: it replaces the previous one.
    cloud.set_catalog(std::string(CloudDouble::kEmptyCatalog));
    ASSERT_TRUE(service.sync_catalog_from_cloud(std::nullopt));
    EXPECT_TRUE(service.catalog_snapshot()->products.empty());
    // The file is what the writer makes of a default snapshot, with the optional lists written
    // out, so it need not equal the text that was sent.
    EXPECT_EQ(read_cache(), ProductCatalogSnapshot{}.to_json());
}

TEST_F(CatalogServiceTest, StartsFromTheCacheFileFilteredForThisClient) {
    // The planted file still holds all three products, so the filter has to run on reading the
    // cache as well as on fetching.
    write_cache(kCatalog);
    // The address only fills the configuration. This test never synchronises, so whatever it finds
    // comes from the cache file.
    auto service = service_for("http://127.0.0.1:9/api");
    auto catalog = service.catalog_snapshot();
    EXPECT_EQ(types(*catalog), (std::vector<std::string>{"cloud.a", "local.b"}));
    EXPECT_EQ(service.find_product("cloud.new"), std::nullopt) << "cached, but too new for this client";
    EXPECT_EQ(service.find_product_package("pn@1"), std::nullopt);
    EXPECT_TRUE(service.find_product("cloud.a"));
}

TEST_F(CatalogServiceTest, LooksTheDiskUpAgainUntilACatalogIsFound) {
    auto service = service_for("http://127.0.0.1:9/api");
    // Having no cache file is no error: the service hands out an empty catalog. It must not keep
    // that as its answer, or the file written further down would go unnoticed.
    EXPECT_EQ(*service.catalog_snapshot(), ProductCatalogSnapshot{});
    EXPECT_EQ(service.find_product("cloud.a"), std::nullopt);
    EXPECT_FALSE(fs::exists(cache_file())) << "the empty catalog is not stored";

    // Makes a folder at the very path of the cache file. It is neither read nor set aside as
    // damaged, which the check after the next one confirms.
    fs::create_directories(cache_file());
    EXPECT_EQ(*service.catalog_snapshot(), ProductCatalogSnapshot{}) << "a folder is no cache file";
    EXPECT_TRUE(fs::is_directory(cache_file()));
    fs::remove(cache_file());

    // Another run writes the cache; the next read picks it up and keeps it.
    write_cache(kCatalog);
    EXPECT_TRUE(service.find_product("cloud.a"));
    // With the file gone, the second lookup can only be answered from memory, so the first one
    // must have kept what it read.
    fs::remove(cache_file());
    EXPECT_TRUE(service.find_product("cloud.a"));
}

// A cache file that cannot be used is renamed, not deleted, and its content stays byte for byte.
// The reason goes both to the start-up callback and to the log, once each. The service itself
// still starts, with an empty catalog, and a later synchronisation fills the freed place.
TEST_F(CatalogServiceTest, SetsADamagedCacheFileAsideAndStartsEmpty) {
    struct Case {
        const char* what;
        std::string content;
        std::string reason;
    };
    // The cases fail at different steps. The byte FF cannot occur in UTF-8, so that file is
    // refused as unreadable text before any parsing; the other three reach the parser. {} is 2
    // characters long, hence column 2 for its missing field.
    const Case cases[] = {
        {"empty object", "{}", "failed to parse catalog cache: missing field `products` at line 1 column 2"},
        {"cut short", kCatalog.substr(0, kCatalog.size() / 2), "failed to parse catalog cache: syntax error"},
        {"not utf-8", "{\"products\":[\"\xFF\"]}",
         "failed to read catalog cache: stream did not contain valid UTF-8"},
        {"empty file", "", "failed to parse catalog cache: "},
    };
    CloudDouble cloud;
    cloud.set_catalog(kCatalog);
    for (const auto& c : cases) {
        // The cases share one folder, so an earlier case's file has to go first, or the count of
        // one below would fail from the second case on.
        for (const auto& aside : set_aside_files()) fs::remove(aside);
        write_cache(c.content);
        std::vector<std::string> startup_warnings;
        LogCapture log;
        // The damage is reported during create, so the log capture has to be in place before this
        // call. The test reads both reports without having asked for a catalog.
        auto service = ProductCatalogService::create(
            config_for(cloud.base_url()), [&](const std::string& warning) { startup_warnings.push_back(warning); },
            quick());

        ASSERT_EQ(startup_warnings.size(), 1u) << c.what;
        EXPECT_THAT(startup_warnings[0], StartsWith(c.reason)) << c.what;
        EXPECT_THAT(startup_warnings[0], HasSubstr("set aside as ")) << c.what;
        EXPECT_EQ(log.lines_with("set aside as").size(), 1u) << c.what;
        auto aside = set_aside_files();
        ASSERT_EQ(aside.size(), 1u) << c.what;
        EXPECT_EQ(platform::read_whole_file(aside[0]).value(), c.content) << c.what;
        EXPECT_FALSE(fs::exists(cache_file())) << c.what;
        EXPECT_EQ(*service.catalog_snapshot(), ProductCatalogSnapshot{}) << c.what;

        ASSERT_TRUE(service.sync_catalog_from_cloud(std::nullopt)) << c.what;
        EXPECT_TRUE(parse_catalog(read_cache())) << c.what << ": the next synchronisation writes a good file";
    }
}

TEST_F(CatalogServiceTest, LooksUpProductsAndPackagesByExactText) {
    CloudDouble cloud;
    cloud.set_catalog(fx::catalog(
        {fx::product("cloud.product_detail_image", {{"name", "\"first\""}}),
         fx::product("cloud.product_detail_image", {{"name", "\"second\""}}), fx::product("local.portrait")},
        {fx::package("portrait", "1.0", "local.portrait"), fx::package("portrait", "2.1.0", "local.portrait"),
         fx::package("portrait", "2.1.0", "local.portrait", {{"preparation", R"({"strategy":"dup","allowBackgroundDownload":true})"}}),
         fx::package("a@b", "c", "local.portrait"), fx::package("a", "b@c", "local.portrait")}));
    auto service = service_for(cloud.base_url());
    ASSERT_TRUE(service.sync_catalog_from_cloud(std::nullopt));

    // The first of two equal entries is found. Case and surrounding spaces count, so nothing is
    // trimmed or folded on lookup.
    EXPECT_EQ(service.find_product("cloud.product_detail_image")->name, "first");
    EXPECT_EQ(service.find_product("Cloud.product_detail_image"), std::nullopt);
    EXPECT_EQ(service.find_product(" cloud.product_detail_image"), std::nullopt);
    EXPECT_EQ(service.find_product_package("portrait@2.1.0")->preparation.strategy, "on_demand");
    EXPECT_EQ(service.find_product_package("portrait@1.0")->version, "1.0");
    // Both a@b with c and a with b@c read as a@b@c; the package listed first is the one returned,
    // so its id is a@b.
    EXPECT_EQ(service.find_product_package("a@b@c")->id, "a@b");
    // An id alone is no reference, and neither is an id with an empty version: the whole text
    // id@version has to match.
    for (const char* missing : {"portrait", "Portrait@2.1.0", " portrait@2.1.0", "portrait@"}) {
        EXPECT_EQ(service.find_product_package(missing), std::nullopt) << missing;
    }
}

TEST_F(CatalogServiceTest, LeavesOutPackagesWhosePathsWouldLeaveTheirFolders) {
    CloudDouble cloud;
    // The first package climbs out of its folder through sourceEntry, the second through a custom
    // node whose id is the parent folder itself. Only the offending packages are dropped; the rest
    // of the catalog is taken.
    cloud.set_catalog(fx::catalog(
        {fx::product("local.a", {{"productPackageRef", "\"evil@1\""}}), fx::product("local.b")},
        {fx::package("evil", "1", "local.a",
                     {{"workflow", R"({"id":"wf","sourceEntry":"../../../home/user/.bashrc.d","sources":[]})"}}),
         fx::package("node", "1", "local.b",
                     {{"dependencies", R"({"models":[],"customNodes":[{"id":"..","sources":[]}],"pythonPackages":[]})"}}),
         fx::package("good", "1", "local.b")}));
    auto service = service_for(cloud.base_url());
    LogCapture log;
    ASSERT_TRUE(service.sync_catalog_from_cloud(std::nullopt));

    EXPECT_TRUE(service.find_product("local.a")) << "the product stays; only its package goes";
    EXPECT_EQ(service.find_product_package("evil@1"), std::nullopt);
    EXPECT_EQ(service.find_product_package("node@1"), std::nullopt);
    EXPECT_TRUE(service.find_product_package("good@1"));
    // The dropped package must not reach the disk either, or a later start would read it back from
    // the cache.
    EXPECT_EQ(read_cache().find("bashrc"), std::string::npos);
    auto dropped = log.lines_with("dropping product package");
    ASSERT_EQ(dropped.size(), 2u);
    // The log follows the order of the packages, so evil comes before node.
    EXPECT_THAT(dropped[0], HasSubstr("dropping product package evil@1: workflow wf: path "
                                      "`../../../home/user/.bashrc.d` leaves its base folder"));
}

TEST_F(CatalogServiceTest, ACacheThatCannotBeWrittenDoesNotFailTheSynchronisation) {
    CloudDouble cloud;
    cloud.set_catalog(kCatalog);
    auto config = config_for(cloud.base_url());
    // A plain file stands where the data folder should be, so no cache folder can be created below
    // it.
    std::ofstream(folder_ / "plain-file") << "x";
    config.runtime.data_root = (folder_ / "plain-file").string();
    auto service = ProductCatalogService::create(config, {}, quick());

    LogCapture log;
    auto synced = service.sync_catalog_from_cloud(std::nullopt);
    ASSERT_TRUE(synced) << synced.message();
    // The catalog is in use from memory although it could not be stored; the failed write is only
    // a warning.
    EXPECT_TRUE(service.find_product("cloud.a"));
    auto warnings = log.lines_with("failed to persist catalog cache: failed to create catalog cache dir: ");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(CatalogServiceTest, EstimatesAndOverridesComeFromTheFilteredCatalog) {
    write_cache(kCatalog);
    auto service = service_for("http://127.0.0.1:9/api");
    // The rule for cloud.a costs 4 points. The rule of 9 points for cloud.new was filtered out
    // with its product, so its estimate falls to 0.
    EXPECT_EQ(service.estimate_points_cost("cloud.a", "", infra::json::JsonValue::object()), 4);
    EXPECT_EQ(service.estimate_points_cost("cloud.new", "", infra::json::JsonValue::object()), 0);

    auto config = config_for("http://127.0.0.1:9/api");
    auto variables = service.package_runtime_env_overrides(config.runtime);
    EXPECT_EQ(variables, (EnvMap{{"X", (folder_ / "data").string() + "/x"}, {"Y", "y"}}))
        << "the package of a product too new for this client gives nothing";
}

// The products are listed as local.a, local.b but their packages the other way round. Going by
// packages, p1 sets X and A and p2 then overwrites X; going by products, X would end as first. The
// merge works per variable, so A from the earlier package stays.
TEST_F(CatalogServiceTest, LaterPackagesWinForTheSameVariable) {
    CloudDouble cloud;
    cloud.set_catalog(fx::catalog(
        {fx::product("local.a"), fx::product("local.b")},
        {fx::package("p1", "1", "local.b", {{"runtime", R"({"kind":"k","env":{"X":"first","A":"a"}})"}}),
         fx::package("p2", "1", "local.a", {{"runtime", R"({"kind":"k","env":{"X":"${runtimeRoot}/second"}})"}})}));
    auto service = service_for(cloud.base_url());
    ASSERT_TRUE(service.sync_catalog_from_cloud(std::nullopt));
    auto config = config_for(cloud.base_url());
    EXPECT_EQ(service.package_runtime_env_overrides(config.runtime),
              (EnvMap{{"A", "a"}, {"X", (folder_ / "runtime").string() + "/second"}}));
}

TEST_F(CatalogServiceTest, KeepsTheRuntimeSettingsOfTheLastGoodFetch) {
    CloudDouble cloud;
    // The first template has spaces around it and a placeholder inside; the second entry is
    // complete but disabled.
    const std::string entries =
        R"([{"scopeType":"global","scopeRef":"runtime_bundle","envKey":"RUNTIME_BUNDLE_DOWNLOAD_URL",)"
        R"("valueTemplate":" ${dataRoot}/bundle.7z ","enabled":true,"updatedAt":1},)"
        R"({"scopeType":"global","scopeRef":"runtime_bundle","envKey":"RUNTIME_SETUP_SKIP_GUIDE",)"
        R"("valueTemplate":"yes","enabled":false,"updatedAt":2}])";
    cloud.set_runtime_env_configs(entries);
    auto service = service_for(cloud.base_url() + "/");
    auto config = config_for(cloud.base_url());

    // Before the first successful fetch there are no settings, and the questions built on them
    // answer with nothing and false instead of failing.
    EXPECT_TRUE(service.runtime_env_configs().empty());
    EXPECT_EQ(service.runtime_bundle_download_url(config.runtime), std::nullopt);
    EXPECT_FALSE(service.runtime_setup_skip_guide());

    auto fetched = service.fetch_runtime_env_configs();
    ASSERT_TRUE(fetched) << fetched.message();
    ASSERT_EQ(fetched->size(), 2u);
    EXPECT_EQ(service.runtime_env_configs(), *fetched);
    // The entries are kept as sent, spaces and placeholder included. Trimming and filling in
    // happen only when a setting is asked for, as the next line shows.
    EXPECT_EQ(infra::json::write_text(service.runtime_env_configs()), entries);
    EXPECT_EQ(service.runtime_bundle_download_url(config.runtime), (folder_ / "data").string() + "/bundle.7z");
    EXPECT_FALSE(service.runtime_setup_skip_guide()) << "a disabled entry never takes effect";
    auto request = cloud.requests_to("GET", "/products/runtime-env-configs").at(0);
    EXPECT_EQ(request.target, "/api/products/runtime-env-configs");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);

    struct Case {
        CloudAnswer answer;
        std::string message;
    };
    const Case cases[] = {
        {CloudAnswer::status_only(500), "failed to fetch runtime env configs: HTTP status server error (500 Internal Server Error)"},
        {CloudAnswer::json(R"({"items":[]})"), "failed to parse runtime env configs: invalid type: map, expected a sequence"},
        {CloudAnswer::json(R"([{"scopeType":"g","scopeRef":"r","envKey":"K","valueTemplate":"v","enabled":true}])"),
         "failed to parse runtime env configs: missing field `updatedAt`"},
    };
    for (const auto& c : cases) {
        cloud.queue("GET", "/products/runtime-env-configs", {c.answer});
        auto failed = service.fetch_runtime_env_configs();
        ASSERT_FALSE(failed) << c.message;
        EXPECT_THAT(failed.message(), StartsWith(c.message));
        // A failed fetch leaves the earlier settings in force; they are not cleared.
        EXPECT_EQ(service.runtime_env_configs(), *fetched) << c.message;
    }
    EXPECT_EQ(cloud.requests_to("GET", "/products/runtime-env-configs").size(), 4u) << "one attempt each";

    // Even a connection without an answer, which the catalog fetch tries again, gets a single
    // attempt here.
    RawHttpServer hangs_up({""});
    auto unreachable = service_for(hangs_up.origin() + "/api").fetch_runtime_env_configs();
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.message(), "failed to fetch runtime env configs: error sending request for url (" +
                                         hangs_up.origin() + "/api/products/runtime-env-configs)");
    EXPECT_EQ(hangs_up.connections(), 1);
}

TEST_F(CatalogServiceTest, TheBackgroundSynchronisationLogsItsFailure) {
    CloudDouble cloud;
    cloud.always("GET", "/products/catalog", CloudAnswer::status_only(502));
    write_cache(kOtherCatalog);
    auto service = service_for(cloud.base_url());
    LogCapture log;
    // Runs on the calling thread, so the log can be read as soon as it returns. The failure comes
    // back only through the log.
    run_background_catalog_sync(service);
    auto lines = log.lines_with("background catalog sync failed: failed to fetch cloud products catalog: "
                                "HTTP status server error (502 Bad Gateway)");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(types(*service.catalog_snapshot()), (std::vector<std::string>{"cloud.other"}));

    // Takes back the standing 502 answer, so that the catalog set next is served.
    cloud.always("GET", "/products/catalog", std::nullopt);
    cloud.set_catalog(kCatalog);
    platform::OwnedThreads threads;
    ASSERT_TRUE(spawn_background_catalog_sync(service, threads));
    // Memory and file are compared because either alone could be seen halfway through a
    // synchronisation. The planted kOtherCatalog cannot satisfy this early: it lacks lists such as
    // categories, which to_json writes even when empty.
    auto written = [&] { return fs::exists(cache_file()) && read_cache() == service.catalog_snapshot()->to_json(); };
    // Waits at most 12000 times 10 ms, two minutes, and leaves as soon as the file is written.
    for (int waited = 0; waited < 12000 && !written(); ++waited) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(service.find_product("cloud.a"));
    EXPECT_TRUE(written());
}

// The start-up synchronisation runs on a thread the application waits for at
// exit: a stop ends it in the request the cloud never answers or in the pause
// before the next attempt, and no further attempt follows.
TEST_F(CatalogServiceTest, AStopEndsTheSynchronisationWithoutAnotherAttempt) {
    testing::EndlessServer silent_cloud;
    silent_cloud.silent("/api/products/catalog");
    RawHttpServer hangs_up({""});
    auto long_pauses = quick();
    // Ten minutes is far beyond the 60 s allowed below, so this case passes only if the stop cuts
    // the pause short.
    long_pauses.retry_pause_step = 10min;
    struct Case {
        std::string what;
        ProductCatalogService service;
        std::function<bool()> first_request_arrived;
        std::function<int()> requests;
    };
    const Case cases[] = {
        {"stopped mid-request", service_for(silent_cloud.origin() + "/api"),
         [&] { return silent_cloud.wait_for_requests("/api/products/catalog", 1); },
         [&] { return silent_cloud.requests_to("/api/products/catalog"); }},
        {"stopped in the pause", service_for(hangs_up.origin() + "/api", long_pauses),
         [&] { return testing::wait_until([&] { return hangs_up.connections() == 1; }, 60s); },
         [&] { return hangs_up.connections(); }},
    };
    for (const auto& c : cases) {
        std::stop_source stop;
        // The future of std::async waits for its thread when destroyed, so a synchronisation that
        // ignored the stop would hold the test here even after a failed check.
        auto synced = std::async(std::launch::async,
                                 [&] { return c.service.sync_catalog_from_cloud(std::nullopt, stop.get_token()); });
        // The stop must come after the first request has arrived; an earlier one could end the
        // synchronisation with no request at all.
        ASSERT_TRUE(c.first_request_arrived()) << c.what;
        stop.request_stop();
        ASSERT_EQ(synced.wait_for(60s), std::future_status::ready) << c.what;
        auto outcome = synced.get();
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_THAT(outcome.message(), StartsWith("failed to fetch cloud products catalog: ")) << c.what;
        // For the silent server the wait alone proves little: three time-outs of 10 s would also
        // end within 60 s. The count of one request shows that the stop ended it.
        EXPECT_EQ(c.requests(), 1) << c.what;
    }
}

}  // namespace
}  // namespace vantro::products
