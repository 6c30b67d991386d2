// The catalog at start-up and in use, beside a plain parse of the same cache
// file: loading a cache of 2,000 products, one product look-up, one points
// estimate. Each benchmark times the plain parse in the same run and reports
// it (parse_us) with the ratio of the two (ratio = catalog / parse).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_failure.h"
#include "infra/config/app_config.h"
#include "platform/staged_file.h"
#include "products/catalog_service.h"
#include "support/file_contents.h"

namespace catalog_bench {

namespace fs = std::filesystem;
using vantro::products::ProductCatalogService;
using Clock = std::chrono::steady_clock;
using vantro::bench::fail;

// Ids run from 0 to 1999. The look-up and the estimate below name cloud.product_1999 literally, so
// lowering this count removes the product they ask for.
constexpr int kProducts = 2000;

// The index picks the variant: of the fields 0 to 3 a product gets, 0 and 3 are selects, 1 and 2
// are texts, and 0 and 2 are required. Text fields carry the option lists too, which gives all
// forms the same bulk.
nlohmann::json form_field(int index) {
    nlohmann::json options = nlohmann::json::array();
    for (int option = 0; option < 4; ++option) {
        options.push_back({{"label", "选项 " + std::to_string(option)}, {"value", "value_" + std::to_string(option)}});
    }
    return {{"key", "field_" + std::to_string(index)},
            {"label", "字段 " + std::to_string(index)},
            {"type", index % 3 == 0 ? "select" : "text"},
            {"required", index % 2 == 0},
            {"default", "value_0"},
            {"placeholder", "请输入内容"},
            {"options", options},
            {"maxFileSize", 10485760},
            {"optionsByModel", {{"model_a", {"value_1", "value_2"}}, {"model_b", {"value_3"}}}}};
}

// About 5 MiB: 2,000 products with four-field forms, a package for every
// tenth product and a points rule with factors for every product.
std::string generated_catalog() {
    nlohmann::json products = nlohmann::json::array();
    nlohmann::json packages = nlohmann::json::array();
    nlohmann::json rules = nlohmann::json::array();
    for (int index = 0; index < kProducts; ++index) {
        // This string ties a product to its points rule and, where it has one, its package; the
        // three entries must carry the same type.
        const std::string type = "cloud.product_" + std::to_string(index);
        nlohmann::json fields = nlohmann::json::array();
        for (int field = 0; field < 4; ++field) fields.push_back(form_field(field));
        nlohmann::json product = {{"productType", type},
                                  {"version", "1.0." + std::to_string(index)},
                                  {"name", "商品套图 " + std::to_string(index)},
                                  {"cardImagePath", "https://cdn.example/cards/" + std::to_string(index) + ".png"},
                                  {"productCategory", "主图"},
                                  {"productCategoryId", "cat-" + std::to_string(index % 12)},
                                  {"productDomain", "ecommerce"},
                                  {"description", "为商品生成主图与详情图的示例产品，编号 " + std::to_string(index)},
                                  {"executionMode", index % 10 == 0 ? "local" : "cloud"},
                                  {"form", {{"fields", fields}}},
                                  {"outputPolicy", {{"enabled", true}, {"fileNameTemplate", "{baseName}_hd"}}},
                                  {"sortOrder", index}};
        if (index % 10 == 0) {
            product["productPackageRef"] = "pkg-" + std::to_string(index) + "@1.0.0";
            packages.push_back(
                {{"id", "pkg-" + std::to_string(index)},
                 {"version", "1.0.0"},
                 {"productType", type},
                 {"runtime", {{"kind", "comfyui"}, {"env", {{"HF_HOME", "${dataRoot}/hf"}}}}},
                 {"dependencies",
                  {{"models", {{{"id", "sd"}, {"path", "checkpoints/sd.safetensors"},
                                {"sources", {{{"type", "direct"}, {"value", "https://models.example/sd"}}}}}}},
                   {"customNodes", nlohmann::json::array()},
                   {"pythonPackages", nlohmann::json::array()}}},
                 {"workflow", {{"id", "wf"}, {"sourceEntry", "pkg-" + std::to_string(index)}, {"sources", nlohmann::json::array()}}},
                 {"preparation", {{"strategy", "on_demand"}, {"allowBackgroundDownload", false}}}});
        }
        products.push_back(std::move(product));
        // The base cost runs from 10 to 16. On top come a factor looked up by the value of size,
        // given once as a number and once as a string, and a factor that is the value of count
        // itself. Product 1999 has a base of 14, since 1999 % 7 is 4.
        rules.push_back({{"productType", type},
                         {"modelKey", ""},
                         {"pointsCost", 10 + index % 7},
                         {"pointsCostParams", {{"size", {{"large", 2}, {"small", "0.5"}}},
                                               {"count", {{"__multiplyByIntegerValue", true}}}}}});
    }
    nlohmann::json refs = nlohmann::json::array();
    nlohmann::json categories = nlohmann::json::array();
    // Twelve again, as in the productCategoryId of the products (index % 12): with fewer entries
    // here some products would point at a category id that is not in the list.
    for (int category = 0; category < 12; ++category) {
        refs.push_back({{"id", "cat-" + std::to_string(category)}, {"name", "分类 " + std::to_string(category)}});
        categories.push_back("分类 " + std::to_string(category));
    }
    return nlohmann::json{{"products", products},
                          {"productPackages", packages},
                          {"categories", categories},
                          {"productCategoryRefs", refs},
                          {"pointsRules", rules}}
        .dump();
}

// One folder with the cache file, made once per run.
struct CacheFixture {
    CacheFixture() {
        // mkdtemp overwrites the six X in place with a unique suffix, so the pattern has to be a
        // writable string and holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "vantro-bench-XXXXXX").string();
        // Nothing exists on disk yet if this fails, so the plain fail is enough here; the later
        // steps go through cleaned_up_fail.
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make the benchmark folder");
        folder = pattern;
        config = vantro::infra::config::AppConfig::defaults();
        // A loopback address, so a request sent to it would not leave this machine.
        config.cloud_api_base_url = "http://127.0.0.1:9/api";
        config.runtime.data_root = (folder / "data").string();
        // The path has to be the one the service derives from data_root, because the benchmarks
        // hand it the config and not this path. The product count checked in CatalogProductLookUp
        // shows whether the two agree.
        cache = folder / "data" / "cache" / "product-catalog.json";
        fs::create_directories(cache.parent_path());
        // Written the way the service writes it, so the load reads its own form.
        auto parsed = vantro::products::parse_catalog(generated_catalog());
        if (!parsed) cleaned_up_fail("the generated catalog does not parse: " + parsed.message());
        if (!vantro::platform::write_file_replacing(cache, parsed->to_json()))
            cleaned_up_fail("cannot write the cache file");
        // Taken after the write, so cache_MiB reports the service's own form of the catalog and
        // not the length of the generated text.
        bytes = fs::file_size(cache);
    }
    ~CacheFixture() { remove_folder(); }

    void remove_folder() const {
        // With an error_code, remove_all reports a file system error instead of throwing it, which
        // matters because the destructor calls this.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A constructor that throws runs no destructor of its own object.
    [[noreturn]] void cleaned_up_fail(const std::string& why) const {
        remove_folder();
        fail(why);
    }

    fs::path folder;
    fs::path cache;
    vantro::infra::config::AppConfig config;
    std::uintmax_t bytes = 0;
};

// Built on the first call and shared by the benchmarks after that; its destructor removes the
// folder at normal exit. If the constructor throws, the static stays unbuilt and the next call
// tries again, so each benchmark that needs the fixture reports the failure itself.
CacheFixture& fixture() {
    static CacheFixture instance;
    return instance;
}

// The plain parse of the cache file, file read included, per run in microseconds.
double plain_parse_micros(int runs) {
    // The file is read anew in each run, as a load has to read it too. The result is a mean over
    // `runs`, which must be above zero.
    auto started = Clock::now();
    for (int run = 0; run < runs; ++run) {
        const std::string text = vantro::testing::file_contents(fixture().cache);
        auto parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / runs;
}

// The caller computes `measured` before this function starts, so the parses below are not part of
// it. For example, 60 ms over 3 iterations give 20,000 µs per iteration; beside a parse of 10,000
// µs the ratio is 2.
void report_beside_parse(benchmark::State& state, Clock::duration measured) {
    const double catalog_micros =
        std::chrono::duration<double, std::micro>(measured).count() / static_cast<double>(state.iterations());
    const double parse_micros = plain_parse_micros(5);
    state.counters["catalog_us"] = catalog_micros;
    state.counters["parse_us"] = parse_micros;
    state.counters["ratio"] = catalog_micros / parse_micros;
    state.counters["cache_MiB"] = static_cast<double>(fixture().bytes) / (1024.0 * 1024.0);
}

void CatalogLoadFromCacheAtStartup(benchmark::State& state) try {
    // Fetching the config first builds the fixture, if no benchmark has yet, before the clock
    // starts; generating the catalog would otherwise count as loading.
    const auto& config = fixture().config;
    auto started = Clock::now();
    for (auto _ : state) {
        // A new service per iteration makes each one load from the file again. Its destruction at
        // the end of the loop body falls within the measured time.
        auto service = ProductCatalogService::create(config);
        benchmark::DoNotOptimize(service.catalog_snapshot());
    }
    report_beside_parse(state, Clock::now() - started);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}

void CatalogProductLookUp(benchmark::State& state) try {
    auto service = ProductCatalogService::create(fixture().config);
    // Checked before timing: with a cache that did not load, the loop would measure failed
    // look-ups, which say nothing about the catalog.
    if (service.catalog_snapshot()->products.size() != kProducts) fail("cache did not load");
    auto started = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(service.find_product("cloud.product_1999"));
    report_beside_parse(state, Clock::now() - started);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}

void CatalogPointsEstimate(benchmark::State& state) try {
    auto service = ProductCatalogService::create(fixture().config);
    const auto input = nlohmann::json::parse(R"({"size":"large","count":"3","image":"/in/a.png"})");
    // Size large gives 2, count "3" gives 3 and the base is 14, so 84 is expected. The image key
    // has no factor in the rule and must not change the result. A wrong figure ends the benchmark
    // before any timing.
    if (service.estimate_points_cost("cloud.product_1999", "", input) != 2 * 3 * (10 + 1999 % 7))
        fail("unexpected estimate");
    auto started = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(service.estimate_points_cost("cloud.product_1999", "", input));
    report_beside_parse(state, Clock::now() - started);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}

// No iteration count is fixed here, so the library chooses it and may call a function several
// times; the shared fixture keeps those calls from generating the catalog again. The unit affects
// the library's own time columns, not the counters, which stay in microseconds.
BENCHMARK(CatalogLoadFromCacheAtStartup)->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogProductLookUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(CatalogPointsEstimate)->Unit(benchmark::kMicrosecond);

}  // namespace catalog_bench
