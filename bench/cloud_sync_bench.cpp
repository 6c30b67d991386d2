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
#include <stdexcept>
#include <string>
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
namespace {

using Clock = std::chrono::steady_clock;
using infra::json::JsonValue;

constexpr int kGroups = 40;
constexpr int kTasksPerGroup = 50;

std::string token_of(int group) { return fmt::format("bench-token-{:02}", group); }
std::string cloud_id_of(int task) { return fmt::format("ct-{:05}", task); }

// Answers a batch query with every asked task still running.
testing::CloudAnswer running_records(const testing::RecordedRequest& request) {
    const JsonValue body = JsonValue::parse(request.body);
    JsonValue records = JsonValue::array();
    for (const auto& id : body.at("taskIds")) {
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
    unsigned char bytes[4] = {};
    file.seekg(24);
    file.read(reinterpret_cast<char*>(bytes), 4);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

struct Fixture {
    Fixture() {
        auto opened = infra::db::Database::open(database_path);
        if (!opened) throw std::runtime_error(opened.message());
        database.emplace(std::move(*opened));
        cloud.route("POST", "/tasks/query", running_records);
        load();
    }

    void load() {
        bench::BareSqlite bare(database_path);
        bare.exec("BEGIN");
        sqlite3_stmt* insert = bare.prepare(
            "INSERT INTO tasks (id, product_type, product_version, product_name, file_path, points_spent, "
            "executor_type, status, input_json, output_json, progress, error, created_at, updated_at, cloud_result, "
            "parent_id, task_role) VALUES (?1, 'cloud.product_set_image', '1.0.0', 'Set', '', 3, 'cloud', "
            "'running', ?2, ?3, 0.75, NULL, ?4, ?4, NULL, NULL, 'executable_root')");
        for (int task = 0; task < kGroups * kTasksPerGroup; ++task) {
            auto sealed = platform::protect_token(key_folder, token_of(task % kGroups));
            if (!sealed) throw std::runtime_error(sealed.message());
            const std::string id = fmt::format("task-{}", 1700000000000000000LL + task);
            const std::string input = infra::json::write_value(
                {{"prompt", "a red bag on white"}, {"output_dir", "/shop/bag"}, {"__cloudAccessToken", *sealed}});
            const std::string output = infra::json::write_value({{"cloudTaskId", cloud_id_of(task)}, {"provider", "fal"}});
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, input.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, output.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, 1700000000000LL + task);
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("fixture insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        bare.exec("COMMIT");
    }

    core::cloud_sync::SyncContext context() const {
        infra::config::AppConfig config;
        config.cloud_api_base_url = cloud.base_url();
        return {infra::db::TaskRepository(*database),
                infra::db::SettingsRepository(*database),
                infra::db::ProductLibraryRepository(*database),
                infra::db::ProductWorkspaceSnapshotRepository(*database),
                infra::db::ModelLibraryRepository(*database),
                infra::db::SceneLibraryRepository(*database),
                config,
                nullptr,  // no task finishes, so nothing is saved
                key_folder};
    }

    // The same 40 bodies the pass sends, one after another.
    void plain_query_loop(const infra::http::Client& client) const {
        for (int group = 0; group < kGroups; ++group) {
            JsonValue ids = JsonValue::array();
            for (int task = group; task < kGroups * kTasksPerGroup; task += kGroups) ids.push_back(cloud_id_of(task));
            infra::http::Request request;
            request.method = infra::http::Method::Post;
            request.url = cloud.base_url() + "/tasks/query";
            request.headers.push_back({"Content-Type", "application/json"});
            request.bearer_token = token_of(group);
            request.body = infra::json::write_value({{"taskIds", ids}});
            auto outcome = client.send(request);
            if (!outcome || !outcome->is_success()) throw std::runtime_error("plain query failed");
        }
    }

    testing::TempFolder scratch;
    std::filesystem::path database_path = scratch / ".local" / "app.db";
    std::filesystem::path key_folder = scratch / "keys";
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

    double pass_ms = 0;
    double loop_ms = 0;
    std::size_t requests = 0;
    std::uint32_t commits = 0;
    for (auto _ : state) {
        const std::size_t requests_before = fixture.cloud.requests_to("POST", "/tasks/query").size();
        const std::uint32_t commits_before = file_change_counter(fixture.database_path);
        auto start = Clock::now();
        auto passed = core::cloud_sync::sync_pending_cloud_tasks(context);
        pass_ms = milliseconds_since(start);
        if (!passed) throw std::runtime_error(passed.message());
        requests = fixture.cloud.requests_to("POST", "/tasks/query").size() - requests_before;
        commits = file_change_counter(fixture.database_path) - commits_before;

        start = Clock::now();
        fixture.plain_query_loop(client);
        loop_ms = milliseconds_since(start);
        state.SetIterationTime(pass_ms / 1000.0);
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["requests_min"] = kGroups;
    state.counters["pass_ms"] = pass_ms;
    state.counters["plain_loop_ms"] = loop_ms;
    state.counters["pass_vs_loop"] = pass_ms / loop_ms;
    state.counters["commits"] = commits;
} catch (const std::exception& failure) {
    bench::skip(state, failure);
}

BENCHMARK(BM_OnePassOver2000RunningTasksIn40Groups)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantro
