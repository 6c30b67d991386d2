// The task record screen's reads and the creation of a large group, on a
// database of 100,000 tasks (2,000 groups of 25 children, 48,000 tasks of
// their own), each measured next to bare SQLite running the same statements
// without mapping rows into tasks. The time column is the subject; the
// counters give the baseline's time per iteration and the ratio subject /
// baseline. Before the figures, the query plan of every statement is printed:
// a SCAN of tasks where an index could serve is a fault.
//
// The searches (candidates from the trigram index, the LIKE comparison
// deciding) are measured next to the other ways a search can be run on the
// same file without the index, each mapping its rows into tasks and counting
// as list_tasks_page does: the LOWER() comparison over every top-level row
// as it first ran (a page, then a count when the page is full), and the same
// without LOWER().
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bare_sqlite.h"
#include "bench_failure.h"
#include "core/task/task_model.h"
#include "infra/db/connection.h"
#include "infra/db/database.h"
#include "infra/db/task_repository.h"
#include "platform/text.h"

namespace task_repository_bench {

namespace task = vantro::core::task;
using vantro::infra::db::Connection;
using vantro::infra::db::Database;
using vantro::infra::db::TaskPageQuery;
using vantro::infra::db::TaskRepository;

constexpr int kGroups = 2000;
constexpr int kChildrenPerGroup = 25;
constexpr int kSingles = 48000;
constexpr int kTotalTasks = kGroups * (kChildrenPerGroup + 1) + kSingles;
static_assert(kTotalTasks == 100000);

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantro-task-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A second connection of bare SQLite on the same file: the baseline, and the
// loader of the fixture.
class Bare : public vantro::bench::BareSqlite {
public:
    using BareSqlite::BareSqlite;

    // Steps through every row, touching each column, as a reader must at least.
    std::size_t read_all(const std::string& sql, const std::vector<std::string>& texts) {
        sqlite3_stmt* statement = prepare(sql);
        for (std::size_t index = 0; index < texts.size(); ++index)
            sqlite3_bind_text(statement, static_cast<int>(index + 1), texts[index].c_str(), -1, SQLITE_TRANSIENT);
        std::size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        }
        sqlite3_finalize(statement);
        return bytes;
    }
};

std::string input_json(int index) {
    return fmt::format(
        R"({{"image":"D:/shoots/batch-{:04}/item-{:06}.png","model_key":"pro","prompt":"a red dress on a white )"
        R"(background, studio light","size":"1024x1024","style":"minimal"}})",
        index % 500, index);
}

// Inserts the 100,000 tasks with bare SQLite in one transaction.
void load_fixture(Bare& bare) {
    // Nearly every task of a long-used database has finished; a few wait or run.
    auto status_of = [](int index) -> const char* {
        if (index % 200 == 7) return "queued";
        if (index % 200 == 9) return "running";
        if (index % 200 == 11) return "pending";
        if (index % 10 == 3) return "failed";
        if (index % 20 == 5) return "canceled";
        return "success";
    };
    bare.exec("BEGIN");
    sqlite3_stmt* insert = bare.prepare(
        "INSERT INTO tasks (id, product_type, product_version, product_name, file_path, points_spent, executor_type, "
        "status, input_json, output_json, progress, error, created_at, updated_at, cloud_result, parent_id, task_role) "
        "VALUES (?1, ?2, '1.0.0', ?3, ?4, 3, ?5, ?6, ?7, ?8, 1.0, NULL, ?9, ?9, NULL, ?10, ?11)");
    int index = 0;
    auto add = [&](const std::string& status, const char* parent, const char* role) {
        std::string id = fmt::format("task-{}", 1700000000000000000LL + index);
        std::string path = fmt::format("D:/shoots/batch-{:04}/item-{:06}.png", index % 500, index);
        std::string input = input_json(index);
        std::string output = fmt::format(R"({{"primaryPath":"D:/out/item-{:06}.png"}})", index);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, index % 3 == 0 ? "cloud.product_set" : "local.upscale", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, index % 3 == 0 ? "商品套图" : "Upscale", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, index % 3 == 0 ? "cloud" : "local", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, status.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, input.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 8, output.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 9, 1700000000000LL + index);
        if (parent == nullptr) sqlite3_bind_null(insert, 10);
        else sqlite3_bind_text(insert, 10, parent, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 11, role, -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("fixture insert failed");
        sqlite3_reset(insert);
        ++index;
        return id;
    };
    // Groups and single tasks interleave in time, as they do in use.
    for (int group = 0; group < kGroups; ++group) {
        std::string root = add("partial_success", nullptr, "group_root");
        for (int child = 0; child < kChildrenPerGroup; ++child) add(status_of(index), root.c_str(), "child");
        for (int single = 0; single < kSingles / kGroups; ++single) add(status_of(index), nullptr, "executable_root");
    }
    sqlite3_finalize(insert);
    // No ANALYZE: the application never runs it, so the planner works
    // without statistics there too.
    bare.exec("COMMIT");
}

// The one database shared by the read benchmarks, built on first use.
struct Fixture {
    Fixture() : path(scratch.path() / ".local" / "app.db") {
        auto opened = Database::open(path);
        if (!opened) throw std::runtime_error(opened.message());
        database.emplace(std::move(*opened));
        bare.emplace(path);
        load_fixture(*bare);
        print_plans();
    }

    void print_plans() {
        const std::string columns(vantro::infra::db::kTaskColumns);
        const std::string matches =
            " FROM tasks WHERE parent_id IS NULL AND (file_path LIKE ? ESCAPE '\\' OR "
            "COALESCE(product_name,'') LIKE ? ESCAPE '\\' OR input_json LIKE ? ESCAPE '\\')";
        std::printf("Query plans on %d tasks:\n", kTotalTasks);
        bare->print_plan("page count", "SELECT COUNT(*) FROM tasks WHERE parent_id IS NULL");
        bare->print_plan("page rows", "SELECT " + columns +
                                          " FROM tasks WHERE parent_id IS NULL ORDER BY created_at DESC LIMIT ? OFFSET ?");
        bare->print_plan("page rows, one status",
                         "SELECT " + columns +
                             " FROM tasks WHERE parent_id IS NULL AND status = ? ORDER BY created_at DESC LIMIT ? OFFSET ?");
        const std::string found =
            " FROM (SELECT value AS candidate FROM json_each(?)) AS found CROSS JOIN tasks ON tasks.row_key = "
            "found.candidate WHERE parent_id IS NULL AND (file_path LIKE ? ESCAPE '\\' OR "
            "COALESCE(product_name,'') LIKE ? ESCAPE '\\' OR input_json LIKE ? ESCAPE '\\')";
        bare->print_plan("search candidates", "SELECT rowid FROM tasks_search WHERE tasks_search MATCH ? LIMIT ?");
        bare->print_plan("search rows", "SELECT " + columns + found + " ORDER BY created_at DESC LIMIT ? OFFSET ?");
        bare->print_plan("search without the index", "SELECT COUNT(*)" + matches);
        bare->print_plan("child counts",
                         "SELECT parent_id, COUNT(*) AS total, "
                         "COALESCE(SUM(CASE WHEN status = 'success' THEN 1 ELSE 0 END), 0) AS success, "
                         "COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0) AS failed "
                         "FROM tasks WHERE parent_id IN (?,?,?) GROUP BY parent_id");
        bare->print_plan("summary counts",
                         "SELECT COUNT(*), COALESCE(SUM(CASE WHEN status = 'pending' THEN 1 ELSE 0 END), 0) "
                         "FROM tasks WHERE parent_id IS NULL");
        bare->print_plan("group recomputation", "SELECT status FROM tasks WHERE parent_id = ?1");
        bare->print_plan("unfinished tasks", "SELECT " + columns +
                                                 " FROM tasks WHERE status IN ('pending', 'queued', 'running') AND "
                                                 "task_role != 'group_root' ORDER BY created_at ASC");
        std::printf("\n");
        std::fflush(stdout);
    }

    ScratchDir scratch;
    std::filesystem::path path;
    std::optional<Database> database;
    std::optional<Bare> bare;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

template <class Work>
double seconds_of(Work&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `subject` and `baseline` in every iteration, `prepare` untimed before each.
void run_paired(benchmark::State& state, const std::function<void()>& prepare, const std::function<void()>& subject,
                const std::function<void()>& baseline) {
    double subject_total = 0;
    double baseline_total = 0;
    for (auto _ : state) {
        try {
            prepare();
            double subject_seconds = seconds_of(subject);
            prepare();
            double baseline_seconds = seconds_of(baseline);
            state.SetIterationTime(subject_seconds);
            subject_total += subject_seconds;
            baseline_total += baseline_seconds;
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            break;
        }
    }
    state.counters["baseline_ms"] = benchmark::Counter(baseline_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline_total > 0 ? subject_total / baseline_total : 0;
}

// The page query's two statements as written, count and rows, the rows
// stepped through but not mapped.
void bare_page(Bare& bare, std::uint64_t offset) {
    const std::string columns(vantro::infra::db::kTaskColumns);
    const std::string condition = "WHERE parent_id IS NULL";
    bare.read_all("SELECT COUNT(*) FROM tasks " + condition, {});
    bare.read_all("SELECT " + columns + " FROM tasks " + condition +
                      fmt::format(" ORDER BY created_at DESC LIMIT 50 OFFSET {}", offset),
                  {});
}

void BM_ListTasksPage(benchmark::State& state, std::uint64_t offset) try {
    Fixture& shared = fixture();
    TaskRepository tasks(*shared.database);
    TaskPageQuery query;
    query.offset = offset;
    query.limit = 50;
    std::int64_t total = 0;
    run_paired(
        state, [] {},
        [&] {
            auto page = task::list_tasks_page(tasks, query);
            if (!page) throw std::runtime_error(page.message());
            total = page->total;
            benchmark::DoNotOptimize(page->tasks.data());
        },
        [&] { bare_page(*shared.bare, offset); });
    state.counters["matches"] = static_cast<double>(total);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK_CAPTURE(BM_ListTasksPage, first_page, 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListTasksPage, page_200, 10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A LIKE pattern of the text: '%', '_' and '\' literal, ASCII letters
// lowered when `lowered` (for the LOWER() comparison).
std::string like_pattern(const std::string& text, bool lowered) {
    std::string pattern = "%";
    for (char c : lowered ? vantro::platform::to_lower_ascii(text) : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + '%';
}

constexpr const char* kLowerComparison =
    "(LOWER(file_path) LIKE ?1 ESCAPE '\\' OR LOWER(COALESCE(product_name,'')) LIKE ?1 ESCAPE '\\' OR "
    "LOWER(input_json) LIKE ?1 ESCAPE '\\')";
constexpr const char* kPlainComparison =
    "(file_path LIKE ?1 ESCAPE '\\' OR COALESCE(product_name,'') LIKE ?1 ESCAPE '\\' OR input_json LIKE ?1 ESCAPE "
    "'\\')";

// The first page of 50 of `source` (a FROM clause with its WHERE), newest
// first, and a count only when the page came back full: the road of a page
// that does not know its total.
vantro::Result<vantro::infra::db::TaskPage> page_then_count(Connection& connection, const TaskRepository& tasks,
                                                            const std::string& source, const std::string& pattern,
                                                            const std::string& order = "created_at DESC") {
    vantro::infra::db::TaskPage page;
    auto rows = TRY(connection.prepare(
        fmt::format("SELECT {} {} ORDER BY {} LIMIT 50", vantro::infra::db::kTaskColumns, source, order)));
    TRY(rows.bind_all(pattern));
    page.tasks = TRY(rows.query_all(&TaskRepository::map_row));
    page.total = static_cast<std::int64_t>(page.tasks.size());
    if (page.tasks.size() == 50) {
        auto count = TRY(connection.prepare("SELECT COUNT(*) " + source));
        TRY(count.bind_all(pattern));
        page.total = TRY(count.query_one([](const vantro::infra::db::Row& row) { return row.integer(0); }));
    }
    TRY(tasks.child_counts(page.tasks));
    return page;
}

// The first page of 50 of a search through list_tasks_page, beside the
// other roads on a connection of their own. Each road is timed in every
// iteration; the totals must agree.
void BM_SearchTasksPage(benchmark::State& state, std::string search) try {
    Fixture& shared = fixture();
    TaskRepository tasks(*shared.database);
    auto opened = Connection::open(shared.path);
    if (!opened) return state.SkipWithError(opened.message().c_str());
    Connection other = std::move(opened).value();
    TaskPageQuery query;
    query.limit = 50;
    query.search_text = search;
    const std::string lower_source = std::string("FROM tasks WHERE parent_id IS NULL AND ") + kLowerComparison;
    const std::string plain_source = std::string("FROM tasks WHERE parent_id IS NULL AND ") + kPlainComparison;

    struct Road {
        const char* name;
        std::function<vantro::Result<vantro::infra::db::TaskPage>()> run;
        double seconds = 0;
        std::int64_t total = -1;
    };
    std::vector<Road> roads = {
        {"subject", [&] { return task::list_tasks_page(tasks, query); }},
        {"lower_page_count_ms", [&] { return page_then_count(other, tasks, lower_source, like_pattern(search, true)); }},
        {"plain_page_count_ms", [&] { return page_then_count(other, tasks, plain_source, like_pattern(search, false)); }},
    };
    for (auto _ : state) {
        double subject_seconds = 0;
        for (auto& road : roads) {
            vantro::Result<vantro::infra::db::TaskPage> page = vantro::fail("not run");
            double seconds = seconds_of([&] { page = road.run(); });
            if (!page) return state.SkipWithError(page.message().c_str());
            if (road.total >= 0 && road.total != page->total) return state.SkipWithError("a road changed its total");
            road.total = page->total;
            road.seconds += seconds;
            if (&road == &roads.front()) subject_seconds = seconds;
        }
        state.SetIterationTime(subject_seconds);
    }
    for (const auto& road : roads) {
        if (road.total != roads.front().total) vantro::bench::fail("the roads found different totals");
    }
    double subject = roads.front().seconds;
    for (std::size_t index = 1; index < roads.size(); ++index) {
        state.counters[roads[index].name] =
            benchmark::Counter(roads[index].seconds * 1e3, benchmark::Counter::kAvgIterations);
    }
    state.counters["ratio_to_lower"] = roads[1].seconds > 0 ? subject / roads[1].seconds : 0;
    state.counters["matches"] = static_cast<double>(roads.front().total);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
// A few matches, a few hundred, none, a third of the table (text outside
// ASCII), every row, a text too short for a trigram, and fifty matches, all
// among the oldest rows (a page that fills only at the end of
// the walk and then needs its count).
BENCHMARK_CAPTURE(BM_SearchTasksPage, few, std::string("item-00123"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchTasksPage, many, std::string("batch-0042"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchTasksPage, none, std::string("no such text"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchTasksPage, third, std::string("商品套图"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchTasksPage, every_row, std::string("png"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchTasksPage, two_characters, std::string("42"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchTasksPage, fifty_oldest, std::string("item-0000"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TaskSummaryCounts(benchmark::State& state) try {
    Fixture& shared = fixture();
    TaskRepository tasks(*shared.database);
    std::string statement = "SELECT COUNT(*)";
    for (const char* word : {"pending", "queued", "running", "success", "failed", "canceled", "partial_success"})
        statement += fmt::format(", COALESCE(SUM(CASE WHEN status = '{}' THEN 1 ELSE 0 END), 0)", word);
    statement += " FROM tasks WHERE parent_id IS NULL";
    run_paired(
        state, [] {},
        [&] {
            auto counts = tasks.summary_counts();
            if (!counts) throw std::runtime_error(counts.message());
            benchmark::DoNotOptimize(counts->total);
        },
        [&] { shared.bare->read_all(statement, {}); });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_TaskSummaryCounts)->UseManualTime()->Unit(benchmark::kMillisecond);

// A group of 1,000 children on the same large table: built, checked for its
// ids and stored in one transaction, next to bare SQLite inserting the same
// 1,001 prepared rows in one transaction.
void BM_CreateTaskGroup(benchmark::State& state) try {
    Fixture& shared = fixture();
    TaskRepository tasks(*shared.database);
    auto child_fields = [](int index) {
        task::NewTask fields;
        fields.product_type = "cloud.product_set";
        fields.product_version = "1.0.0";
        fields.product_name = "商品套图";
        fields.file_path = fmt::format("D:/batch/{}.png", index);
        fields.input = task::JsonValue::parse(input_json(index));
        fields.points_spent = 3;
        fields.executor_type = task::ExecutorType::Cloud;
        return fields;
    };
    std::vector<task::NewTask> children;
    for (int index = 0; index < 1000; ++index) children.push_back(child_fields(index));
    std::vector<std::string> inputs;
    for (int index = 0; index < 1001; ++index) inputs.push_back(input_json(index));

    auto remove_added = [&] { shared.bare->exec("DELETE FROM tasks WHERE created_at > 1700000100000"); };
    run_paired(
        state, remove_added,
        [&] {
            auto group = task::create_task_group(tasks, child_fields(0), children);
            if (!group) throw std::runtime_error(group.message());
        },
        [&] {
            Bare& bare = *shared.bare;
            bare.exec("BEGIN");
            sqlite3_stmt* insert = bare.prepare(
                "INSERT INTO tasks (id, product_type, product_version, product_name, file_path, points_spent, "
                "executor_type, status, input_json, output_json, progress, error, created_at, updated_at, "
                "cloud_result, parent_id, task_role) VALUES (?1, 'cloud.product_set', '1.0.0', '商品套图', ?2, 3, "
                "'cloud', 'pending', ?3, NULL, 0.0, NULL, ?4, ?4, NULL, ?5, 'child')");
            for (int index = 0; index < 1001; ++index) {
                std::string id = fmt::format("bare-{}-{}", std::chrono::steady_clock::now().time_since_epoch().count(),
                                             index);
                std::string path = fmt::format("D:/batch/{}.png", index);
                sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 3, inputs[static_cast<std::size_t>(index)].c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(insert, 4, 1700000200000LL + index);
                sqlite3_bind_text(insert, 5, "bare-root", -1, SQLITE_STATIC);
                if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("bare insert failed");
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            bare.exec("COMMIT");
        });
    remove_added();
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_CreateTaskGroup)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace task_repository_bench
