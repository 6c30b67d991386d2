// Cost of opening app.db and of the settings repository, each measured next to
// the bare SQLite work underneath it (for a new file: the same schema scripts
// and migrations run in one single transaction). Every benchmark times the subject and its
// baseline in the same iteration; the time column is the subject, the counters
// give the baseline's time per iteration and the ratio subject / baseline.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_failure.h"
#include "infra/db/connection.h"
#include "infra/db/database.h"
#include "infra/db/migrations.h"
#include "infra/db/schema.h"
#include "infra/db/settings_repository.h"

namespace database_bench {

using vantro::infra::db::Database;
using vantro::infra::db::SettingsRepository;

// Owns a uniquely named directory from construction to destruction. Copying is deleted because two
// owners would each remove the same tree. Declare it before anything that opens files inside, so
// that those are closed first.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantro-db-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters in place, hence the writable
        // buffer; path_ is taken from it afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, which matters because
        // an exception leaving a destructor ends the program.
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void remove_database_files(const std::filesystem::path& path) {
    // The side files go along with the main one, since SQLite could take a leftover journal or log
    // as belonging to the next file of that name. A missing file is no error for remove(), so this
    // also works before the first run.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

template <class Work>
double seconds_of(Work&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `prepare` (untimed) before each of `subject` and `baseline`, and reports both.
template <class Prepare, class Subject, class Baseline>
void run_paired(benchmark::State& state, Prepare prepare, Subject subject, Baseline baseline) {
    // Both totals run over all iterations, so the counters describe the whole run while the time
    // column is fed one iteration at a time.
    double subject_total = 0;
    double baseline_total = 0;
    for (auto _ : state) {
        try {
            // Runs once for each side because the first may use up the state it was given: after
            // the subject has created app.db, the baseline needs it gone again to do the same
            // work.
            prepare();
            double subject_seconds = seconds_of(subject);
            prepare();
            double baseline_seconds = seconds_of(baseline);
            state.SetIterationTime(subject_seconds);
            subject_total += subject_seconds;
            baseline_total += baseline_seconds;
        } catch (const std::exception& failure) {
            // The failure is caught inside the loop so that the run can be marked and left at
            // once; the library expects the loop to end after SkipWithError.
            state.SkipWithError(failure.what());
            break;
        }
    }
    // The flag divides by the number of iterations: 0.004 s over two iterations is shown as 2000.
    state.counters["baseline_us"] = benchmark::Counter(baseline_total * 1e6, benchmark::Counter::kAvgIterations);
    // A ratio of sums, so long iterations weigh more than short ones: subjects of 3 and 5 ms over
    // baselines of 1 and 3 ms give 8 / 4 = 2. Without any baseline time, as after an early
    // failure, it reports 0 and avoids the division.
    state.counters["ratio"] = baseline_total > 0 ? subject_total / baseline_total : 0;
}

void open_or_fail(const std::filesystem::path& path) {
    // The database is a local, so closing it falls within the measured time, just as the raw
    // baselines close their handles.
    auto database = Database::open(path);
    if (!database) throw std::runtime_error(database.message());
}

// Every statement of the start-up, all committed at once: what the file's
// creation costs at the least, since a new file needs every one of them.
void schema_in_one_transaction(const std::filesystem::path& path) {
    using vantro::infra::db::Connection;
    auto connection = Connection::open(path);
    if (!connection) throw std::runtime_error(connection.message());
    // The scripts come first, and TRY leaves the lambda with their error, so the migrations run
    // just on a schema that was fully set up. Either error comes back through in_transaction and
    // is thrown below.
    auto created = connection->in_transaction([&]() -> vantro::Status {
        TRY(vantro::infra::db::run_schema_scripts(*connection));
        return vantro::infra::db::run_migrations(*connection);
    });
    if (!created) throw std::runtime_error(created.message());
}

void raw_open_close(const std::filesystem::path& path) {
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // SQLite opens a file lazily and reads no schema until a statement needs it, so this baseline
    // is little more than getting a handle. A failed open can still hand one back, which is why it
    // is closed before the throw.
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        throw std::runtime_error("sqlite3_open_v2 failed");
    }
    sqlite3_close_v2(handle);
}

void raw_exec(const std::filesystem::path& path, const char* sql) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* message = nullptr;
    // sqlite3_exec runs all the statements in the text in turn and stops at the first error.
    int result_code = sqlite3_exec(handle, sql, nullptr, nullptr, &message);
    // The message belongs to SQLite and is null on success, so it is copied into a string before
    // being freed. The throw waits until the handle is closed too.
    std::string error = message == nullptr ? "" : message;
    sqlite3_free(message);
    sqlite3_close_v2(handle);
    if (result_code != SQLITE_OK) throw std::runtime_error(error);
}

// An older layout with some rows in every table the migrations rewrite.
constexpr const char* kLegacyLayout = R"sql(
BEGIN;
CREATE TABLE tasks (id TEXT PRIMARY KEY, type TEXT NOT NULL, definition_version TEXT NOT NULL,
    executor_type TEXT NOT NULL, status TEXT NOT NULL, input_json TEXT NOT NULL, output_json TEXT,
    progress REAL, error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO tasks SELECT 'task-' || i, 'poster', '1.0', 'local', 'completed', '{"prompt":"p"}', '{}', 1.0,
    NULL, i, i FROM n;
CREATE TABLE product_library (id TEXT PRIMARY KEY, name TEXT NOT NULL, platform_id TEXT NOT NULL,
    selling_points TEXT NOT NULL DEFAULT '', base_image_path TEXT NOT NULL DEFAULT '',
    product_dir_path TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO product_library SELECT 'prod-' || i, 'Product ' || i, 'shop', 'points', '/b.png', '/p', i, i FROM n;
CREATE TABLE preparation_jobs (task_type TEXT PRIMARY KEY, running INTEGER NOT NULL, phase TEXT NOT NULL,
    current_item TEXT, completed_steps INTEGER NOT NULL, total_steps INTEGER NOT NULL,
    downloaded_bytes INTEGER NOT NULL, total_bytes INTEGER, cancellable INTEGER NOT NULL, message TEXT NOT NULL,
    logs_json TEXT NOT NULL, error TEXT, updated_at INTEGER NOT NULL);
INSERT INTO preparation_jobs VALUES ('poster', 0, 'done', NULL, 3, 3, 100, 100, 0, 'ok', '[]', NULL, 1);
CREATE TABLE preparation_job_runs (run_id TEXT PRIMARY KEY, task_type TEXT NOT NULL, running INTEGER NOT NULL,
    phase TEXT NOT NULL, message TEXT NOT NULL, error TEXT, completed_steps INTEGER NOT NULL,
    total_steps INTEGER NOT NULL, downloaded_bytes INTEGER NOT NULL, total_bytes INTEGER,
    updated_at INTEGER NOT NULL);
CREATE INDEX idx_preparation_job_runs_task_type_updated_at ON preparation_job_runs(task_type, updated_at DESC);
CREATE TABLE task_catalog_entries (id TEXT PRIMARY KEY, body TEXT);
CREATE TABLE task_package_entries (id TEXT PRIMARY KEY);
CREATE TABLE runtime_env_configs (id TEXT PRIMARY KEY);
COMMIT;
)sql";

void BM_OpenNewFile(benchmark::State& state) try {
    ScratchDir scratch;
    auto path = scratch.path() / ".local" / "app.db";
    // Done once and untimed. SQLite does not create missing folders, and the preparation step
    // deletes files but leaves this folder standing.
    std::filesystem::create_directories(path.parent_path());
    run_paired(
        state, [&] { remove_database_files(path); }, [&] { open_or_fail(path); },
        [&] { schema_in_one_transaction(path); });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_OpenNewFile)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What every start after the first one pays.
void BM_OpenUpToDateFile(benchmark::State& state) try {
    ScratchDir scratch;
    auto path = scratch.path() / ".local" / "app.db";
    // This untimed open creates the file and brings it up to date, so the timed ones find nothing
    // left to create. Opening uses nothing up, hence the empty preparation.
    open_or_fail(path);
    run_paired(
        state, [] {}, [&] { open_or_fail(path); }, [&] { raw_open_close(path); });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_OpenUpToDateFile)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A connection's first statement makes SQLite read and parse the whole
// schema; the open needs that for its own reads, and every later statement
// would pay it otherwise. Against a bare open whose one read loads the schema
// the ratio shows what remains of ours.
void raw_open_read_schema_close(const std::filesystem::path& path) {
    sqlite3* handle = nullptr;
    // Without the create flag a missing file is an error here, not a new empty database with a
    // misleadingly cheap schema.
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        throw std::runtime_error("sqlite3_open_v2 failed");
    }
    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM sqlite_master", -1, &statement, nullptr);
    // A prepare error is carried over in place of the step's result, so a single check after the
    // clean-up covers both. Finalizing a null statement does nothing, so the failed path needs no
    // branch of its own.
    const int stepped = prepared == SQLITE_OK ? sqlite3_step(statement) : prepared;
    sqlite3_finalize(statement);
    sqlite3_close_v2(handle);
    // COUNT(*) gives exactly one row even for an empty schema, so anything but SQLITE_ROW is a
    // failure.
    if (stepped != SQLITE_ROW) throw std::runtime_error("reading the schema failed");
}

void BM_OpenUpToDateFileBesideASchemaRead(benchmark::State& state) try {
    ScratchDir scratch;
    auto path = scratch.path() / ".local" / "app.db";
    open_or_fail(path);
    // The subject is the same as in the benchmark before; the baseline now includes loading the
    // schema, so that share cancels out of the ratio.
    run_paired(
        state, [] {}, [&] { open_or_fail(path); }, [&] { raw_open_read_schema_close(path); });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_OpenUpToDateFileBesideASchemaRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OpenLegacyFile(benchmark::State& state) try {
    ScratchDir scratch;
    auto legacy = scratch.path() / "legacy.db";
    // The old layout is built once as a template. The connection is closed on return, so the
    // copies are taken from a finished file.
    raw_exec(legacy, kLegacyLayout);
    auto path = scratch.path() / ".local" / "app.db";
    std::filesystem::create_directories(path.parent_path());
    auto fresh_copy = [&] {
        // Removal has to come first: copy_file throws when the target exists. Each timed open
        // needs a new copy, because opening migrates the file and a second open would find that
        // work done.
        remove_database_files(path);
        std::filesystem::copy_file(legacy, path);
    };
    // The baseline opens the same old file but rewrites nothing, so the ratio carries the whole
    // cost of migrating and is not a measure of overhead alone.
    run_paired(state, fresh_copy, [&] { open_or_fail(path); }, [&] { raw_open_close(path); });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_OpenLegacyFile)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A second connection to the same file for the bare statements of the
// baselines. Each statement is prepared once and reset after every call: the
// least that any layer over SQLite can do.
class RawConnection {
public:
    explicit RawConnection(const std::filesystem::path& path) {
        // There is no create flag, so the file must exist already; the settings benchmarks open
        // the Database first, which also sets up the system_settings table.
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open_v2 failed");
    }
    ~RawConnection() {
        // Statements go before the connection, since sqlite3_close_v2 would otherwise keep it
        // alive until the last of them is finalized.
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close_v2(handle_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    template <class... Texts>
    void run(const char* sql, const Texts&... texts) {
        // A reference to the map's slot: a text seen for the first time gets a null entry, which
        // the prepare below fills for later calls. The key is the SQL text itself, so equal texts
        // share a statement wherever they are written.
        sqlite3_stmt*& statement = statements_[sql];
        if (statement == nullptr) sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        // The comma fold works from left to right, so the first text is bound to ?1 and the second
        // to ?2; SQLite counts parameters from 1. With no texts nothing is bound.
        int index = 0;
        (sqlite3_bind_text(statement, ++index, texts, -1, SQLITE_TRANSIENT), ...);
        // A read fetches its first column, so that the baseline also pays for getting the value
        // out. A write without a result returns no row and skips this.
        if (sqlite3_step(statement) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
        // The reset also ends the statement's read or write on the file; left open, it could hold
        // up the other connection's next write.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

private:
    sqlite3* handle_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

void BM_SettingsRead(benchmark::State& state) try {
    ScratchDir scratch;
    auto path = scratch.path() / ".local" / "app.db";
    auto database = Database::open(path);
    if (!database) return state.SkipWithError(database.message().c_str());
    SettingsRepository settings(*database);
    RawConnection raw(path);
    // Both sides look up the same key in the same file, each over its own connection.
    // DoNotOptimize keeps the compiler from dropping a result that nobody uses.
    run_paired(
        state, [] {},
        [&] { benchmark::DoNotOptimize(settings.get_positive_usize("scheduler.max_concurrency", 5)); },
        [&] { raw.run("SELECT value FROM system_settings WHERE key = ?1", "scheduler.max_concurrency"); });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_SettingsRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SettingsWrite(benchmark::State& state) try {
    ScratchDir scratch;
    auto path = scratch.path() / ".local" / "app.db";
    auto database = Database::open(path);
    if (!database) return state.SkipWithError(database.message().c_str());
    SettingsRepository settings(*database);
    RawConnection raw(path);
    // The two sides write different values to one key, so after the first write each finds the
    // other's value and has a real change to store. The raw statement runs outside any explicit
    // transaction and therefore commits by itself on every call.
    run_paired(
        state, [] {}, [&] { benchmark::DoNotOptimize(settings.set("app.locale", "en")); },
        [&] {
            // The upsert works whether or not the key is there yet, so no row has to be prepared
            // for the first iteration.
            raw.run("INSERT INTO system_settings (key, value) VALUES (?1, ?2) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    "app.locale", "fr");
        });
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_SettingsWrite)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace database_bench

