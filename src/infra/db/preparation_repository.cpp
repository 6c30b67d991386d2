/*
 * Keeps preparation progress in a job table and a history table, and reads both back as records.
 * Saving writes one progress to both tables under one lock. Reading goes through the two row
 * mappers, which check phase words, log JSON and integer ranges and give an error instead of a
 * partly filled record. The interruption update rewrites rows in place by their running flag.
 * Column lists, position enums, SQL parameters and bind arguments are matched by position only, so
 * they have to change together.
 */
#include "infra/db/preparation_repository.h"

#include <algorithm>
#include <limits>

#include "infra/json/record.h"

namespace vantro::infra::db {
namespace {

using infra::json::read_text;
using infra::json::write_text;

// The fourteen columns of a job row, in the order every select names them.
constexpr std::string_view kJobColumns =
    "run_id, product_type, running, phase, current_item, completed_steps, total_steps, downloaded_bytes, "
    "total_bytes, cancellable, message, logs_json, error, updated_at";

// Zero-based positions in kJobColumns, while SQL parameters count from one: phase is read at 3 but
// bound as ?4. Reordering the list without this enum makes the mapper read the wrong column.
enum JobColumn : int {
    kJobRunId,
    kJobProductType,
    kJobRunning,
    kJobPhase,
    kJobCurrentItem,
    kJobCompletedSteps,
    kJobTotalSteps,
    kJobDownloadedBytes,
    kJobTotalBytes,
    kJobCancellable,
    kJobMessage,
    kJobLogsJson,
    kJobError,
    kJobUpdatedAt,
};

// The twelve columns of a run row, in the order every select names them.
constexpr std::string_view kRunColumns =
    "run_id, product_type, running, phase, message, logs_json, error, completed_steps, total_steps, "
    "downloaded_bytes, total_bytes, updated_at";

// The positions part from JobColumn after phase: message is 4 here and 10 there, so the two enums
// cannot stand in for each other.
enum RunColumn : int {
    kRunRunId,
    kRunProductType,
    kRunRunning,
    kRunPhase,
    kRunMessage,
    kRunLogsJson,
    kRunError,
    kRunCompletedSteps,
    kRunTotalSteps,
    kRunDownloadedBytes,
    kRunTotalBytes,
    kRunUpdatedAt,
};

constexpr std::int64_t kRunsPerProductType = 12;
constexpr std::int64_t kRunsOverall = 20;

// Every statement names its columns: a migration appended run_id after
// updated_at in older files, so the table order differs from file to file.
constexpr std::string_view kUpsertJobSql =
    "INSERT INTO preparation_jobs (run_id, product_type, running, phase, current_item, completed_steps, "
    "total_steps, downloaded_bytes, total_bytes, cancellable, message, logs_json, error, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
    "ON CONFLICT(product_type) DO UPDATE SET run_id = excluded.run_id, running = excluded.running, "
    "phase = excluded.phase, current_item = excluded.current_item, completed_steps = excluded.completed_steps, "
    "total_steps = excluded.total_steps, downloaded_bytes = excluded.downloaded_bytes, "
    "total_bytes = excluded.total_bytes, cancellable = excluded.cancellable, message = excluded.message, "
    "logs_json = excluded.logs_json, error = excluded.error, updated_at = excluded.updated_at";

// REPLACE removes the old row of the run and inserts a new one. An ON CONFLICT update would keep
// the old rowid and so break the order list_runs gives to runs of the same millisecond.
constexpr std::string_view kReplaceRunSql =
    "INSERT OR REPLACE INTO preparation_job_runs (run_id, product_type, running, phase, message, logs_json, error, "
    "completed_steps, total_steps, downloaded_bytes, total_bytes, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// Matches any non-zero flag, just as the mappers read it. The run id, item, step counts and byte
// counts stay as the interrupted run left them. Since the update clears the flag, running it again
// finds nothing.
constexpr std::string_view kInterruptJobsSql =
    "UPDATE preparation_jobs SET running = 0, cancellable = 0, phase = ?1, message = ?2, logs_json = ?3, "
    "error = ?4, updated_at = ?5 WHERE running <> 0";

// The history has no cancellable column; otherwise the parameters are numbered as in
// kInterruptJobsSql, so both take the same arguments. An update keeps the rowid, so runs
// interrupted together, which share one time, are still listed last saved first.
constexpr std::string_view kInterruptRunsSql =
    "UPDATE preparation_job_runs SET running = 0, phase = ?1, message = ?2, logs_json = ?3, error = ?4, "
    "updated_at = ?5 WHERE running <> 0";

// The column number serves only to place the error; the text has already been read by the caller.
Result<std::vector<std::string>> parse_logs(const Row& row, int column, const std::string& text) {
    auto logs = read_text<std::vector<std::string>>(text);
    if (!logs) return row.conversion_error(column, logs.message());
    return std::move(logs).value();
}

// An unknown word is an error, not a fallback to Idle: "Completed" with a capital fails, since
// only "completed" is in the table.
Result<PreparationPhase> parse_phase(const Row& row, int column, const std::string& word) {
    auto phase = preparation_phase_from_word(word);
    if (!phase) return row.conversion_error(column, fmt::format("unknown preparation phase: {}", word));
    return *phase;
}

// Reads SQLite's signed integer into a narrower or unsigned type without wrapping. For 32 bits
// 4294967295 passes and 4294967296 fails.
template <class Unsigned>
Result<Unsigned> unsigned_integer(const Row& row, int column) {
    const std::int64_t value = TRY(row.integer(column));
    // The sign has to be tested before the cast: -1 cast to 64 unsigned bits is the largest value
    // there is and would pass the upper bound of a 64-bit field.
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<Unsigned>::max())
        return fail("Integral value out of range at index {}: {}", column, value);
    return static_cast<Unsigned>(value);
}

// NULL is tested before the integer is read, so an unknown total stays absent and remains distinct
// from a stored 0.
Result<std::optional<std::uint64_t>> optional_unsigned64(const Row& row, int column) {
    if (row.storage_class(column) == StorageClass::Null) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(TRY(unsigned_integer<std::uint64_t>(row, column)));
}

Result<bool> flag(const Row& row, int column) { return TRY(row.integer(column)) != 0; }

// The first failing TRY ends the mapping, so the order decides which error is reported: a row with
// both malformed logs and an unknown phase reports the logs.
Result<PreparationProgress> map_job_row(const Row& row) {
    auto phase_word = TRY(row.text(kJobPhase));
    auto logs_text = TRY(row.text(kJobLogsJson));
    PreparationProgress job;
    job.logs = TRY(parse_logs(row, kJobLogsJson, logs_text));
    job.run_id = TRY(row.text(kJobRunId));
    job.product_type = TRY(row.text(kJobProductType));
    job.running = TRY(flag(row, kJobRunning));
    job.phase = TRY(parse_phase(row, kJobPhase, phase_word));
    job.current_item = TRY(row.optional_text(kJobCurrentItem));
    job.completed_steps = TRY(unsigned_integer<std::uint32_t>(row, kJobCompletedSteps));
    job.total_steps = TRY(unsigned_integer<std::uint32_t>(row, kJobTotalSteps));
    job.downloaded_bytes = TRY(unsigned_integer<std::uint64_t>(row, kJobDownloadedBytes));
    job.total_bytes = TRY(optional_unsigned64(row, kJobTotalBytes));
    job.cancellable = TRY(flag(row, kJobCancellable));
    job.message = TRY(row.text(kJobMessage));
    job.error = TRY(row.optional_text(kJobError));
    job.updated_at = TRY(unsigned_integer<std::uint64_t>(row, kJobUpdatedAt));
    return job;
}

// Checks in the same order as map_job_row, but with the RunColumn positions.
Result<PreparationRunRecord> map_run_row(const Row& row) {
    auto phase_word = TRY(row.text(kRunPhase));
    auto logs_text = TRY(row.text(kRunLogsJson));
    PreparationRunRecord run;
    run.logs = TRY(parse_logs(row, kRunLogsJson, logs_text));
    run.run_id = TRY(row.text(kRunRunId));
    run.product_type = TRY(row.text(kRunProductType));
    run.running = TRY(flag(row, kRunRunning));
    run.phase = TRY(parse_phase(row, kRunPhase, phase_word));
    run.message = TRY(row.text(kRunMessage));
    run.error = TRY(row.optional_text(kRunError));
    run.completed_steps = TRY(unsigned_integer<std::uint32_t>(row, kRunCompletedSteps));
    run.total_steps = TRY(unsigned_integer<std::uint32_t>(row, kRunTotalSteps));
    run.downloaded_bytes = TRY(unsigned_integer<std::uint64_t>(row, kRunDownloadedBytes));
    run.total_bytes = TRY(optional_unsigned64(row, kRunTotalBytes));
    run.updated_at = TRY(unsigned_integer<std::uint64_t>(row, kRunUpdatedAt));
    return run;
}

// The schema stores signed 64-bit integers; no count or time of this system
// comes near the limit, and one that did would be stored as the limit.
std::int64_t stored(std::uint64_t value) {
    // A plain cast would turn 9223372036854775808 into a negative number, which unsigned_integer
    // refuses on reading; capped, it is stored as 9223372036854775807 and reads back.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// Absent stays absent instead of becoming 0, the counterpart of optional_unsigned64.
std::optional<std::int64_t> stored(const std::optional<std::uint64_t>& value) {
    if (!value) return std::nullopt;
    return stored(*value);
}

std::int64_t stored_flag(bool value) { return value ? 1 : 0; }

}  // namespace

// A product type without a job row gives an empty optional, which is a success; errors are kept
// for the database and for rows that do not map.
Result<std::optional<PreparationProgress>> PreparationRepository::get_job(std::string_view product_type) const {
    auto session = TRY(database_.lock());
    auto statement =
        TRY(session.prepare(fmt::format("SELECT {} FROM preparation_jobs WHERE product_type = ?1", kJobColumns)));
    TRY(statement.bind_all(product_type));
    return statement.query_optional(&map_job_row);
}

Result<std::vector<PreparationRunRecord>> PreparationRepository::list_runs(
    std::optional<std::string_view> product_type) const {
    // Runs of one millisecond keep the order they were saved in: every save
    // replaces the row, which gives it the next rowid.
    auto session = TRY(database_.lock());
    if (product_type) {
        auto statement = TRY(session.prepare(fmt::format("SELECT {} FROM preparation_job_runs WHERE product_type = ?1 "
                                                         "ORDER BY updated_at DESC, rowid DESC LIMIT ?2",
                                                         kRunColumns)));
        TRY(statement.bind_all(*product_type, kRunsPerProductType));
        return statement.query_all(&map_run_row);
    }
    // The limit counts across product types: if one type has the 20 newest runs, the others do not
    // appear here, though their own listings still show them.
    auto statement = TRY(session.prepare(
        fmt::format("SELECT {} FROM preparation_job_runs ORDER BY updated_at DESC, rowid DESC LIMIT ?1", kRunColumns)));
    TRY(statement.bind_all(kRunsOverall));
    return statement.query_all(&map_run_row);
}

// Needs no limit, because the upsert on product_type keeps one row for each product type.
Result<std::vector<PreparationProgress>> PreparationRepository::list_jobs() const {
    auto session = TRY(database_.lock());
    auto statement =
        TRY(session.prepare(fmt::format("SELECT {} FROM preparation_jobs ORDER BY updated_at DESC", kJobColumns)));
    return statement.query_all(&map_job_row);
}

// A new run id overwrites the job row but adds a history row: saving run A and then run B of one
// product type leaves one job, showing B, and two runs. The current item and the cancellable flag
// reach only the job row.
Status PreparationRepository::save(const PreparationProgress& progress) const {
    // The texts are made before the lock is taken and serve both statements.
    const std::string logs_json = write_text(progress.logs);
    const std::string_view phase = to_word(progress.phase);

    // Two statements, each committed by itself: a history row that cannot be
    // written still leaves the job row, which the page polls, up to date.
    auto session = TRY(database_.lock());
    // If this fails, the function returns before the history is touched.
    TRY(session.connection().execute(kUpsertJobSql, progress.run_id, progress.product_type, stored_flag(progress.running),
                                     phase, progress.current_item, stored(progress.completed_steps),
                                     stored(progress.total_steps), stored(progress.downloaded_bytes),
                                     stored(progress.total_bytes), stored_flag(progress.cancellable), progress.message,
                                     logs_json, progress.error, stored(progress.updated_at)));
    // The arguments follow the run column order, with message, logs and error ahead of the counts.
    // A failure here is returned to the caller although the job row has already changed.
    TRY(session.connection().execute(kReplaceRunSql, progress.run_id, progress.product_type, stored_flag(progress.running),
                                     phase, progress.message, logs_json, progress.error,
                                     stored(progress.completed_steps), stored(progress.total_steps),
                                     stored(progress.downloaded_bytes), stored(progress.total_bytes),
                                     stored(progress.updated_at)));
    return ok();
}

// Rows are chosen by the running flag alone, so call this before any new run starts: a live run
// would be marked failed too. The stored logs are replaced by the single interruption message.
Status PreparationRepository::mark_interrupted(std::uint64_t now_ms) const {
    const std::string logs_json = write_text(std::vector<std::string>{std::string(kInterruptedMessage)});
    const std::string_view failed = to_word(PreparationPhase::Failed);

    auto session = TRY(database_.lock());
    TRY(session.connection().execute(kInterruptJobsSql, failed, kInterruptedMessage, logs_json, kInterruptedError,
                                     stored(now_ms)));
    // If this fails, the jobs are already marked; a repeated call skips them and still finds the
    // runs, whose flags are unchanged.
    TRY(session.connection().execute(kInterruptRunsSql, failed, kInterruptedMessage, logs_json, kInterruptedError,
                                     stored(now_ms)));
    return ok();
}

}  // namespace vantro::infra::db
