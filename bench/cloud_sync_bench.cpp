// One synchronisation pass over 2,000 running cloud tasks in 40 token groups,
// on a real database file and the cloud double, beside the same 40 batch
// queries sent by a plain loop of the HTTP client. Printed: the requests the
// pass made (the least possible is one per token group), the pass's time,
// the loop's, their ratio, and the write transactions the pass committed.
//
// Every task stays running, so every iteration does the same work: all 2,000
// tasks are written again (the cloud says "running").
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bare_sqlite.h"
#include "bench_failure.h"
#include "core/cloud_sync/sync_pass.h"
#include "infra/http/http_client.h"
#include "infra/json/json_writer.h"
#include "platform/protected_token.h"
#include "support/cloud_double.h"
#include "support/temp_folder.h"

namespace vantro {
namespace cloud_sync_bench {

using Clock = std::chrono::steady_clock;
using infra::json::JsonValue;

// Together these give 40 * 50 = 2,000 rows. The group count is also the modulus that hands out
// tokens and the value reported as requests_min, so changing it moves the data and the yardstick
// together, but the benchmark's name and the counts in the comments stay behind.
constexpr int kGroups = 40;
constexpr int kTasksPerGroup = 50;

// The rows and the plain loop both take their token from here, so a group's bearer is the same
// text on either side; group 7 gives "bench-token-07".
std::string token_of(int group) { return fmt::format("bench-token-{:02}", group); }
// Rows store this id in their output and the plain loop asks for it by number, so both must go
// through this one function; task 40 gives "ct-00040".
std::string cloud_id_of(int task) { return fmt::format("ct-{:05}", task); }

// Answers a batch query with every asked task still running.
testing::CloudAnswer running_records(const testing::RecordedRequest& request) {
    const JsonValue body = JsonValue::parse(request.body);
    JsonValue records = JsonValue::array();
    for (const auto& id : body.at("taskIds")) {
        // The answer is built from the asked ids alone, so it fits a batch of any size and an
        // empty list yields an empty array. The status repeats what the rows already hold, which
        // keeps the tasks in the running set for the next iteration.
        records.push_back({{"id", id},
                           {"provider", "fal"},
                           {"providerTaskId", "p-" + id.get<std::string>()},
                           {"status", "running"},
                           {"output", {{"message", "rendering"}}}});
    }
    return testing::CloudAnswer::json(infra::json::write_value(records));
}

// The number of write transactions the file has seen: SQLite counts them in
// the header's file change counter (bytes 24 to 27, big-endian).
std::uint32_t file_change_counter(const std::filesystem::path& database) {
    std::ifstream file(database, std::ios::binary);
    // The zeroes stand if the file can't be opened or is shorter than 28 bytes; the function then
    // returns 0 and does not throw.
    unsigned char bytes[4] = {};
    file.seekg(24);
    file.read(reinterpret_cast<char*>(bytes), 4);
    // Each byte is widened to 32 bits before its shift, so the top one can't run into the sign bit
    // of an int. Bytes 0, 0, 1, 2 give 256 + 2 = 258. Callers subtract two readings, and unsigned
    // arithmetic keeps that difference right even if the counter wraps.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// The synchronisation's view of one database. No task the benchmarks run
// finishes, so nothing is saved.
core::cloud_sync::SyncContext sync_context(const infra::db::Database& database, infra::config::AppConfig config,
                                           const std::filesystem::path& key_folder) {
    // The values are matched to SyncContext by position, so their order is part of the contract.
    // The config arrives by value and is moved on, which leaves the caller's copy alone.
    return {infra::db::TaskRepository(database),
            infra::db::SettingsRepository(database),
            infra::db::ProductLibraryRepository(database),
            infra::db::ProductWorkspaceSnapshotRepository(database),
            infra::db::ModelLibraryRepository(database),
            infra::db::SceneLibraryRepository(database),
            std::move(config),
            nullptr,
            key_folder};
}

// Holds the world for one benchmark run: a database file with the running rows, the key folder
// their tokens are sealed with, and the cloud double that answers for them. The constructor either
// finishes all of it or throws, so context() and plain_query_loop() can rely on it.
struct Fixture {
    Fixture() {
        // Opening comes before load(), because the rows go into a tasks table that this open has
        // to create.
        auto opened = infra::db::Database::open(database_path);
        if (!opened) throw std::runtime_error(opened.message());
        database.emplace(std::move(*opened));
        cloud.route("POST", "/tasks/query", running_records);
        load();
    }

    void load() {
        // The rows are written over a second, bare connection to the same file. One transaction
        // around the loop replaces 2,000 separate commits, and the rows become visible to the
        // repositories' connection at COMMIT.
        bench::BareSqlite bare(database_path);
        bare.exec("BEGIN");
        // Prepared once and run for each row. ?4 appears twice, so created_at and updated_at get
        // the same value from a single bind.
        sqlite3_stmt* insert = bare.prepare(
            "INSERT INTO tasks (id, product_type, product_version, product_name, file_path, points_spent, "
            "executor_type, status, input_json, output_json, progress, error, created_at, updated_at, cloud_result, "
            "parent_id, task_role) VALUES (?1, 'cloud.product_set_image', '1.0.0', 'Set', '', 3, 'cloud', "
            "'running', ?2, ?3, 0.75, NULL, ?4, ?4, NULL, NULL, 'executable_root')");
        for (int task = 0; task < kGroups * kTasksPerGroup; ++task) {
            // The remainder deals tokens out in turn: tasks 0, 40, 80 up to 1960 share token 00,
            // which makes 50 per group, scattered through the table instead of lying side by side.
            // Sealing uses the same key_folder that context() passes to the pass.
            auto sealed = platform::protect_token(key_folder, token_of(task % kGroups));
            if (!sealed) throw std::runtime_error(sealed.message());
            // The base leaves room in 64 bits for the task number, so ids are unique and equally
            // long; task 1999 becomes "task-1700000000000001999".
            const std::string id = fmt::format("task-{}", 1700000000000000000LL + task);
            const std::string input = infra::json::write_value(
                {{"prompt", "a red bag on white"}, {"output_dir", "/shop/bag"}, {"__cloudAccessToken", *sealed}});
            const std::string output = infra::json::write_value({{"cloudTaskId", cloud_id_of(task)}, {"provider", "fal"}});
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, input.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, output.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, 1700000000000LL + task);
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("fixture insert failed");
            // SQLite refuses new bindings on a statement that has been stepped and not reset. Old
            // bindings survive the reset, but all four are overwritten in the next round.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        bare.exec("COMMIT");
    }

    core::cloud_sync::SyncContext context() const {
        infra::config::AppConfig config;
        // Points the pass at the double, the same address plain_query_loop() uses, so both sides
        // talk to one server.
        config.cloud_api_base_url = cloud.base_url();
        return sync_context(*database, config, key_folder);
    }

    // The same 40 bodies the pass sends, one after another.
    void plain_query_loop(const infra::http::Client& client) const {
        for (int group = 0; group < kGroups; ++group) {
            JsonValue ids = JsonValue::array();
            // Stepping by kGroups picks the ids that load() gave to this group by remainder: group
            // 0 asks for ct-00000, ct-00040 up to ct-01960, 50 in all. The two rules must change
            // together, or the loop would send a token with another group's tasks.
            for (int task = group; task < kGroups * kTasksPerGroup; task += kGroups) ids.push_back(cloud_id_of(task));
            infra::http::Request request;
            request.method = infra::http::Method::Post;
            request.url = cloud.base_url() + "/tasks/query";
            request.headers.push_back({"Content-Type", "application/json"});
            request.bearer_token = token_of(group);
            request.body = infra::json::write_value({{"taskIds", ids}});
            auto outcome = client.send(request);
            // Stops the run both when no answer came and when the answer was not a success, since
            // the time of a failed query would spoil the ratio.
            if (!outcome || !outcome->is_success()) throw std::runtime_error("plain query failed");
        }
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because
    // both paths are made from it, and it goes last, after the database inside it has been closed.
    testing::TempFolder scratch;
    std::filesystem::path database_path = scratch / ".local" / "app.db";
    std::filesystem::path key_folder = scratch / "keys";
    // Optional because opening can fail: the constructor body checks the result first and then
    // moves the database in.
    std::optional<infra::db::Database> database;
    testing::CloudDouble cloud;
};

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_OnePassOver2000RunningTasksIn40Groups(benchmark::State& state) try {
    Fixture fixture;
    const auto context = fixture.context();
    infra::http::Client client;

    // These are overwritten in each iteration, not summed, so the counters show the last iteration
    // and no average.
    double pass_ms = 0;
    double loop_ms = 0;
    std::size_t requests = 0;
    std::uint32_t commits = 0;
    for (auto _ : state) {
        // Both "before" readings are taken ahead of the clock, so that listing requests and
        // reading the file header don't count as pass time.
        const std::size_t requests_before = fixture.cloud.requests_to("POST", "/tasks/query").size();
        const std::uint32_t commits_before = file_change_counter(fixture.database_path);
        auto start = Clock::now();
        auto passed = core::cloud_sync::sync_pending_cloud_tasks(context);
        pass_ms = milliseconds_since(start);
        if (!passed) throw std::runtime_error(passed.message());
        // Must be read before the plain loop starts: the loop posts to the same route, and its 40
        // requests would otherwise be counted as the pass's.
        requests = fixture.cloud.requests_to("POST", "/tasks/query").size() - requests_before;
        commits = file_change_counter(fixture.database_path) - commits_before;

        start = Clock::now();
        fixture.plain_query_loop(client);
        loop_ms = milliseconds_since(start);
        // The time column gets the pass alone, in seconds: 250 ms is handed over as 0.25. The
        // loop's time appears just in the counters.
        state.SetIterationTime(pass_ms / 1000.0);
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["requests_min"] = kGroups;
    state.counters["pass_ms"] = pass_ms;
    state.counters["plain_loop_ms"] = loop_ms;
    // Above 1 the pass is slower than the bare queries: 30 ms against 20 ms gives 1.5. The surplus
    // is what the pass does besides its requests, such as reading and writing rows.
    state.counters["pass_vs_loop"] = pass_ms / loop_ms;
    state.counters["commits"] = commits;
} catch (const std::exception& failure) {
    bench::skip(state, failure);
}

BENCHMARK(BM_OnePassOver2000RunningTasksIn40Groups)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The background loop's pass in an idle application whose history holds
// 100,000 finished tasks (half of them cloud tasks, none left to sync),
// beside the same pass over an empty database. The loop runs it every five
// seconds; printed: the pass on each, their ratio, the idle cost over 20 s
// (four passes) against the aim of three times the empty one's plus 100 ms,
// and a pass that also lists every task, as the page's call does.
struct FinishedHistory {
    explicit FinishedHistory(int tasks) {
        auto opened = infra::db::Database::open(database_path);
        if (!opened) throw std::runtime_error(opened.message());
        database.emplace(std::move(*opened));
        // The empty case leaves here, after the database is in place, so it has the full schema
        // and a usable context() but no rows.
        if (tasks == 0) return;
        bench::BareSqlite bare(database_path);
        bare.exec("BEGIN");
        sqlite3_stmt* insert = bare.prepare(
            "INSERT INTO tasks (id, product_type, product_version, product_name, file_path, points_spent, "
            "executor_type, status, input_json, output_json, progress, error, created_at, updated_at, cloud_result, "
            "parent_id, task_role) VALUES (?1, 'cloud.product_set_image', '1.0.0', 'Set', '', 3, ?2, "
            "?3, ?4, ?5, 1.0, NULL, ?6, ?6, NULL, NULL, 'executable_root')");
        // One input text serves all rows, so it is built outside the loop; ids, outputs and times
        // differ from row to row.
        const std::string input =
            infra::json::write_value({{"prompt", "a red bag on white, soft light"}, {"output_dir", "/shop/bag"}});
        for (int task = 0; task < tasks; ++task) {
            const std::string id = fmt::format("task-{}", 1700000000000000000LL + task);
            const std::string output = infra::json::write_value(
                {{"cloudTaskId", cloud_id_of(task)}, {"provider", "fal"}, {"primaryPath", "/shop/bag/out.png"}});
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            // Even numbers are cloud tasks and odd ones local. The failed rows end in 9 and are
            // therefore all local: 100,000 tasks give 50,000 successful cloud, 40,000 successful
            // local and 10,000 failed local ones. The literals outlive the statement, so SQLite
            // need not copy them.
            sqlite3_bind_text(insert, 2, task % 2 == 0 ? "cloud" : "local", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, task % 10 == 9 ? "failed" : "success", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, input.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, output.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 6, 1700000000000LL + task);
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("fixture insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        bare.exec("COMMIT");
    }

    // A default config is enough, because no row is left in a state that would call for a request
    // to the cloud.
    core::cloud_sync::SyncContext context() const { return sync_context(*database, {}, key_folder); }

    testing::TempFolder scratch;
    std::filesystem::path database_path = scratch / ".local" / "app.db";
    std::filesystem::path key_folder = scratch / "keys";
    std::optional<infra::db::Database> database;
};

// The mean of `passes` runs of `pass`, in milliseconds.
template <class Pass>
double mean_pass_ms(int passes, Pass pass) {
    // The clock runs once around all the runs, which evens out short passes: 20 runs in 50 ms give
    // 2.5. `passes` must be at least 1, as it is the divisor.
    const auto start = Clock::now();
    for (int run = 0; run < passes; ++run) pass();
    return milliseconds_since(start) / passes;
}

void BM_IdleSyncPassBeside100000FinishedTasks(benchmark::State& state) try {
    FinishedHistory history(100000);
    FinishedHistory empty(0);
    const auto history_context = history.context();
    const auto empty_context = empty.context();
    // The returned closure keeps a reference to the context it was given, so that context must
    // outlive it. The two named contexts above do; a temporary passed here would be gone before
    // the first run.
    auto loop_pass = [](const core::cloud_sync::SyncContext& context) {
        return [&context] {
            if (auto passed = core::cloud_sync::sync_unfinished_cloud_tasks(context); !passed)
                throw std::runtime_error(passed.message());
        };
    };
    double ours_ms = 0;
    double empty_ms = 0;
    double listing_ms = 0;
    for (auto _ : state) {
        ours_ms = mean_pass_ms(20, loop_pass(history_context));
        empty_ms = mean_pass_ms(20, loop_pass(empty_context));
        listing_ms = mean_pass_ms(3, [&] {
            if (auto listed = core::cloud_sync::sync_pending_cloud_tasks(history_context); !listed)
                throw std::runtime_error(listed.message());
        });
        // One iteration makes 43 passes, but the time column gets the mean of the 20 over the
        // history.
        state.SetIterationTime(ours_ms / 1000.0);
    }
    state.counters["pass_ms"] = ours_ms;
    state.counters["empty_db_pass_ms"] = empty_ms;
    state.counters["ratio"] = ours_ms / empty_ms;
    state.counters["idle_20s_ms"] = 4 * ours_ms;
    // With 0.5 ms on the empty database the aim is 3 * 4 * 0.5 + 100 = 106 ms. Both figures are
    // just reported; missing the aim fails nothing.
    state.counters["idle_20s_aim_ms"] = 3 * 4 * empty_ms + 100;
    state.counters["pass_with_full_list_ms"] = listing_ms;
} catch (const std::exception& failure) {
    bench::skip(state, failure);
}

BENCHMARK(BM_IdleSyncPassBeside100000FinishedTasks)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace cloud_sync_bench
}  // namespace vantro
