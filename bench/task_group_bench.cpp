// Creating a group of 1,000 tasks as the create_task_group command does it
// (checked, sealed, stored in one transaction, every child queued, the root
// read back), next to bare SQLite inserting the same 1,001 rows in one
// transaction on the same file. The time column is the subject; the counters
// give the baseline's time per iteration and the ratio subject / baseline.
//
// The workers are not started: what a worker does with a queued child is its
// own cost, not the creation's. A second benchmark queues the children one
// by one as the scheduler receives them, each with its own status write,
// group recomputation and commit. Beside the same baseline it also reports a
// second one: the bare insert followed by each child's status written by
// bare SQLite in a transaction of its own, the floor that a commit per child
// sets whatever the application does.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bare_sqlite.h"
#include "bench_failure.h"
#include "core/scheduler/scheduler.h"
#include "core/task/task_creation.h"
#include "infra/db/database.h"
#include "support/fake_catalog.h"
#include "support/temp_folder.h"

namespace task_group_bench {

namespace task = vantro::core::task;
using vantro::core::scheduler::Scheduler;
using vantro::infra::db::Database;
using vantro::infra::db::TaskRepository;
using vantro::testing::FakeCatalog;

constexpr int kChildren = 1000;

std::string input_json(int index) {
    return fmt::format(
        R"({{"image":"D:/shoots/batch-{:04}/item-{:06}.png","model_key":"pro","prompt":"a red dress on a white )"
        R"(background, studio light","size":"1024x1024","style":"minimal"}})",
        index % 500, index);
}

// One file with the application's schema, a scheduler without workers and a
// catalog of the one cloud product the group is made of.
struct Fixture {
    Fixture() : path(vantro::infra::db::database_path(folder.path())) {
        auto opened = Database::open(path);
        if (!opened) throw std::runtime_error(opened.message());
        database.emplace(std::move(*opened));
        tasks.emplace(*database);
        auto started = Scheduler::start(*tasks, {vantro::infra::db::ModelLibraryRepository(*database),
                                                 vantro::infra::db::SceneLibraryRepository(*database)},
                                        0, [](std::size_t) -> vantro::Result<vantro::core::executor::WorkerExecutors> {
                                            return vantro::fail("no executors in this benchmark");
                                        });
        if (!started) throw std::runtime_error(started.message());
        scheduler.emplace(std::move(*started));
        catalog.add(vantro::testing::product("cloud.product_set", task::ExecutorType::Cloud, {{"image", true}}));
        bare.emplace(path);
        for (int index = 0; index < kChildren; ++index) inputs.push_back(task::JsonValue::parse(input_json(index)));
    }
    ~Fixture() { scheduler->stop(); }

    task::TaskServices services() const { return {catalog, *tasks, *scheduler, folder.path() / "user"}; }

    // Untimed between runs, so every run meets a table of the same size.
    void remove_rows() { bare->exec("DELETE FROM tasks"); }

    vantro::testing::TempFolder folder;
    std::filesystem::path path;
    std::optional<Database> database;
    std::optional<TaskRepository> tasks;
    std::optional<Scheduler> scheduler;
    FakeCatalog catalog;
    std::optional<vantro::bench::BareSqlite> bare;
    std::vector<task::JsonValue> inputs;
};

// The rows create_task_group stores (a root and 1,000 children with their
// inputs), inserted with one prepared statement in one transaction.
// Returns the stamp the rows' ids are made of: the root "bare-{stamp}", the
// children "bare-{stamp}-{index}".
std::int64_t insert_bare_group(vantro::bench::BareSqlite& bare) {
    bare.exec("BEGIN");
    sqlite3_stmt* insert = bare.prepare(
        "INSERT INTO tasks (id, product_type, product_version, product_name, file_path, points_spent, executor_type, "
        "status, input_json, output_json, progress, error, created_at, updated_at, cloud_result, parent_id, "
        "task_role) VALUES (?1, 'cloud.product_set', '3.1.0', 'Product cloud.product_set', ?2, ?3, 'cloud', "
        "'pending', ?4, NULL, 0.0, NULL, ?5, ?5, NULL, ?6, ?7)");
    const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    const std::string root = fmt::format("bare-{}", stamp);
    for (int index = -1; index < kChildren; ++index) {
        const bool is_root = index < 0;
        const std::string id = is_root ? root : fmt::format("bare-{}-{}", stamp, index);
        const std::string path = is_root ? "" : fmt::format("D:/shoots/batch-{:04}/item-{:06}.png", index % 500, index);
        const std::string input = is_root ? "{}" : input_json(index);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, is_root ? 0 : FakeCatalog::kPointsPerRun);
        sqlite3_bind_text(insert, 4, input.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, stamp / 1000000);
        if (is_root) sqlite3_bind_null(insert, 6);
        else sqlite3_bind_text(insert, 6, root.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, is_root ? "group_root" : "child", -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("bare insert failed");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bare.exec("COMMIT");
    return stamp;
}

// The bare group, then each child marked queued in a transaction of its own.
void insert_bare_group_and_queue_each_child_alone(vantro::bench::BareSqlite& bare) {
    const auto stamp = insert_bare_group(bare);
    sqlite3_stmt* mark = bare.prepare(
        "UPDATE tasks SET status = 'queued', progress = 0.0, updated_at = ?1, error = NULL WHERE id = ?2");
    for (int index = 0; index < kChildren; ++index) {
        const std::string id = fmt::format("bare-{}-{}", stamp, index);
        bare.exec("BEGIN");
        sqlite3_bind_int64(mark, 1, stamp / 1000000);
        sqlite3_bind_text(mark, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(mark) != SQLITE_DONE) throw std::runtime_error("bare status write failed");
        sqlite3_reset(mark);
        bare.exec("COMMIT");
    }
    sqlite3_finalize(mark);
}

template <class Work>
double seconds_of(Work&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `subject`, then the bare insert and, when given, `floor` in every
// iteration, the rows removed (untimed) before each.
void run_beside_bare_insert(benchmark::State& state, Fixture& fixture, const std::function<void()>& subject,
                            const std::function<void()>& floor = {}) {
    double subject_total = 0;
    double baseline_total = 0;
    double floor_total = 0;
    for (auto _ : state) {
        try {
            fixture.remove_rows();
            double subject_seconds = seconds_of(subject);
            fixture.remove_rows();
            baseline_total += seconds_of([&] { insert_bare_group(*fixture.bare); });
            if (floor) {
                fixture.remove_rows();
                floor_total += seconds_of(floor);
            }
            state.SetIterationTime(subject_seconds);
            subject_total += subject_seconds;
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            break;
        }
    }
    fixture.remove_rows();
    state.counters["baseline_ms"] = benchmark::Counter(baseline_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline_total > 0 ? subject_total / baseline_total : 0;
    if (!floor) return;
    state.counters["commit_floor_ms"] = benchmark::Counter(floor_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio_to_floor"] = floor_total > 0 ? subject_total / floor_total : 0;
}

void BM_CreateTaskGroupOfAThousand(benchmark::State& state) try {
    Fixture fixture;
    run_beside_bare_insert(state, fixture, [&] {
        auto group = task::create_task_group(fixture.services(), "cloud.product_set", fixture.inputs, "page-token");
        if (!group) throw std::runtime_error(group.message());
        if (group->children.size() != kChildren) throw std::runtime_error("children missing");
    });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_CreateTaskGroupOfAThousand)->UseManualTime()->Unit(benchmark::kMillisecond);

// The group stored pending, then each child queued on its own: the road the
// group command took before it stored its children queued in its own commit
// (`BM_CreateTaskGroupOfAThousand`). Only a retried task is still queued by
// itself, so this shows the floor that one durable commit per call sets.
void BM_CreateTaskGroupQueueingEachChildAlone(benchmark::State& state) try {
    Fixture fixture;
    run_beside_bare_insert(state, fixture, [&] {
        std::vector<task::NewTask> children;
        for (int index = 0; index < kChildren; ++index) {
            task::NewTask child;
            child.product_type = "cloud.product_set";
            child.input = fixture.inputs[static_cast<std::size_t>(index)];
            children.push_back(std::move(child));
        }
        auto group = task::create_task_group(*fixture.tasks, task::NewTask{}, std::move(children));
        if (!group) throw std::runtime_error(group.message());
        for (const auto& child : group->children) {
            auto queued = fixture.scheduler->enqueue_task(child.id);
            if (!queued) throw std::runtime_error(queued.message());
        }
    }, [&] { insert_bare_group_and_queue_each_child_alone(*fixture.bare); });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_CreateTaskGroupQueueingEachChildAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace task_group_bench
