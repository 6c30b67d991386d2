/*
 * Keeps tasks in one SQLite table and reads them back as Task values through map_row, which
 * depends on the column order of kTaskColumns. Writers that stamp a time read the clock before
 * they take the database lock, so a bad clock fails before anything is touched. Changes that
 * depend on the current status carry that test in the UPDATE itself, and the bool they may return
 * tells whether a row passed it. A parent's status, progress and points are derived from its
 * children: mark_queued and insert_all_queued recompute them in the same transaction, while after
 * other child updates refresh_parent_aggregate does it. Paged searches may first narrow the rows
 * through the full-text index, but the LIKE comparison has the last word.
 */
#include "infra/db/task_repository.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <variant>

#include "infra/json/json_text.h"
#include "infra/json/json_writer.h"
#include "infra/json/record.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::infra::db {
namespace {

using infra::json::write_value;

// Column positions of kTaskColumns.
enum Column : int {
    // Positions count from 0 in SELECT order, and map_row reads by them. A column added in the
    // middle of kTaskColumns shifts all later ones, so its entry must go in at the same place
    // here.
    kId,
    kProductType,
    kProductVersion,
    kProductName,
    kFilePath,
    kPointsSpent,
    kExecutorType,
    kStatus,
    kInputJson,
    kOutputJson,
    kProgress,
    kError,
    kCreatedAt,
    kUpdatedAt,
    kCloudResult,
    kParentId,
    kTaskRole,
};

// The IN list of one child-count statement holds at most this many
// identifiers: a page (at most kMaxTaskRows rows) needs one statement, and the
// whole top-level list stays below SQLite's limit on bound parameters.
constexpr std::size_t kChildCountBatch = kMaxTaskRows;

// Turns a clock reading without a value into a failure. Callers do this before locking, so the
// failure leaves the table as it was.
Result<std::int64_t> now_millis() {
    auto now = platform::unix_millis_checked();
    if (!now) return fail("system clock before unix epoch");
    return *now;
}

// Value appears only in the result type, so callers must name it, while Convert is deduced. An
// empty result from convert becomes an error tied to the column: the word "xyz" read as a "task
// status" gives "unknown task status: xyz" when convert does not know it.
template <class Value, class Convert>
Result<Value> convert_word(const Row& row, int column, const std::string& word, Convert convert,
                           std::string_view what) {
    auto value = convert(word);
    if (!value) return row.conversion_error(column, fmt::format("unknown {}: {}", what, word));
    return *value;
}

// Text that does not parse fails the mapping of the whole row, with the parser's message attached
// to the column it came from.
Result<JsonValue> convert_json(const Row& row, int column, const std::string& text) {
    auto value = infra::json::read_text<JsonValue>(text);
    if (!value) return row.conversion_error(column, value.message());
    return std::move(value).value();
}

// SQL NULL becomes an empty optional without being parsed. Text that is present, even the word
// null, goes through the parser, so a missing value and a stored JSON null stay apart.
Result<std::optional<JsonValue>> convert_optional_json(const Row& row, int column,
                                                       const std::optional<std::string>& text) {
    if (!text) return std::optional<JsonValue>{};
    return std::optional<JsonValue>(TRY(convert_json(row, column, *text)));
}

// Stored values outside the 32-bit range are never written by this system;
// should one appear it reads as the nearest value that fits.
std::int32_t narrow_to_int32(std::int64_t value) {
    // The clamp runs in 64 bits before the cast, so nothing wraps: 3000000000 becomes 2147483647
    // and -3000000000 becomes -2147483648. The explicit template argument is needed because the
    // value and the two limits have different types.
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, kMin, kMax));
}

// The writing side of convert_optional_json: a missing value stays missing instead of turning into
// JSON text.
std::optional<std::string> optional_json_text(const std::optional<JsonValue>& value) {
    if (!value) return std::nullopt;
    return write_value(*value);
}

// Widening a float to double loses nothing, so the cast back in map_row restores the same float.
std::optional<double> stored_progress(const std::optional<float>& progress) {
    if (!progress) return std::nullopt;
    return static_cast<double>(*progress);
}

// LIKE treats '%' and '_' as wildcards; the page's search text means them
// literally, so they (and the escape character itself) are escaped.
std::string like_pattern(std::string_view text) {
    // For example, 50%_a becomes %50\%\_a%. The backslashes only work together with the ESCAPE
    // clause in page_condition. Going byte by byte is fine for UTF-8, since these three ASCII
    // bytes never occur inside a longer character.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

// At most this many rows found through the search index are read one by one.
// A text found in more rows (one that nearly every path holds) is searched by
// reading the table in order instead, which is then no slower.
constexpr std::int64_t kMaxIndexCandidates = 10000;

// The index holds every three characters of the searched texts; shorter
// search texts cannot use it.
bool index_can_narrow(std::string_view text) {
    // The text has a third character exactly when its first two take fewer bytes than the whole:
    // "ab" gives 2 < 2 and is refused, "abc" gives 2 < 3 and passes. Text refused here is still
    // searched, by LIKE over the table.
    return platform::is_valid_utf8(text) && text.find('\0') == std::string_view::npos &&
           platform::first_characters(text, 2).size() < text.size();
}

// An FTS5 query that every row holding `text` matches: each of its trigrams,
// somewhere in the row. Inside double quotes every character is literal, and
// a double quote is written twice.
std::string trigram_query(std::string_view text) {
    // Holds the byte offset at which each character begins, plus the end of the text, so a trigram
    // runs from starts[i] to starts[i + 3] whatever the byte length of its characters.
    std::vector<std::size_t> starts;
    // Each pass must advance by at least one byte or the loop would not end. Callers therefore
    // check the text with index_can_narrow first, which turns away invalid UTF-8.
    for (std::size_t offset = 0; offset < text.size();) {
        starts.push_back(offset);
        offset += platform::first_characters(text.substr(offset), 1).size();
    }
    starts.push_back(text.size());
    // A set drops repeats, so "aaaa" asks for "aaa" once. The views point into text, which
    // outlives them.
    std::set<std::string_view> trigrams;
    // For "abcd" starts is 0, 1, 2, 3, 4: index 0 gives abc, index 1 gives bcd, and index 2 stops
    // because 2 + 3 is not below 5. The query becomes "abc" AND "bcd". Text under three characters
    // would give an empty query.
    for (std::size_t index = 0; index + 3 < starts.size(); ++index)
        trigrams.insert(text.substr(starts[index], starts[index + 3] - starts[index]));

    std::string query;
    for (std::string_view trigram : trigrams) {
        if (!query.empty()) query += " AND ";
        query += '"';
        for (char c : trigram) {
            // The trigram a"b is thus written as "a""b" and cannot end the quoted string early.
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
    }
    return query;
}

// The row keys of the tasks that may hold `text`, as a JSON array; none when
// there are more than kMaxIndexCandidates.
Result<std::optional<std::string>> index_candidates(Session& session, std::string_view text) {
    auto statement = TRY(session.prepare("SELECT rowid FROM tasks_search WHERE tasks_search MATCH ?1 LIMIT ?2"));
    // Asking for one row more than the cap lets the loop tell exactly 10000 matches, which are
    // used, from a larger number, which is not.
    TRY(statement.bind_all(trigram_query(text), kMaxIndexCandidates + 1));
    std::string row_keys = "[";
    std::int64_t found = 0;
    while (TRY(statement.step())) {
        // The empty optional means the index did not help and the table is to be read. That
        // differs from no match at all, which returns the list [] and makes the page query find no
        // rows.
        if (++found > kMaxIndexCandidates) return std::optional<std::string>{};
        if (found > 1) row_keys += ',';
        row_keys += std::to_string(TRY(statement.row().integer(0)));
    }
    row_keys += ']';
    return std::optional<std::string>(std::move(row_keys));
}

// One bound value of the page query's condition.
using ConditionValue = std::variant<std::string, std::int64_t>;

// The rows a page is chosen from and the condition they must meet.
struct PageCondition {
    std::string source = "tasks";
    // Children are kept out of pages from the start, and the further tests are appended to this
    // text with AND.
    std::string sql = "WHERE parent_id IS NULL";
    // Read from tasks, the rows come in the order of the listing index, whose
    // ties (tasks of one millisecond) fall by status, then by row_key.
    std::string order = "created_at DESC";
    // The SQL uses bare ? marks, which SQLite numbers by where they stand, so values must be added
    // in the order their marks appear in the finished statement.
    std::vector<ConditionValue> values;  // of source, then of sql
};

// The trimmed search text, when there is one.
std::optional<std::string_view> search_text(const TaskPageQuery& query) {
    // Text made only of white space counts as no search. The result is a view rather than a copy,
    // so the query must outlive it.
    if (!query.search_text) return std::nullopt;
    std::string_view trimmed = platform::trim_white_space(*query.search_text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// `candidates`: the row keys the search index found, when it was asked. The
// tasks are then read by row_key in the order of that list (CROSS JOIN keeps
// it the outer loop), and the comparison still decides, since the index folds
// letters outside ASCII that the comparison keeps.
PageCondition page_condition(const TaskPageQuery& query, std::optional<std::string> candidates) {
    PageCondition condition;
    if (candidates) {
        // This ? stands in the FROM part, ahead of those in the WHERE part, so the candidate list
        // has to be the first value added.
        condition.source =
            "(SELECT value AS candidate FROM json_each(?)) AS found "
            "CROSS JOIN tasks ON tasks.row_key = found.candidate";
        condition.values.emplace_back(std::move(*candidates));
        // The join does not deliver rows in listing-index order, so the ties are spelled out here.
        // Tasks of the same millisecond then keep the same order on either path, which matters
        // when a page boundary falls between them.
        condition.order = "created_at DESC, status DESC, tasks.row_key DESC";
    }
    // A word that names no known status adds no condition, so the page is then not narrowed by
    // status instead of failing or coming back empty.
    if (query.status_filter && task_status_from_word(*query.status_filter)) {
        condition.sql += " AND status = ?";
        condition.values.emplace_back(*query.status_filter);
    }
    // Both time bounds are inclusive: from 1000 to 2000 takes in tasks created at 1000 and at
    // 2000. Either bound may be given alone.
    if (query.created_from_ms) {
        condition.sql += " AND created_at >= ?";
        condition.values.emplace_back(*query.created_from_ms);
    }
    if (query.created_to_ms) {
        condition.sql += " AND created_at <= ?";
        condition.values.emplace_back(*query.created_to_ms);
    }
    if (auto text = search_text(query)) {
        // LIKE folds A to Z and leaves every other letter as it is, which is
        // exactly what LOWER() on both sides did: the same rows match, and no
        // column is copied into a folded form first.
        std::string pattern = like_pattern(*text);
        // The outer parentheses hold the OR together. Without them a match in a later column would
        // let in children and rows outside the status or time filters.
        condition.sql +=
            " AND (file_path LIKE ? ESCAPE '\\' OR COALESCE(product_name,'') LIKE ? ESCAPE '\\'"
            " OR input_json LIKE ? ESCAPE '\\')";
        // One copy of the pattern for each of the three ? marks just appended.
        for (int copy = 0; copy < 3; ++copy) condition.values.emplace_back(pattern);
    }
    return condition;
}

// Bind positions start at 1, hence the increment before use. The visit picks the bind call that
// fits the held type, text or integer. list_page uses this for its page and its count statement,
// so both see the same values in the same order.
Status bind_condition(Statement& statement, const std::vector<ConditionValue>& values) {
    int index = 0;
    for (const auto& value : values) {
        TRY(std::visit([&](const auto& held) { return statement.bind(++index, held); }, value));
    }
    return ok();
}

// These words count as ended when a group's progress is worked out. Being a failure or a cancel
// does not matter here: such a child will not move the group any further.
bool is_finished_word(std::string_view word) {
    return word == "success" || word == "failed" || word == "canceled" || word == "partial_success";
}

// How a group's children stand, as its root's status and progress follow them.
struct GroupCounts {
    // partial_success has no field of its own and shows only in finished, so finished can be
    // larger than succeeded, failed and canceled together.
    std::int64_t total = 0;
    std::int64_t finished = 0;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::int64_t canceled = 0;
    bool any_running = false;

    // Takes a status with the number of children that have it. After ("success", 2),
    // ("partial_success", 1) and ("running", 1), total is 4, finished is 3, succeeded is 2 and
    // any_running is true.
    void add(std::string_view status, std::int64_t children) {
        total += children;
        if (is_finished_word(status)) finished += children;
        if (status == "success") succeeded += children;
        if (status == "failed") failed += children;
        if (status == "canceled") canceled += children;
        if (status == "running") any_running = true;
    }
};

// The children counted by status in one walk over the group's entries in
// idx_tasks_parent_id_created_at, which holds each child's status: no row is
// read and no status copied out per child, so a group whose children are
// queued, started or ended one at a time costs a short walk of the index per
// child rather than a read of every child's status.
Result<GroupCounts> group_counts(Session& session, std::string_view parent_id) {
    // GROUP BY gives no row at all for a parent without children, so the counts then stay 0.
    // recompute_group relies on that to recognise such a parent.
    auto statement =
        TRY(session.prepare("SELECT status, COUNT(*) FROM tasks WHERE parent_id = ?1 GROUP BY status"));
    TRY(statement.bind_all(parent_id));
    GroupCounts counts;
    while (TRY(statement.step())) {
        Row row = statement.row();
        auto status = TRY(row.text(0));
        counts.add(status, TRY(row.integer(1)));
    }
    return counts;
}

}  // namespace

// Serves as the row callback of the task queries, so those must select exactly kTaskColumns. One
// unknown word or malformed JSON text fails the row instead of yielding a half-filled Task. The
// child totals are not among the columns and come from child_counts.
Result<Task> TaskRepository::map_row(const Row& row) {
    auto executor_word = TRY(row.text(kExecutorType));
    auto status_word = TRY(row.text(kStatus));
    auto input_text = TRY(row.text(kInputJson));
    auto output_text = TRY(row.optional_text(kOutputJson));
    auto cloud_result_text = TRY(row.optional_text(kCloudResult));
    auto parent_id = TRY(row.optional_text(kParentId));
    auto role_word = TRY(row.text(kTaskRole));

    Task task;
    task.id = TRY(row.text(kId));
    task.product_type = TRY(row.text(kProductType));
    task.product_version = TRY(row.text(kProductVersion));
    task.product_name = TRY(row.text(kProductName));
    task.file_path = TRY(row.text(kFilePath));
    task.points_spent = narrow_to_int32(TRY(row.integer(kPointsSpent)));

    task.executor_type = TRY(convert_word<ExecutorType>(row, kExecutorType, executor_word, executor_type_from_word,
                                                        "executor type"));
    task.status = TRY(convert_word<TaskStatus>(row, kStatus, status_word, task_status_from_word, "task status"));
    task.input = TRY(convert_json(row, kInputJson, input_text));
    task.output = TRY(convert_optional_json(row, kOutputJson, output_text));
    task.cloud_result = TRY(convert_optional_json(row, kCloudResult, cloud_result_text));

    auto progress = TRY(row.optional_real(kProgress));
    if (progress) task.progress = static_cast<float>(*progress);
    task.error = TRY(row.optional_text(kError));
    task.created_at = TRY(row.integer(kCreatedAt));
    task.updated_at = TRY(row.integer(kUpdatedAt));
    task.parent_id = std::move(parent_id);

    task.task_role = TRY(convert_word<TaskRole>(row, kTaskRole, role_word, task_role_from_word, "task role"));
    return task;
}

namespace {

// The parameters follow the column list, and run_insert binds by position, so the two must change
// together. Each number is the matching Column value plus one: kStatus is 7 and its parameter is
// ?8.
constexpr std::string_view kInsertSql =
    "INSERT INTO tasks (id, product_type, product_version, product_name, file_path, points_spent, executor_type, "
    "status, input_json, output_json, progress, error, created_at, updated_at, cloud_result, parent_id, task_role) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

// A task's values as the insert binds them, written before the lock is taken.
struct InsertValues {
    // Points at the caller's task without copying it, so the task must stay alive and in place
    // until run_insert has finished. The JSON texts are owned here.
    const Task* task;
    std::string input_json;
    std::optional<std::string> output_json;
    std::optional<std::string> cloud_result_json;
};

InsertValues insert_values(const Task& task) {
    return {&task, write_value(task.input), optional_json_text(task.output), optional_json_text(task.cloud_result)};
}

// Works within a session the caller already holds and opens no transaction, which leaves it to the
// caller whether several inserts stand or fall together.
Status run_insert(Session& session, const InsertValues& values) {
    const Task& task = *values.task;
    auto statement = TRY(session.prepare(kInsertSql));
    TRY(statement.bind_all(task.id, task.product_type, task.product_version, task.product_name, task.file_path,
                           task.points_spent, to_word(task.executor_type), to_word(task.status), values.input_json,
                           values.output_json, stored_progress(task.progress), task.error, task.created_at,
                           task.updated_at, values.cloud_result_json, task.parent_id, to_word(task.task_role)));
    TRY(statement.execute());
    return ok();
}

}  // namespace

// The JSON is written before the lock, so other users of the database do not wait for it. A single
// INSERT is atomic in SQLite and needs no transaction around it.
Status TaskRepository::insert(const Task& task) const {
    auto values = insert_values(task);
    auto session = TRY(database_.lock());
    return run_insert(session, values);
}

Status TaskRepository::insert_all(std::span<const Task> tasks) const {
    std::vector<InsertValues> rows;
    rows.reserve(tasks.size());
    // Writing all the JSON texts first keeps the lock and the transaction down to the inserts
    // themselves.
    for (const auto& task : tasks) rows.push_back(insert_values(task));

    auto session = TRY(database_.lock());
    return session.connection().in_transaction([&]() -> Status {
        // A failed insert leaves the lambda at once, so the remaining rows are not tried and
        // in_transaction receives the failure.
        for (const auto& values : rows) TRY(run_insert(session, values));
        return ok();
    });
}

// An id that is not in the table gives an empty optional inside a successful result, so callers
// can tell it from a failed read.
Result<std::optional<Task>> TaskRepository::get(std::string_view id) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(fmt::format("SELECT {} FROM tasks WHERE id = ?1", kTaskColumns)));
    TRY(statement.bind_all(id));
    return statement.query_optional(&TaskRepository::map_row);
}

// Does not report how many rows changed: an id that does not exist, or a status test that fails,
// still returns ok. Arguments bind to ?1, ?2 and so on in the order passed. Being a template
// defined in a source file, it must stand before its uses here.
Status TaskRepository::update(std::string_view sql, auto&&... values) const {
    auto session = TRY(database_.lock());
    TRY(session.connection().execute(sql, values...));
    return ok();
}

// For statements that test the status in their WHERE clause, false tells the caller that the task
// is gone or has already left that status.
Result<bool> TaskRepository::update_changed(std::string_view sql, auto&&... values) const {
    auto session = TRY(database_.lock());
    auto changed = TRY(session.connection().execute(sql, values...));
    return changed > 0;
}

// Checking the old status and writing the new one in a single UPDATE leaves no gap for another
// writer. Only failed and canceled tasks go back to pending; for others the result is false and
// the row keeps its output and error.
Result<bool> TaskRepository::reset_for_retry(std::string_view id) const {
    auto now = TRY(now_millis());
    auto session = TRY(database_.lock());
    auto changed = TRY(session.connection().execute(
        "UPDATE tasks SET status = 'pending', progress = 0.0, output_json = NULL, cloud_result = NULL, error = NULL, "
        "updated_at = ?1 WHERE id = ?2 AND status IN ('failed', 'canceled')",
        now, id));
    return changed > 0;
}

// Running tasks are left alone here and are handled by cancel_running. A task in a status not
// listed stays unchanged, and the call still returns ok.
Status TaskRepository::cancel(std::string_view id) const {
    auto now = TRY(now_millis());
    return update("UPDATE tasks SET status = 'canceled', updated_at = ?1 "
                  "WHERE id = ?2 AND status IN ('pending', 'queued', 'failed')",
                  now, id);
}

// Writes whatever the old status was, so it can also replace an outcome. Progress, output and
// error keep their values.
Status TaskRepository::set_status(std::string_view id, TaskStatus status) const {
    auto now = TRY(now_millis());
    return update("UPDATE tasks SET status = ?1, updated_at = ?2 WHERE id = ?3", to_word(status), now, id);
}

// If two callers try to start the same queued task, only the first UPDATE still finds it queued.
// The other gets false and must not run it.
Result<bool> TaskRepository::start_running(std::string_view id) const {
    auto now = TRY(now_millis());
    return update_changed("UPDATE tasks SET status = 'running', error = NULL, updated_at = ?1 "
                          "WHERE id = ?2 AND status = 'queued'",
                          now, id);
}

// The status test keeps a late report from touching a task that was canceled or ended in the
// meantime; false tells the reporter so.
Result<bool> TaskRepository::set_running_progress(std::string_view id, float progress) const {
    auto now = TRY(now_millis());
    return update_changed("UPDATE tasks SET progress = ?1, error = NULL, updated_at = ?2 "
                          "WHERE id = ?3 AND status = 'running'",
                          static_cast<double>(progress), now, id);
}

// Progress and output go into one statement, so a reader does not find the new figure beside the
// old output.
Result<bool> TaskRepository::set_running_progress_output(std::string_view id, float progress,
                                                         const JsonValue& output) const {
    auto now = TRY(now_millis());
    std::string output_json = write_value(output);
    return update_changed("UPDATE tasks SET progress = ?1, output_json = ?2, error = NULL, updated_at = ?3 "
                          "WHERE id = ?4 AND status = 'running'",
                          static_cast<double>(progress), output_json, now, id);
}

// Clears cloud_result, whereas complete_task stores one. If a cancel got in first, the output is
// dropped and the result is false.
Result<bool> TaskRepository::complete_running(std::string_view id, const JsonValue& output) const {
    auto now = TRY(now_millis());
    std::string output_json = write_value(output);
    return update_changed("UPDATE tasks SET status = 'success', progress = 1.0, output_json = ?1, cloud_result = NULL, "
                          "error = NULL, updated_at = ?2 WHERE id = ?3 AND status = 'running'",
                          output_json, now, id);
}

// Progress and output stay as last reported, so a failed task still shows how far it came.
// reset_for_retry is what clears them.
Result<bool> TaskRepository::fail_running(std::string_view id, std::string_view error) const {
    auto now = TRY(now_millis());
    return update_changed("UPDATE tasks SET status = 'failed', error = ?1, updated_at = ?2 "
                          "WHERE id = ?3 AND status = 'running'",
                          error, now, id);
}

// Covers the one status that cancel leaves out. As there, progress, output and error are kept.
Result<bool> TaskRepository::cancel_running(std::string_view id) const {
    auto now = TRY(now_millis());
    return update_changed("UPDATE tasks SET status = 'canceled', updated_at = ?1 WHERE id = ?2 AND status = 'running'",
                          now, id);
}

Status TaskRepository::mark_queued(std::span<const std::string> ids) const {
    auto now = TRY(now_millis());
    auto session = TRY(database_.lock());
    return session.connection().in_transaction([&]() -> Status {
        std::vector<std::optional<std::string>> parents;
        for (const auto& id : ids) {
            // Only a task that has not ended: a cancel or an outcome that
            // landed before the enqueue stands, and no row answers for it.
            auto statement = TRY(session.prepare(
                "UPDATE tasks SET status = 'queued', progress = 0.0, updated_at = ?1, error = NULL WHERE id = ?2 "
                "AND status IN ('pending', 'queued', 'running') RETURNING parent_id"));
            TRY(statement.bind_all(now, id));
            // There are two layers of optional here: the outer one is empty when the UPDATE
            // touched no row, the inner one when the task has no parent.
            auto parent = TRY(statement.query_optional([](const Row& row) { return row.optional_text(0); }));
            if (parent) parents.push_back(std::move(*parent));
        }
        // Running this inside the same transaction makes the children and their group's figures
        // change together, with the same timestamp.
        return recompute_groups(session, parents, now);
    });
}

// Inserts the first list as it is and the second as queued. Doing both in one step means no task
// of the second list is ever stored in an earlier status.
Status TaskRepository::insert_all_queued(std::span<const Task> tasks, std::span<const Task> queued) const {
    auto now = TRY(now_millis());
    // The span is read-only, so the queued state is set on copies.
    std::vector<Task> marked(queued.begin(), queued.end());
    for (auto& task : marked) {
        task.status = TaskStatus::Queued;
        task.progress = 0.0f;
        task.error.reset();
        task.updated_at = now;
    }
    std::vector<InsertValues> rows;
    rows.reserve(tasks.size() + marked.size());
    for (const auto& task : tasks) rows.push_back(insert_values(task));
    // These rows point into marked, which therefore must not grow or be destroyed before the
    // inserts have run.
    for (const auto& task : marked) rows.push_back(insert_values(task));
    std::vector<std::optional<std::string>> parents;
    parents.reserve(marked.size());
    for (const auto& task : marked) parents.push_back(task.parent_id);

    auto session = TRY(database_.lock());
    return session.connection().in_transaction([&]() -> Status {
        // All inserts come before the recompute: a group root passed in the same call must already
        // have its row, or the UPDATE of its status would find nothing.
        for (const auto& values : rows) TRY(run_insert(session, values));
        return recompute_groups(session, parents, now);
    });
}

namespace {
// Shared by the single and the batch form, so both clear the error and bind in the same order.
constexpr std::string_view kSetStatusProgressOutput =
    "UPDATE tasks SET status = ?1, progress = ?2, output_json = ?3, error = NULL, updated_at = ?4 WHERE id = ?5";
}  // namespace

Status TaskRepository::set_status_progress_output(std::string_view id, TaskStatus status, float progress,
                                                  const JsonValue& output) const {
    auto now = TRY(now_millis());
    std::string output_json = write_value(output);
    return update(kSetStatusProgressOutput, to_word(status), static_cast<double>(progress), output_json, now, id);
}

// output_texts[index] belongs to updates[index], so the two must keep the same order. An update
// whose id is not in the table changes nothing and does not stop the others.
Status TaskRepository::set_status_progress_outputs(std::span<const StatusProgressOutput> updates) const {
    auto now = TRY(now_millis());
    std::vector<std::string> output_texts;
    output_texts.reserve(updates.size());
    for (const auto& update : updates) output_texts.push_back(write_value(update.output));

    auto session = TRY(database_.lock());
    return session.connection().in_transaction([&]() -> Status {
        for (std::size_t index = 0; index < updates.size(); ++index) {
            const auto& update = updates[index];
            TRY(session.connection().execute(kSetStatusProgressOutput, to_word(update.status),
                                             static_cast<double>(update.progress), output_texts[index], now,
                                             update.id));
        }
        return ok();
    });
}

// Replaces the stored figure and does not add to it. For a task with children, the next
// recompute_group overwrites it with the children's sum.
Status TaskRepository::set_points_spent(std::string_view id, std::int32_t points) const {
    auto now = TRY(now_millis());
    return update("UPDATE tasks SET points_spent = ?1, updated_at = ?2 WHERE id = ?3", points, now, id);
}

// Passing no value clears the stored result. Status and progress are not touched.
Status TaskRepository::set_cloud_result(std::string_view id, const std::optional<JsonValue>& cloud_result) const {
    auto now = TRY(now_millis());
    auto cloud_result_json = optional_json_text(cloud_result);
    return update("UPDATE tasks SET cloud_result = ?1, updated_at = ?2 WHERE id = ?3", cloud_result_json, now, id);
}

// Unlike complete_running, this does not ask for a running task, so it completes the task from any
// status.
Status TaskRepository::complete_task(std::string_view id, const JsonValue& output,
                                     const std::optional<JsonValue>& cloud_result) const {
    auto now = TRY(now_millis());
    std::string output_json = write_value(output);
    auto cloud_result_json = optional_json_text(cloud_result);
    return update("UPDATE tasks SET status = 'success', progress = 1.0, output_json = ?1, cloud_result = ?2, "
                  "error = NULL, updated_at = ?3 WHERE id = ?4",
                  output_json, cloud_result_json, now, id);
}

// Has no status test, so it also records a failure for a task that never started running.
Status TaskRepository::fail_task(std::string_view id, std::string_view error) const {
    auto now = TRY(now_millis());
    return update("UPDATE tasks SET status = 'failed', error = ?1, updated_at = ?2 WHERE id = ?3", error, now, id);
}

Status TaskRepository::merge_input(std::string_view id, const JsonValue& patch) const {
    auto now = TRY(now_millis());
    // The lock is held from the read to the write. Released in between, two merges could start
    // from the same text and the later one would lose the keys of the first.
    auto session = TRY(database_.lock());
    // Calling the lambda on the spot lets TRY leave only the read, so its failure can be reported
    // with the task's id. The SELECT statement also ends here, before the UPDATE runs.
    auto read = [&]() -> Result<std::string> {
        auto statement = TRY(session.prepare("SELECT input_json FROM tasks WHERE id = ?1"));
        TRY(statement.bind_all(id));
        return statement.query_one([](const Row& row) { return row.text(0); });
    }();
    if (!read) return fail("task not found for input merge: {}", id);

    auto stored = infra::json::read_text<JsonValue>(read.value());
    if (!stored) return fail("invalid task input json for {}: {}", id, stored.message());
    JsonValue input = std::move(stored).value();
    if (input.is_object() && patch.is_object()) {
        // Merges the top level only: {"a":1,"b":{"x":1}} patched with {"b":{"y":2}} gives
        // {"a":1,"b":{"y":2}}. A null in the patch is stored as null and does not remove the key.
        for (const auto& [key, value] : patch.items()) input[key] = value;
    }
    TRY(session.connection().execute("UPDATE tasks SET input_json = ?1, updated_at = ?2 WHERE id = ?3",
                                      write_value(input), now, id));
    return ok();
}

// The text becomes part of the SQL and there is no way to bind values, so it must be fixed text,
// as the literals passed here are. Queries that take an id or a limit prepare their own statement.
Result<std::vector<Task>> TaskRepository::list_where(std::string_view condition_and_order) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(fmt::format("SELECT {} FROM tasks {}", kTaskColumns, condition_and_order)));
    return statement.query_all(&TaskRepository::map_row);
}

Result<std::vector<Task>> TaskRepository::list_top_level() const {
    return list_where("WHERE parent_id IS NULL ORDER BY created_at DESC");
}

Result<std::vector<Task>> TaskRepository::list_recent(std::uint64_t limit) const {
    if (limit == 0) return std::vector<Task>{};
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(
        fmt::format("SELECT {} FROM tasks WHERE parent_id IS NULL ORDER BY created_at DESC LIMIT ?1", kTaskColumns)));
    // The cap comes before the cast, so a huge unsigned limit cannot turn negative, which SQLite
    // would read as no limit at all.
    TRY(statement.bind_all(static_cast<std::int64_t>(std::min(limit, kMaxTaskRows))));
    return statement.query_all(&TaskRepository::map_row);
}

// Oldest first, the reverse of the top-level lists. A parent without children gives an empty list.
Result<std::vector<Task>> TaskRepository::list_children(std::string_view parent_id) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(
        fmt::format("SELECT {} FROM tasks WHERE parent_id = ?1 ORDER BY created_at ASC", kTaskColumns)));
    TRY(statement.bind_all(parent_id));
    return statement.query_all(&TaskRepository::map_row);
}

Result<std::vector<Task>> TaskRepository::list_incomplete() const {
    // A group root's status only follows its children, so the root is left out; its unfinished
    // children are listed themselves.
    return list_where(
        "WHERE status IN ('pending', 'queued', 'running') AND task_role != 'group_root' ORDER BY created_at ASC");
}

Result<std::vector<Task>> TaskRepository::list_unfinished_cloud() const {
    // Sorting by updated_at puts the task that has gone longest without a write first.
    return list_where(
        "WHERE executor_type = 'cloud' AND status NOT IN ('success', 'failed', 'canceled') ORDER BY updated_at ASC");
}

Result<TaskPage> TaskRepository::list_page(const TaskPageQuery& query) const {
    // Nothing is counted in this case, so the total keeps its default value.
    if (query.limit == 0) return TaskPage{};
    // Offsets past the largest signed value skip every row all the same.
    auto offset = static_cast<std::int64_t>(
        std::min<std::uint64_t>(query.offset, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    // The capped limit is also what the short-page test below compares with, so a request above
    // kMaxTaskRows that fills the cap is not taken for the last page.
    auto limit = static_cast<std::int64_t>(std::min(query.limit, kMaxTaskRows));

    auto session = TRY(database_.lock());
    std::optional<std::string> candidates;
    // The index is asked under the same hold of the lock as the page query, so the row keys it
    // returns still fit the rows read next.
    if (auto text = search_text(query); text && index_can_narrow(*text)) candidates = TRY(index_candidates(session, *text));
    PageCondition condition = page_condition(query, std::move(candidates));

    TaskPage page;
    auto rows = TRY(session.prepare(fmt::format("SELECT {} FROM {} {} ORDER BY {} LIMIT ? OFFSET ?", kTaskColumns,
                                                condition.source, condition.sql, condition.order)));
    TRY(bind_condition(rows, condition.values));
    // The marks for LIMIT and OFFSET come last in the statement. With two condition values they
    // are numbers 3 and 4.
    auto next = static_cast<int>(condition.values.size());
    TRY(rows.bind(next + 1, limit));
    TRY(rows.bind(next + 2, offset));
    page.tasks = TRY(rows.query_all(&TaskRepository::map_row));

    // A page that came back short holds the last match, so it tells the
    // total itself; a search then reads the table once instead of twice.
    // Both run under this one hold of the lock, so the figures agree.
    auto returned = static_cast<std::int64_t>(page.tasks.size());
    // With offset 40 and limit 20, a page of 7 rows gives a total of 47. An empty page at a later
    // offset only shows that the matches end somewhere before it, and a full page may have more
    // after it, so both need the count.
    if (returned < limit && (returned > 0 || offset == 0)) {
        page.total = offset + returned;
        return page;
    }
    // Uses the same source and condition as the page, without the order, which cannot change a
    // count.
    auto count = TRY(session.prepare(fmt::format("SELECT COUNT(*) FROM {} {}", condition.source, condition.sql)));
    TRY(bind_condition(count, condition.values));
    page.total = TRY(count.query_one([](const Row& row) { return row.integer(0); }));
    return page;
}

// Fills the child totals of the group roots in the list and leaves its other tasks alone. The ids
// are held as views into tasks, so the vector must not be resized while they are in use.
Status TaskRepository::child_counts(std::vector<Task>& tasks) const {
    std::vector<std::string_view> root_ids;
    for (const auto& task : tasks) {
        if (task.task_role == TaskRole::GroupRoot) root_ids.push_back(task.id);
    }
    // Without a group root there is nothing to ask, and an empty IN list is avoided along with the
    // lock.
    if (root_ids.empty()) return ok();

    struct Counts {
        std::int32_t total = 0;
        std::int32_t success = 0;
        std::int32_t failed = 0;
    };

    std::map<std::string, Counts, std::less<>> counts;
    {
        auto session = TRY(database_.lock());
        // The last batch takes what is left: with one root more than two full batches, three
        // statements run and the third holds a single id.
        for (std::size_t start = 0; start < root_ids.size(); start += kChildCountBatch) {
            std::size_t count = std::min(kChildCountBatch, root_ids.size() - start);
            std::string placeholders;
            // Only marks go into the SQL, "?,?,?" for three ids; the ids themselves are bound
            // below at positions counted from 1.
            for (std::size_t index = 0; index < count; ++index) placeholders += index == 0 ? "?" : ",?";
            auto statement = TRY(session.prepare(fmt::format(
                "SELECT parent_id, COUNT(*) AS total, "
                "COALESCE(SUM(CASE WHEN status = 'success' THEN 1 ELSE 0 END), 0) AS success, "
                "COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0) AS failed "
                "FROM tasks WHERE parent_id IN ({}) GROUP BY parent_id",
                placeholders), Reuse::Once));
            for (std::size_t index = 0; index < count; ++index)
                TRY(statement.bind(static_cast<int>(index + 1), root_ids[start + index]));
            while (TRY(statement.step())) {
                Row row = statement.row();
                auto parent_id = TRY(row.text(0));
                // Each parent falls into a single batch unless its id is listed twice, and then
                // the assignment stores the same counts again and does not add them up.
                counts[parent_id] = Counts{TRY(row.integer32(1)), TRY(row.integer32(2)), TRY(row.integer32(3))};
            }
        }
    }

    for (auto& task : tasks) {
        auto found = counts.find(task.id);
        // GROUP BY returns no row for a root without children, so such a root keeps the counts it
        // came with.
        if (found == counts.end()) continue;
        task.child_total = found->second.total;
        task.child_success = found->second.success;
        task.child_failed = found->second.failed;
    }
    return ok();
}

// One pass over the top-level tasks yields all the figures. SUM over no rows is NULL, so COALESCE
// turns it into 0 for an empty table; COUNT gives 0 by itself.
Result<TaskSummaryCounts> TaskRepository::summary_counts() const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(
        "SELECT COUNT(*), "
        "COALESCE(SUM(CASE WHEN status = 'pending' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN status = 'queued' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN status = 'running' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN status = 'success' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN status = 'canceled' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN status = 'partial_success' THEN 1 ELSE 0 END), 0) "
        "FROM tasks WHERE parent_id IS NULL"));
    return statement.query_one([](const Row& row) -> Result<TaskSummaryCounts> {
        TaskSummaryCounts counts;
        // The numbers follow the order of the SELECT list, so a status added there must be added
        // at the same place here.
        counts.total = TRY(row.integer(0));
        counts.pending = TRY(row.integer(1));
        counts.queued = TRY(row.integer(2));
        counts.running = TRY(row.integer(3));
        counts.success = TRY(row.integer(4));
        counts.failed = TRY(row.integer(5));
        counts.canceled = TRY(row.integer(6));
        counts.partial_success = TRY(row.integer(7));
        return counts;
    });
}

// For use after children were changed by the calls that leave their parent alone. The counts and
// the update happen under one hold of the lock.
Status TaskRepository::refresh_parent_aggregate(std::string_view parent_id) const {
    auto now = TRY(now_millis());
    auto session = TRY(database_.lock());
    return recompute_group(session, parent_id, now);
}

Status TaskRepository::recompute_groups(Session& session, std::span<const std::optional<std::string>> parent_ids,
                                        std::int64_t now) {
    // Each group once, after all of its children are written: recomputing
    // it per child would walk the whole group again for every one.
    std::set<std::string_view> seen;
    for (const auto& parent : parent_ids) {
        // Skips tasks without a parent and parents already done: for A, none, A, B only A and B
        // are recomputed. The views in seen point into parent_ids.
        if (!parent || !seen.insert(*parent).second) continue;
        TRY(recompute_group(session, *parent, now));
    }
    return ok();
}

Status TaskRepository::recompute_group(Session& session, std::string_view parent_id, std::int64_t now) {
    const GroupCounts counts = TRY(group_counts(session, parent_id));
    // A task without children keeps its own status and progress. This also keeps the division
    // below from dividing by zero.
    if (counts.total == 0) return ok();

    // Failed and canceled children count as finished: two succeeded, one failed and one running
    // give 3 / 4 = 0.75.
    const float progress = static_cast<float>(counts.finished) / static_cast<float>(counts.total);
    // Stays in force while some children are unfinished and none is running, even if others have
    // ended: three succeeded and one pending leave the group queued at 0.75.
    TaskStatus group_status = TaskStatus::Queued;
    if (counts.finished == counts.total) {
        // Only a uniform outcome is passed on to the group. Any mixture becomes PartialSuccess:
        // two succeeded and one failed, but also one failed and one canceled.
        if (counts.succeeded == counts.total) group_status = TaskStatus::Success;
        else if (counts.failed == counts.total) group_status = TaskStatus::Failed;
        else if (counts.canceled == counts.total) group_status = TaskStatus::Canceled;
        else group_status = TaskStatus::PartialSuccess;
    } else if (counts.any_running) {
        group_status = TaskStatus::Running;
    }

    // Only the children that succeeded are read from the table, and none
    // while none has: their sum is then 0.
    std::int64_t points_sum = 0;
    if (counts.succeeded > 0) {
        auto statement = TRY(session.prepare(
            "SELECT COALESCE(SUM(points_spent), 0) FROM tasks WHERE parent_id = ?1 AND status = 'success'"));
        TRY(statement.bind_all(parent_id));
        points_sum = TRY(statement.query_one([](const Row& row) { return row.integer(0); }));
    }
    // The range is checked in 64 bits before the cast, so a sum of 3000000000 is stored as
    // 2147483647 and does not wrap to a negative number.
    std::int32_t points = points_sum < std::numeric_limits<std::int32_t>::min() ||
                                  points_sum > std::numeric_limits<std::int32_t>::max()
                              ? std::numeric_limits<std::int32_t>::max()
                              : static_cast<std::int32_t>(points_sum);

    // Writes only the derived figures, so the parent's own input, output and error are kept.
    TRY(session.connection().execute(
        "UPDATE tasks SET status = ?1, progress = ?2, points_spent = ?3, updated_at = ?4 WHERE id = ?5",
        to_word(group_status), static_cast<double>(progress), points, now, parent_id));
    return ok();
}

}  // namespace vantro::infra::db
