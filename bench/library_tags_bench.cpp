// The product tags on a library of 10,000 products with 50 tags and 5 links
// each (50,000 links), on a real file:
// - filtering the products by one tag as the page does it (every product and
//   every link, then the products that have the tag) next to one join on
//   tag_id that an index serves;
// - the link listing with and without the index on created_at that holds
//   the whole listing, which saves sorting all 50,000 links on every call;
// - set_product_tags with five tags next to bare SQLite deleting the links and
//   inserting five in one transaction.
// The time column is the subject; the counters give the baseline per
// iteration and the ratio subject / baseline.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bare_sqlite.h"
#include "bench_failure.h"
#include "infra/db/database.h"
#include "infra/db/library_rows.h"
#include "infra/db/product_tag_repository.h"
#include "support/temp_folder.h"

namespace library_tags_bench {

using vantro::infra::db::Database;
using vantro::infra::db::ProductLibraryItem;
using vantro::infra::db::ProductTagRepository;

constexpr int kProducts = 10000;
constexpr int kTags = 50;
constexpr int kLinksPerProduct = 5;

constexpr const char* kProductColumns =
    "id, name, selling_points, base_image_path, product_dir_path, created_at, updated_at";
constexpr const char* kCreatedAtIndex =
    "CREATE INDEX IF NOT EXISTS idx_product_tag_assignments_created_at "
    "ON product_tag_assignments(created_at, product_id, tag_id)";
constexpr const char* kDropCreatedAtIndex = "DROP INDEX IF EXISTS idx_product_tag_assignments_created_at";
constexpr const char* kLinkListing =
    "SELECT product_id, tag_id FROM product_tag_assignments ORDER BY created_at ASC, product_id ASC, tag_id ASC";

std::string product_id(int index) { return fmt::format("prod-{}", 1700000000000000000LL + index); }
std::string tag_id(int index) { return fmt::format("00000000-0000-4000-8000-{:012}", index); }

// Bare SQLite on the same file: the loader of the fixture and the baselines.
class Bare : public vantro::bench::BareSqlite {
public:
    using BareSqlite::BareSqlite;

    static void bind(sqlite3_stmt* statement, int index, const std::string& text) {
        sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    static void done(sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error("bare statement failed");
        sqlite3_reset(statement);
    }
};

// The products as a product listing reads them, newest first, into records.
std::vector<ProductLibraryItem> read_products(Bare& bare, const std::string& sql, const std::string& parameter = "") {
    sqlite3_stmt* statement = bare.prepare(sql);
    if (!parameter.empty()) Bare::bind(statement, 1, parameter);
    std::vector<ProductLibraryItem> products;
    auto text = [&](int column) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column))); };
    while (sqlite3_step(statement) == SQLITE_ROW) {
        products.push_back({text(0), text(1), text(2), text(3), text(4), sqlite3_column_int64(statement, 5),
                            sqlite3_column_int64(statement, 6)});
    }
    sqlite3_finalize(statement);
    return products;
}

// The links of each product were set one after another, so their creation
// times follow the products; they are stored in another order, as the
// products were edited over time.
void load_fixture(Bare& bare) {
    bare.exec("BEGIN");
    sqlite3_stmt* product = bare.prepare(
        "INSERT INTO product_library (id, name, selling_points, base_image_path, product_dir_path, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
    for (int index = 0; index < kProducts; ++index) {
        Bare::bind(product, 1, product_id(index));
        Bare::bind(product, 2, fmt::format("商品 {}", index));
        Bare::bind(product, 3, "轻薄 透气 四季可穿");
        Bare::bind(product, 4, fmt::format("/home/u/ws/商品库/p{}/基准图.JPG", index));
        Bare::bind(product, 5, fmt::format("/home/u/ws/商品库/p{}", index));
        sqlite3_bind_int64(product, 6, 1700000000000LL + index);
        Bare::done(product);
    }
    sqlite3_finalize(product);
    sqlite3_stmt* tag = bare.prepare("INSERT INTO product_tags (id, name, sort_order, created_at) VALUES (?1, ?2, ?3, 1)");
    for (int index = 0; index < kTags; ++index) {
        Bare::bind(tag, 1, tag_id(index));
        Bare::bind(tag, 2, fmt::format("标签 {}", index));
        sqlite3_bind_int64(tag, 3, index);
        Bare::done(tag);
    }
    sqlite3_finalize(tag);
    sqlite3_stmt* link =
        bare.prepare("INSERT INTO product_tag_assignments (product_id, tag_id, created_at) VALUES (?1, ?2, ?3)");
    for (int step = 0; step < kProducts; ++step) {
        const int index = (step * 7919) % kProducts;  // 7919 is prime to 10,000: every product once
        for (int slot = 0; slot < kLinksPerProduct; ++slot) {
            Bare::bind(link, 1, product_id(index));
            Bare::bind(link, 2, tag_id((index + slot * 11) % kTags));
            sqlite3_bind_int64(link, 3, 1710000000000LL + index);
            Bare::done(link);
        }
    }
    sqlite3_finalize(link);
    bare.exec("COMMIT");
}

struct Fixture {
    Fixture() : path(folder / ".local/app.db") {
        auto opened = Database::open(path);
        if (!opened) throw std::runtime_error(opened.message());
        database.emplace(std::move(*opened));
        bare.emplace(path);
        load_fixture(*bare);
        std::printf("Query plans on %d products, %d tags, %d links:\n", kProducts, kTags, kProducts * kLinksPerProduct);
        bare->print_plan("filter by tag, one join", filter_join());
        bare->print_plan("link listing with the created_at index", kLinkListing);
        bare->exec(kDropCreatedAtIndex);
        bare->print_plan("link listing without it", kLinkListing);
        bare->exec(kCreatedAtIndex);
        std::printf("\n");
        std::fflush(stdout);
    }

    static std::string filter_join() {
        return "SELECT p.id, p.name, p.selling_points, p.base_image_path, p.product_dir_path, p.created_at, "
               "p.updated_at FROM product_tag_assignments a JOIN product_library p ON p.id = a.product_id "
               "WHERE a.tag_id = ?1 ORDER BY p.created_at DESC";
    }

    vantro::testing::TempFolder folder;
    std::filesystem::path path;
    std::optional<Database> database;
    std::optional<Bare> bare;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

template <class Work>
double timed(Work&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times the subject, then the baseline, with `between` untimed
// before each; the subject's time is the iteration's.
template <class Subject, class Baseline, class Between>
void subject_beside_baseline(benchmark::State& state, Subject subject, Baseline baseline, Between between) {
    double subject_seconds = 0;
    double baseline_seconds = 0;
    for (auto _ : state) {
        try {
            between(true);
            double one = timed(subject);
            between(false);
            baseline_seconds += timed(baseline);
            subject_seconds += one;
            state.SetIterationTime(one);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            break;
        }
    }
    state.counters["baseline_ms"] = benchmark::Counter(baseline_seconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline_seconds > 0 ? subject_seconds / baseline_seconds : 0;
}

void BM_FilterByTagAsThePageDoes(benchmark::State& state) try {
    Fixture& shared = fixture();
    ProductTagRepository tags(*shared.database);
    const std::string wanted = tag_id(17);
    std::size_t kept = 0;
    std::size_t joined = 0;
    subject_beside_baseline(
        state,
        [&] {
            auto products = read_products(
                *shared.bare, fmt::format("SELECT {} FROM product_library ORDER BY created_at DESC", kProductColumns));
            auto links = tags.list_assignments();
            if (!links) throw std::runtime_error(links.message());
            std::unordered_set<std::string> tagged;
            for (const auto& link : *links)
                if (link.tag_id == wanted) tagged.insert(link.product_id);
            std::vector<ProductLibraryItem> shown;
            for (auto& product : products)
                if (tagged.contains(product.id)) shown.push_back(std::move(product));
            kept = shown.size();
        },
        [&] { joined = read_products(*shared.bare, Fixture::filter_join(), wanted).size(); }, [](bool) {});
    if (kept != joined) vantro::bench::fail("the two filters disagree");
    state.counters["products_shown"] = static_cast<double>(kept);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_FilterByTagAsThePageDoes)->UseManualTime()->Unit(benchmark::kMillisecond);

// Subject: the listing with the given index in place of the application's;
// baseline: the same call with no index on created_at at all, so the ratio is
// after / before. The index of the application holds the whole listing;
// an index on created_at alone is measured too, to show why it is not enough.
void BM_ListAssignmentsWithAndWithoutAnIndex(benchmark::State& state, const char* index) try {
    Fixture& shared = fixture();
    ProductTagRepository tags(*shared.database);
    auto list = [&] {
        auto links = tags.list_assignments();
        if (!links) throw std::runtime_error(links.message());
        if (links->size() != static_cast<std::size_t>(kProducts * kLinksPerProduct))
            throw std::runtime_error("links missing");
    };
    subject_beside_baseline(state, list, list, [&](bool with_index) {
        shared.bare->exec(kDropCreatedAtIndex);
        if (with_index) shared.bare->exec(index);
    });
    shared.bare->exec(kDropCreatedAtIndex);
    shared.bare->exec(kCreatedAtIndex);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK_CAPTURE(BM_ListAssignmentsWithAndWithoutAnIndex, covering_index, kCreatedAtIndex)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_ListAssignmentsWithAndWithoutAnIndex, created_at_alone,
                  "CREATE INDEX idx_product_tag_assignments_created_at ON product_tag_assignments(created_at)")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_SetProductTagsFiveTags(benchmark::State& state) try {
    Fixture& shared = fixture();
    ProductTagRepository tags(*shared.database);
    std::vector<std::string> five;
    for (int slot = 0; slot < kLinksPerProduct; ++slot) five.push_back(tag_id(slot * 3));
    sqlite3_stmt* remove = shared.bare->prepare("DELETE FROM product_tag_assignments WHERE product_id = ?1");
    sqlite3_stmt* insert =
        shared.bare->prepare("INSERT INTO product_tag_assignments (product_id, tag_id, created_at) VALUES (?1, ?2, ?3)");
    int next = 0;
    subject_beside_baseline(
        state,
        [&] {
            auto stored = tags.set_product_tags(product_id(next % kProducts), five);
            if (!stored) throw std::runtime_error(stored.message());
        },
        [&] {
            const std::string owner = product_id((next + kProducts / 2) % kProducts);
            shared.bare->exec("BEGIN");
            Bare::bind(remove, 1, owner);
            Bare::done(remove);
            for (const auto& tag : five) {
                Bare::bind(insert, 1, owner);
                Bare::bind(insert, 2, tag);
                sqlite3_bind_int64(insert, 3, 1720000000000LL);
                Bare::done(insert);
            }
            shared.bare->exec("COMMIT");
        },
        [&](bool subject_next) {
            if (subject_next) ++next;
        });
    sqlite3_finalize(remove);
    sqlite3_finalize(insert);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_SetProductTagsFiveTags)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace library_tags_bench
