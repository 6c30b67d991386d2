/*
 * Opens SQLite files in older layouts and checks that the schema scripts and migrations bring them
 * to the current one with their rows intact. The usual path is a fixture script stored by
 * legacy_file, then Database::open, then a look at the file through RawDb, and often a second open
 * that must change nothing. Two tests also run the same steps without transactions through
 * open_statement_by_statement and compare the files with dump. Failures are provoked by fixtures
 * that a script or migration cannot digest, to show what is rolled back.
 */
#include "infra/db/migrations.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "infra/db/database.h"
#include "infra/db/schema.h"
#include "infra/db/task_repository.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CapturedLog;
using testing::RawDb;
using testing::TempDir;

// Compared as whole messages. A file gets them in this order when it lacks both columns, and not
// at all when it has them.
constexpr std::string_view kAddedParentId = "database: added column tasks.parent_id";
constexpr std::string_view kAddedTaskRole = "database: added column tasks.task_role";

// The legacy layouts, one per older form of the file that the migrations meet.
constexpr const char* kTasksWithType =
    "CREATE TABLE tasks (id TEXT PRIMARY KEY, type TEXT NOT NULL, executor_type TEXT NOT NULL, status TEXT NOT "
    "NULL, input_json TEXT NOT NULL, output_json TEXT, progress REAL, error TEXT, created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL);"
    "INSERT INTO tasks VALUES ('t1', 'poster', 'local', 'completed', '{}', NULL, 1.0, NULL, 1, 2);";

// The version stands under an older column name and has to turn up as product_version.
// cloud_result already exists with a value, so adding that column must be skipped and the value
// kept.
constexpr const char* kTasksWithDefinitionVersion =
    "CREATE TABLE tasks (id TEXT PRIMARY KEY, product_type TEXT NOT NULL, definition_version TEXT NOT NULL, "
    "executor_type TEXT NOT NULL, status TEXT NOT NULL, input_json TEXT NOT NULL, output_json TEXT, progress "
    "REAL, error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, cloud_result TEXT);"
    "INSERT INTO tasks VALUES ('t1', 'poster', '2.4.0', 'cloud', 'queued', '{}', NULL, NULL, NULL, 1, 2, "
    "'{\"ok\":true}');";

// Has neither version column, so the row must get the default "unknown". Its product name and its
// 7 points are there to be carried over.
constexpr const char* kTasksWithoutVersion =
    "CREATE TABLE tasks (id TEXT PRIMARY KEY, product_type TEXT NOT NULL, product_name TEXT NOT NULL DEFAULT '', "
    "executor_type TEXT NOT NULL, status TEXT NOT NULL, input_json TEXT NOT NULL, output_json TEXT, progress "
    "REAL, error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, points_spent INTEGER NOT NULL "
    "DEFAULT 0);"
    "INSERT INTO tasks VALUES ('t1', 'poster', 'Mug', 'local', 'failed', '{}', NULL, 0.5, 'boom', 1, 2, 7);";

// type and product_type hold different words, "old-word" and "poster", so the test can tell that
// the existing product_type wins and is not overwritten by a rename.
constexpr const char* kTasksWithTypeAndProductType =
    "CREATE TABLE tasks (id TEXT PRIMARY KEY, type TEXT, product_type TEXT NOT NULL, product_version TEXT NOT "
    "NULL DEFAULT 'unknown', executor_type TEXT NOT NULL, status TEXT NOT NULL, input_json TEXT NOT NULL, "
    "output_json TEXT, progress REAL, error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "INSERT INTO tasks VALUES ('t1', 'old-word', 'poster', '1.0', 'local', 'queued', '{}', NULL, NULL, NULL, 1, "
    "2);";

// Has the later task columns but neither the search index nor row_key. Each task can be found by a
// different text: t1 by its path and t2 by its input. The child t3 shares its product name with
// t2, which shows whether children are kept out of the listing.
constexpr const char* kTasksBeforeTheSearchIndex = R"sql(
        CREATE TABLE tasks (
            id TEXT PRIMARY KEY, product_type TEXT NOT NULL, product_version TEXT NOT NULL DEFAULT 'unknown',
            product_name TEXT NOT NULL DEFAULT '', file_path TEXT NOT NULL DEFAULT '',
            points_spent INTEGER NOT NULL DEFAULT 0, executor_type TEXT NOT NULL, status TEXT NOT NULL,
            input_json TEXT NOT NULL, output_json TEXT, progress REAL, error TEXT, created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL, cloud_result TEXT, parent_id TEXT NULL,
            task_role TEXT NOT NULL DEFAULT 'executable_root');
        INSERT INTO tasks VALUES
            ('t1', 'local.upscale', '1.0', 'Upscale', 'D:/Shoots/Red_Mug.png', 0, 'local', 'success', '{}',
             NULL, 1.0, NULL, 10, 10, NULL, NULL, 'executable_root'),
            ('t2', 'cloud.set', '1.0', '商品套图', '', 3, 'cloud', 'failed', '{"prompt":"Blue kettle"}',
             NULL, 0.5, 'boom', 20, 20, NULL, NULL, 'executable_root'),
            ('t3', 'cloud.set', '1.0', '商品套图', '/child.png', 3, 'cloud', 'success', '{}',
             NULL, 1.0, NULL, 30, 30, NULL, 't2', 'child');
    )sql";

// The search index as files held it before the tasks declared row_key: keyed
// on the implicit rowid, with forty more tasks of which some in the middle
// were deleted.
constexpr const char* kTasksSearchedByRowid = R"sql(
        CREATE VIRTUAL TABLE tasks_search USING fts5(
            file_path, product_name, input_json,
            content = 'tasks', content_rowid = 'rowid', columnsize = 0, detail = none,
            tokenize = 'trigram case_sensitive 0');
        CREATE TRIGGER tasks_search_insert AFTER INSERT ON tasks BEGIN
            INSERT INTO tasks_search (rowid, file_path, product_name, input_json)
                VALUES (new.rowid, new.file_path, new.product_name, new.input_json);
        END;
        CREATE TRIGGER tasks_search_delete AFTER DELETE ON tasks BEGIN
            INSERT INTO tasks_search (tasks_search, rowid, file_path, product_name, input_json)
                VALUES ('delete', old.rowid, old.file_path, old.product_name, old.input_json);
        END;
        CREATE TRIGGER tasks_search_update AFTER UPDATE OF file_path, product_name, input_json ON tasks BEGIN
            INSERT INTO tasks_search (tasks_search, rowid, file_path, product_name, input_json)
                VALUES ('delete', old.rowid, old.file_path, old.product_name, old.input_json);
            INSERT INTO tasks_search (rowid, file_path, product_name, input_json)
                VALUES (new.rowid, new.file_path, new.product_name, new.input_json);
        END;
        INSERT INTO tasks_search (tasks_search) VALUES ('rebuild');
        CREATE INDEX idx_tasks_status ON tasks(status);
        CREATE INDEX idx_tasks_created_at ON tasks(created_at DESC);
        CREATE INDEX idx_tasks_parent_id ON tasks(parent_id);
        CREATE INDEX idx_tasks_parent_id_created_at ON tasks(parent_id, created_at, status);
        WITH RECURSIVE numbers(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM numbers WHERE n < 39)
        INSERT INTO tasks (id, product_type, product_name, file_path, executor_type, status, input_json,
                           created_at, updated_at)
            SELECT printf('shot-%02d', n), 'local.upscale', IIF(n % 4 = 0, 'Kettle', 'Mug'),
                   printf('/shoot/%s/photo_%02d.png', IIF(n % 3 = 0, 'red', 'blue'), n), 'local', 'success',
                   printf('{"prompt":"take %d"}', n), 100 + n, 100 + n
            FROM numbers;
        DELETE FROM tasks WHERE id = 't2' OR id BETWEEN 'shot-05' AND 'shot-12';
    )sql";

// Besides platform_id there is a notes column that the current table does not have either. The
// second row has empty texts and a NULL, so the copy is tried on more than filled fields.
constexpr const char* kProductLibraryWithPlatformId = R"sql(
        CREATE TABLE product_library (
            id TEXT PRIMARY KEY, name TEXT NOT NULL, platform_id TEXT NOT NULL,
            selling_points TEXT NOT NULL DEFAULT '', base_image_path TEXT NOT NULL DEFAULT '',
            product_dir_path TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
            notes TEXT);
        INSERT INTO product_library VALUES
            ('p1', 'Mug', 'shop-a', 'sturdy, dishwasher safe', '/lib/p1/base.png', '/lib/p1', 10, 20, 'x'),
            ('p2', '台灯', 'shop-b', '', '', '', 30, 40, NULL);
    )sql";

// Has platform_id, which sets off the rebuild, but no selling_points, which the copy reads. That
// makes the rebuild fail after it has begun.
constexpr const char* kProductLibraryWithoutSellingPoints = R"sql(
        CREATE TABLE product_library (
            id TEXT PRIMARY KEY, name TEXT NOT NULL, platform_id TEXT, created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL);
        INSERT INTO product_library VALUES ('p1', 'Mug', 'shop-a', 10, 20);
    )sql";

// Both tables use task_type, one as its primary key and the other inside an index. run_id is
// absent from the first and logs_json from the second, so the row in each shows which default old
// rows receive.
constexpr const char* kPreparationWithTaskType = R"sql(
        CREATE TABLE preparation_jobs (
            task_type TEXT PRIMARY KEY, running INTEGER NOT NULL, phase TEXT NOT NULL, current_item TEXT,
            completed_steps INTEGER NOT NULL, total_steps INTEGER NOT NULL, downloaded_bytes INTEGER NOT NULL,
            total_bytes INTEGER, cancellable INTEGER NOT NULL, message TEXT NOT NULL, logs_json TEXT NOT NULL,
            error TEXT, updated_at INTEGER NOT NULL);
        INSERT INTO preparation_jobs VALUES ('poster', 0, 'done', NULL, 3, 3, 100, 100, 0, 'ok', '["a"]', NULL, 50);
        CREATE TABLE preparation_job_runs (
            run_id TEXT PRIMARY KEY, task_type TEXT NOT NULL, running INTEGER NOT NULL, phase TEXT NOT NULL,
            message TEXT NOT NULL, error TEXT, completed_steps INTEGER NOT NULL, total_steps INTEGER NOT NULL,
            downloaded_bytes INTEGER NOT NULL, total_bytes INTEGER, updated_at INTEGER NOT NULL);
        CREATE INDEX idx_preparation_job_runs_task_type_updated_at ON preparation_job_runs(task_type, updated_at DESC);
        INSERT INTO preparation_job_runs VALUES ('r1', 'poster', 0, 'done', 'ok', NULL, 3, 3, 100, 100, 50);
    )sql";

// Names its product by id alone; the columns for the product's name and base image are still to be
// added.
constexpr const char* kWorkflowWithoutProductColumns = R"sql(
        CREATE TABLE workflow_automation_tasks (
            id TEXT PRIMARY KEY, batch_id TEXT NOT NULL, source_image_path TEXT NOT NULL,
            product_id TEXT NOT NULL DEFAULT '', status TEXT NOT NULL, config_json TEXT NOT NULL,
            nodes_state_json TEXT NOT NULL, executed_nodes INTEGER NOT NULL DEFAULT 0,
            failed_nodes INTEGER NOT NULL DEFAULT 0, error_message TEXT, created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL);
        INSERT INTO workflow_automation_tasks VALUES ('w1', 'b1', '/a.png', 'p1', 'completed_success', '{}', '{}',
            2, 0, NULL, 1, 2);
    )sql";

// Two of the tables hold rows and one is empty, so dropping them must not depend on what is in
// them.
constexpr const char* kLegacyTables = R"sql(
        CREATE TABLE task_catalog_entries (id TEXT PRIMARY KEY, body TEXT);
        INSERT INTO task_catalog_entries VALUES ('a', 'x');
        CREATE TABLE task_package_entries (id TEXT PRIMARY KEY);
        INSERT INTO task_package_entries VALUES ('b');
        CREATE TABLE runtime_env_configs (id TEXT PRIMARY KEY);
    )sql";

// Holds one of the two settings that a start seeds, with a value of its own. The start must leave
// this one alone and add the other.
constexpr const char* kStoredPoolSizes = R"sql(
        CREATE TABLE system_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
        INSERT INTO system_settings VALUES ('scheduler.max_concurrency', '3');
    )sql";

// A legacy file: the fixture's tables exist before the first open.
std::filesystem::path legacy_file(const TempDir& root, const std::string& fixture_sql) {
    // SQLite creates a file but not the directories above it, so these come first. The RawDb is a
    // temporary and is gone before the path is returned, so the caller opens a file nobody else
    // holds. An empty script leaves a file without tables.
    auto path = database_path(root.path());
    std::filesystem::create_directories(path.parent_path());
    RawDb(path).exec(fixture_sql);
    return path;
}

// Every later start on a migrated file must find nothing to do.
void expect_reopen_changes_nothing(const std::filesystem::path& path) {
    // Both snapshots are taken before the log capture starts, so that only the messages of the
    // reopening are counted.
    auto layout_before = RawDb(path).layout();
    auto bytes_before = testing::file_contents(path);
    CapturedLog log;
    auto reopened = Database::open(path);
    ASSERT_TRUE(reopened) << reopened.message();
    EXPECT_THAT(log.messages(), IsEmpty());
    EXPECT_EQ(RawDb(path).layout(), layout_before);
    // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would print the whole binary file
    // on a mismatch. It is stricter than the layout check, as it also notices a rewrite that
    // leaves the schema alone.
    EXPECT_TRUE(testing::file_contents(path) == bytes_before) << "the file was written";
}

// What a file holds for any reader: its schema, and every row of every table
// with each value quoted as SQLite writes it.
RawDb::Rows dump(const std::filesystem::path& path) {
    // Starts from the schema rows and appends the content of each table behind a header row.
    // Virtual tables are left out as their definition begins with CREATE VIRTUAL, but the ordinary
    // tables in which the search index keeps its data are included.
    RawDb raw(path);
    auto dumped = raw.layout();
    for (const auto& table : raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                        "sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name")) {
        std::string values;
        std::string order;
        int position = 0;
        for (const auto& column : raw.columns_of(table)) {
            const char* separator = position == 0 ? "" : ", ";
            ++position;
            // For the columns id and name this builds quote("id"), quote("name") and the order 1,
            // 2. quote keeps NULL apart from the text 'NULL' and 1 from '1'. Sorting by every
            // column makes the result independent of the order in which the rows are stored.
            values += fmt::format("{}quote(\"{}\")", separator, column);
            order += fmt::format("{}{}", separator, position);
        }
        // Marks where a table begins, so that equal rows in two different tables cannot be
        // mistaken for each other and an empty table still shows up.
        dumped.push_back({"rows of " + table});
        for (auto& row : raw.rows(fmt::format("SELECT {} FROM \"{}\" ORDER BY {}", values, table, order)))
            dumped.push_back(std::move(row));
    }
    return dumped;
}

// The start-up as it ran when every statement committed on its own: the
// scripts and then the first `migration_count` migrations, in autocommit.
Status open_statement_by_statement(const std::filesystem::path& path, std::size_t migration_count) {
    // TRY returns at the first error, and what was committed up to then stays in the file.
    // migration_count must not exceed the size of kMigrations; passing the index of a migration
    // stops just before it.
    auto connection = TRY(Connection::open(path));
    for (std::string_view script : kSchemaScripts) TRY(connection.execute_batch(script));
    for (std::size_t index = 0; index < migration_count; ++index) TRY(kMigrations[index](connection));
    return ok();
}

TEST(Migrations, EachStepInOneTransactionGivesTheFileThatStatementByStatementGave) {
    // The last entry joins several fixtures into one file. It can contain only one of the tasks
    // layouts, as each of them creates the same table.
    const std::pair<std::string, std::string> fixtures[] = {
        {"a new file", ""},
        {"tasks with type", kTasksWithType},
        {"tasks with definition_version", kTasksWithDefinitionVersion},
        {"tasks without a version", kTasksWithoutVersion},
        {"tasks with type and product_type", kTasksWithTypeAndProductType},
        {"tasks before the search index", kTasksBeforeTheSearchIndex},
        {"product library with platform_id", kProductLibraryWithPlatformId},
        {"preparation tables with task_type", kPreparationWithTaskType},
        {"workflow records without product columns", kWorkflowWithoutProductColumns},
        {"legacy tables", kLegacyTables},
        {"stored pool sizes", kStoredPoolSizes},
        {"every old layout at once", std::string(kTasksWithType) + kProductLibraryWithPlatformId +
                                         kPreparationWithTaskType + kWorkflowWithoutProductColumns + kLegacyTables +
                                         kStoredPoolSizes},
    };
    for (const auto& [name, fixture_sql] : fixtures) {
        SCOPED_TRACE(name);
        // The two files start out equal and differ only in how the steps are committed, so any
        // difference in the dumps comes from the transactions.
        TempDir in_transactions;
        TempDir by_statement;
        auto path = legacy_file(in_transactions, fixture_sql);
        auto expected_path = legacy_file(by_statement, fixture_sql);

        // Copied out of the block so that the first capture has ended before the second begins.
        // The block also closes the database before its file is dumped.
        std::vector<std::string> logged;
        {
            CapturedLog log;
            auto opened = Database::open(path);
            ASSERT_TRUE(opened) << opened.message();
            logged = log.messages();
        }
        CapturedLog log;
        auto expected = open_statement_by_statement(expected_path, kMigrations.size());
        ASSERT_TRUE(expected) << expected.message();
        EXPECT_EQ(logged, log.messages());
        auto dumped = dump(path);
        // Two dumps that failed to read anything would be equal too; the minimum size rules that
        // out.
        EXPECT_GT(dumped.size(), 20u);
        EXPECT_EQ(dumped, dump(expected_path));
    }
}

TEST(Migrations, AFailingMigrationLeavesTheFileAsTheMigrationsBeforeItLeftIt) {
    // The task migration adds the missing task columns and run_id, and then
    // fails on the rename of task_type: a broken view stops every rename.
    const std::string fixture = std::string(R"sql(
        CREATE TABLE tasks (id TEXT PRIMARY KEY, product_type TEXT NOT NULL, product_version TEXT NOT NULL,
            executor_type TEXT NOT NULL, status TEXT NOT NULL, input_json TEXT NOT NULL, output_json TEXT,
            progress REAL, error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
        INSERT INTO tasks VALUES ('t1', 'poster', '1.0', 'local', 'success', '{}', NULL, 1.0, NULL, 1, 2);
        CREATE VIEW broken AS SELECT * FROM missing_table;
    )sql") + kPreparationWithTaskType + kWorkflowWithoutProductColumns;
    // Searching for the function keeps the test right when migrations are added or reordered. If
    // it is not in the list, find returns the end, the index equals the size, and the assertion
    // below stops the test.
    const std::size_t failing = static_cast<std::size_t>(
        std::find(kMigrations.begin(), kMigrations.end(), &migrate_tasks_and_preparation) - kMigrations.begin());
    ASSERT_LT(failing, kMigrations.size());

    // Three copies of one fixture: one for the real open, one for the state just before the
    // failing migration, and one that runs into the failure without a transaction.
    TempDir opened_root;
    TempDir before_root;
    TempDir autocommit_root;
    auto path = legacy_file(opened_root, fixture);
    auto before = legacy_file(before_root, fixture);
    auto autocommit = legacy_file(autocommit_root, fixture);

    auto opened = Database::open(path);
    EXPECT_EQ(testing::error_text(opened), "error in view broken: no such table: main.missing_table");
    // Runs the migrations with indexes 0 to failing - 1, which gives the state the real open has
    // to fall back to.
    ASSERT_TRUE(open_statement_by_statement(before, failing));
    EXPECT_EQ(dump(path), dump(before)) << "the migrations before it stay; nothing of it is left";
    // Makes sure the comparison above is not between two untouched files: an earlier migration did
    // add this column, and its commit outlived the later failure.
    EXPECT_THAT(RawDb(path).columns_of("workflow_automation_tasks"), ::testing::Contains("product_name"));

    // Statement by statement, the same failure leaves half the migration behind.
    EXPECT_FALSE(open_statement_by_statement(autocommit, failing + 1));
    EXPECT_THAT(RawDb(autocommit).columns_of("preparation_jobs"), ::testing::Contains("run_id"));
    // In the real open the column was added by the same migration and undone with it, as was
    // product_name in tasks below.
    EXPECT_THAT(RawDb(path).columns_of("preparation_jobs"), ::testing::Not(::testing::Contains("run_id")));
    EXPECT_THAT(RawDb(path).columns_of("tasks"), ::testing::Not(::testing::Contains("product_name")));
}

TEST(Migrations, AFailingSchemaScriptLeavesTheFileAsItWas) {
    // The first script makes the status index and then fails on created_at.
    TempDir root;
    // Gets the same fixture but is not opened by Database, so its dump shows the state the failed
    // script must leave.
    TempDir untouched_root;
    const std::string fixture = "CREATE TABLE tasks (id TEXT PRIMARY KEY, status TEXT NOT NULL);"
                                "INSERT INTO tasks VALUES ('t1', 'success');";
    auto path = legacy_file(root, fixture);
    auto untouched = legacy_file(untouched_root, fixture);

    auto opened = Database::open(path);
    EXPECT_EQ(testing::error_text(opened), "no such column: created_at");
    EXPECT_EQ(dump(path), dump(untouched));
    // The status index could be created, since the table has that column. That it is gone shows
    // the script as a whole was undone, not just its failing statement.
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tasks_status'"), "0");
}

TEST(Migrations, NewFileGetsTheMigrationColumnsAndLogsOnlyTheTwoTaskColumns) {
    TempDir root;
    auto path = database_path(root.path());
    {
        CapturedLog log;
        auto database = Database::open(path);
        ASSERT_TRUE(database) << database.message();
        // Takes whole records instead of the message texts, because the target and the level are
        // checked too.
        auto records = log.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].message, kAddedParentId);
        EXPECT_EQ(records[1].message, kAddedTaskRole);
        for (const auto& record : records) {
            EXPECT_EQ(record.target, "quorvel_ai_lib::infra::db");
            EXPECT_EQ(record.level, spdlog::level::info);
        }
    }
    RawDb raw(path);
    auto tasks = raw.columns_of("tasks");
    // Reads the last four columns, whose order is the order in which they are expected to be
    // added. Listing only the tail keeps the test independent of the columns before them.
    EXPECT_THAT(std::vector(tasks.end() - 4, tasks.end()),
                ElementsAre("cloud_result", "parent_id", "task_role", "row_key"));
    EXPECT_EQ(raw.columns_of("preparation_jobs").back(), "run_id");
    auto workflow = raw.columns_of("workflow_automation_tasks");
    EXPECT_THAT(std::vector(workflow.end() - 2, workflow.end()),
                ElementsAre("product_name", "product_base_image_path"));

    expect_reopen_changes_nothing(path);
}

TEST(Migrations, LegacyTaskLayoutsReachTheCurrentColumnsAndKeepTheirValues) {
    // columns is the complete list in its expected order, and row holds the values that kRowQuery
    // selects from the single task.
    struct Case {
        std::string name;
        std::string fixture;
        std::vector<std::string> columns;
        std::vector<std::string> row;  // of kRowQuery
    };
    const std::string kRowQuery =
        "SELECT id, product_type, product_version, product_name, file_path, points_spent, cloud_result, parent_id, "
        "task_role FROM tasks ORDER BY id";
    // A renamed column keeps its place, while an added one goes to the end. In the first case type
    // becomes product_type in second position, and product_version, product_name and the others
    // follow updated_at. Columns the layout already has are skipped, as points_spent is in the
    // third case. row_key comes last in all of them, and RawDb shows a NULL as <null>.
    const Case cases[] = {
        {"type without product_type",
         kTasksWithType,
         {"id", "product_type", "executor_type", "status", "input_json", "output_json", "progress", "error",
          "created_at", "updated_at", "product_version", "product_name", "file_path", "points_spent", "cloud_result",
          "parent_id", "task_role", "row_key"},
         {"t1", "poster", "unknown", "", "", "0", "<null>", "<null>", "executable_root"}},
        {"definition_version without product_version",
         kTasksWithDefinitionVersion,
         {"id", "product_type", "product_version", "executor_type", "status", "input_json", "output_json", "progress",
          "error", "created_at", "updated_at", "cloud_result", "product_name", "file_path", "points_spent", "parent_id",
          "task_role", "row_key"},
         {"t1", "poster", "2.4.0", "", "", "0", "{\"ok\":true}", "<null>", "executable_root"}},
        {"neither definition_version nor product_version",
         kTasksWithoutVersion,
         {"id", "product_type", "product_name", "executor_type", "status", "input_json", "output_json", "progress",
          "error", "created_at", "updated_at", "points_spent", "product_version", "file_path", "cloud_result",
          "parent_id", "task_role", "row_key"},
         {"t1", "poster", "unknown", "Mug", "", "7", "<null>", "<null>", "executable_root"}},
        {"both type and product_type",
         kTasksWithTypeAndProductType,
         {"id", "type", "product_type", "product_version", "executor_type", "status", "input_json", "output_json",
          "progress", "error", "created_at", "updated_at", "product_name", "file_path", "points_spent", "cloud_result",
          "parent_id", "task_role", "row_key"},
         {"t1", "poster", "1.0", "", "", "0", "<null>", "<null>", "executable_root"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        auto path = legacy_file(root, c.fixture);
        {
            CapturedLog log;
            auto database = Database::open(path);
            ASSERT_TRUE(database) << database.message();
            // The cloud result column, when missing, is added silently before its own check runs.
            EXPECT_THAT(log.messages(), ElementsAre(kAddedParentId, kAddedTaskRole));
        }
        RawDb raw(path);
        EXPECT_THAT(raw.columns_of("tasks"), ElementsAreArray(c.columns));
        EXPECT_THAT(raw.rows(kRowQuery), ElementsAre(ElementsAreArray(c.row)));
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tasks_parent_id'"), "1");
        // With rank 1 the FTS5 check also compares the index with the table it takes its content
        // from, so a row that was not indexed, or indexed with an old text, is reported.
        raw.exec("INSERT INTO tasks_search (tasks_search, rank) VALUES ('integrity-check', 1)");
        expect_reopen_changes_nothing(path);
    }
}

TEST(Migrations, TasksStoredBeforeTheSearchIndexAreFoundThroughIt) {
    TempDir root;
    auto path = legacy_file(root, kTasksBeforeTheSearchIndex);
    // The lambda limits the log capture to the open and still hands the database out. Nothing may
    // be logged, since parent_id and task_role are already in this layout.
    auto database = [&] {
        CapturedLog log;
        auto opened = Database::open(path);
        EXPECT_THAT(log.messages(), IsEmpty());
        return opened;
    }();
    ASSERT_TRUE(database) << database.message();

    RawDb raw(path);
    // The fixture has no triggers. Without all three, tasks added, changed or deleted later would
    // leave the index out of step with the table.
    EXPECT_THAT(raw.column("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
                ElementsAre("tasks_search_delete", "tasks_search_insert", "tasks_search_update"));
    raw.exec("INSERT INTO tasks_search (tasks_search, rank) VALUES ('integrity-check', 1)");
    // Each text is long enough for the index, which alone picks the rows the
    // comparison looks at: rows missing from it would not be found.
    const std::pair<std::string, std::vector<std::string>> searches[] = {
        {"red_mug", {"t1"}},        // file path
        {"KETTLE", {"t2"}},         // input
        {"商品套图", {"t2"}},       // product name; the child is not listed
        {"Blue kettle x", {}},
    };
    TaskRepository tasks(*database);
    for (const auto& [text, ids] : searches) {
        // The limit of 10 is above the three stored tasks, so the page cannot cut a result short.
        auto page = tasks.list_page({.limit = 10, .search_text = text});
        ASSERT_TRUE(page) << page.message();
        std::vector<std::string> found;
        for (const auto& task : page->tasks) found.push_back(task.id);
        EXPECT_THAT(found, ElementsAreArray(ids)) << text;
    }
    // Asks the index directly, past the filter of the listing, and finds t2 and t3. Three
    // characters are the shortest text a trigram index can look up.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM tasks_search WHERE tasks_search MATCH '\"商品套\"'"), "2")
        << "the child is in the index too";
    expect_reopen_changes_nothing(path);
}

// An implicit rowid is not a declared column, and SQLite may renumber such rows when a file is
// vacuumed or rebuilt. An index keyed on it would then point at the wrong tasks. The test checks
// that the numbers move unchanged into the declared row_key.
TEST(Migrations, TasksSearchedByRowidKeepEveryRowAndItsNumberAndAreFoundThroughTheIndex) {
    enum class Rebuilt { No, FromItsDump };
    const std::pair<std::string, Rebuilt> cases[] = {
        {"as the search index left it", Rebuilt::No},
        {"rebuilt from its dump before this start", Rebuilt::FromItsDump},
    };
    // Leaves out row_key, which does not exist before the open, so that the same query works on
    // both sides of it.
    const std::string kAllColumns =
        "id, product_type, product_version, product_name, file_path, points_spent, executor_type, status, "
        "input_json, output_json, progress, error, created_at, updated_at, cloud_result, parent_id, task_role";
    for (const auto& [name, rebuilt] : cases) {
        SCOPED_TRACE(name);
        TempDir root;
        auto path = legacy_file(root, std::string(kTasksBeforeTheSearchIndex) + kTasksSearchedByRowid);
        // The helper reports its own failures; the macro turns a fatal one into an end of this
        // test as well, before a half-built file is examined.
        if (rebuilt == Rebuilt::FromItsDump) {
            ASSERT_NO_FATAL_FAILURE(testing::rebuild_from_dump(path));
        }
        auto rows_before = RawDb(path).rows(fmt::format("SELECT {} FROM tasks ORDER BY id", kAllColumns));
        // Read after a possible rebuild, so the expected numbers are those the file has at the
        // start. In the case without a rebuild the deleted tasks leave a gap: shot-04 has 8 and
        // shot-13 has 17.
        auto numbers_before = RawDb(path).rows("SELECT id, rowid FROM tasks ORDER BY id");
        // Three tasks and forty shots make 43; t2 and the eight from shot-05 to shot-12 are
        // deleted, which leaves 34.
        ASSERT_EQ(rows_before.size(), 34u);

        auto database = Database::open(path);
        ASSERT_TRUE(database) << database.message();

        RawDb raw(path);
        EXPECT_EQ(raw.rows(fmt::format("SELECT {} FROM tasks ORDER BY id", kAllColumns)), rows_before);
        EXPECT_EQ(raw.rows("SELECT id, row_key FROM tasks ORDER BY id"), numbers_before);
        // Origin u stands for a UNIQUE constraint, as opposed to a primary key. The id was the
        // primary key in the old table, so its uniqueness has to be declared separately once
        // row_key is there.
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM pragma_index_list('tasks') WHERE \"unique\" AND origin = 'u'"), "1")
            << "the task id stays unique";
        raw.exec("INSERT INTO tasks_search (tasks_search, rank) VALUES ('integrity-check', 1)");
        TaskRepository tasks(*database);
        // The texts reach all three indexed columns. "take 2" fits shot-02 and shot-20 to shot-29,
        // eleven tasks in all, while "photo_1" fits only shot-13 to shot-19 because the lower ones
        // were deleted. "商品套图" is left on the child t3 alone.
        for (std::string text : {"photo_1", "/red/", "/blue/photo_3", "kettle", "take 2", "red_mug", "商品套图"}) {
            auto page = tasks.list_page({.limit = 100, .search_text = text});
            ASSERT_TRUE(page) << page.message();
            std::vector<std::string> found;
            for (const auto& task : page->tasks) found.push_back(task.id);
            // The expected ids come from a plain comparison over the same file instead of a fixed
            // list, so an index entry that points to the wrong row shows up as a difference.
            EXPECT_EQ(found, testing::like_search(path, text)) << text;
        }
        expect_reopen_changes_nothing(path);
    }
}

TEST(Migrations, ProductLibraryWithPlatformIdIsRebuiltWithTheSevenColumnsAndEveryRow) {
    TempDir root;
    auto path = legacy_file(root, kProductLibraryWithPlatformId);

    auto database = Database::open(path);
    ASSERT_TRUE(database) << database.message();

    RawDb raw(path);
    // Reads the definition instead of the names alone, so a lost default or NOT NULL is noticed.
    // The id has notnull 0 because SQLite does not mark a text primary key as NOT NULL by itself.
    EXPECT_THAT(raw.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('product_library')"),
                ElementsAre(ElementsAre("id", "TEXT", "0", "<null>", "1"),
                            ElementsAre("name", "TEXT", "1", "<null>", "0"),
                            ElementsAre("selling_points", "TEXT", "1", "''", "0"),
                            ElementsAre("base_image_path", "TEXT", "1", "''", "0"),
                            ElementsAre("product_dir_path", "TEXT", "1", "''", "0"),
                            ElementsAre("created_at", "INTEGER", "1", "<null>", "0"),
                            ElementsAre("updated_at", "INTEGER", "1", "<null>", "0")));
    // Selecting * proves that platform_id and notes are gone: each row has exactly seven values.
    EXPECT_THAT(raw.rows("SELECT * FROM product_library ORDER BY id"),
                ElementsAre(ElementsAre("p1", "Mug", "sturdy, dishwasher safe", "/lib/p1/base.png", "/lib/p1", "10",
                                        "20"),
                            ElementsAre("p2", "台灯", "", "", "", "30", "40")));
    // The rebuild goes through a table called product_library_new. The index has to belong to the
    // final name, and the check after it makes sure the interim table is gone.
    EXPECT_EQ(raw.scalar("SELECT tbl_name FROM sqlite_master WHERE name = 'idx_product_library_created_at'"),
              "product_library");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'product_library_new'"), "0");
    expect_reopen_changes_nothing(path);
}

TEST(Migrations, FailedProductLibraryRebuildIsRolledBackWhenTheOpenFails) {
    TempDir root;
    // Without selling_points the copy into the new table fails part way through the transaction.
    auto path = legacy_file(root, kProductLibraryWithoutSellingPoints);

    auto database = Database::open(path);
    ASSERT_FALSE(database);
    EXPECT_EQ(testing::error_text(database), "no such column: selling_points");

    RawDb raw(path);
    // platform_id is still there and the row is unchanged, so the old table had not been given up
    // when the copy failed. The interim table, made inside the same transaction, must have
    // vanished as well.
    EXPECT_THAT(raw.columns_of("product_library"),
                ElementsAre("id", "name", "platform_id", "created_at", "updated_at"));
    EXPECT_THAT(raw.rows("SELECT * FROM product_library"), ElementsAre(ElementsAre("p1", "Mug", "shop-a", "10", "20")));
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'product_library_new'"), "0");
}

TEST(Migrations, PreparationTablesWithTaskTypeAreRenamedAndOldRowsGetTheNewDefaults) {
    TempDir root;
    auto path = legacy_file(root, kPreparationWithTaskType);

    auto database = Database::open(path);
    ASSERT_TRUE(database) << database.message();

    RawDb raw(path);
    // product_type stands where task_type stood, since a rename keeps the position; run_id was
    // added and is therefore last.
    EXPECT_THAT(raw.columns_of("preparation_jobs"),
                ElementsAre("product_type", "running", "phase", "current_item", "completed_steps", "total_steps",
                            "downloaded_bytes", "total_bytes", "cancellable", "message", "logs_json", "error",
                            "updated_at", "run_id"));
    // The old job had no run, so it gets the fixed id "legacy-run", while its own log entry stays.
    // The old run below gets the empty list "[]".
    EXPECT_THAT(raw.rows("SELECT product_type, logs_json, run_id FROM preparation_jobs"),
                ElementsAre(ElementsAre("poster", "[\"a\"]", "legacy-run")));
    EXPECT_THAT(raw.columns_of("preparation_job_runs"),
                ElementsAre("run_id", "product_type", "running", "phase", "message", "error", "completed_steps",
                            "total_steps", "downloaded_bytes", "total_bytes", "updated_at", "logs_json"));
    EXPECT_THAT(raw.rows("SELECT run_id, product_type, logs_json FROM preparation_job_runs"),
                ElementsAre(ElementsAre("r1", "poster", "[]")));
    // Origin c selects indexes made by CREATE INDEX and leaves out the automatic one of the
    // primary key. A single match shows that the index named after task_type is gone.
    EXPECT_THAT(raw.column("SELECT name FROM pragma_index_list('preparation_job_runs') WHERE origin = 'c'"),
                ElementsAre("idx_preparation_job_runs_product_type_updated_at"));
    EXPECT_THAT(raw.column("SELECT name || CASE WHEN \"desc\" THEN ' DESC' ELSE '' END FROM "
                           "pragma_index_xinfo('idx_preparation_job_runs_product_type_updated_at') WHERE key = 1 "
                           "ORDER BY seqno"),
                ElementsAre("product_type", "updated_at DESC"));
    expect_reopen_changes_nothing(path);
}

TEST(Migrations, WorkflowRecordsFromBeforeTheProductColumnsReadEmptyProductFields) {
    TempDir root;
    auto path = legacy_file(root, kWorkflowWithoutProductColumns);

    // The result is a temporary, so the database is closed again before the file is read.
    ASSERT_TRUE(Database::open(path));
    EXPECT_THAT(RawDb(path).rows("SELECT id, product_id, product_name, product_base_image_path FROM "
                                 "workflow_automation_tasks"),
                ElementsAre(ElementsAre("w1", "p1", "", "")));
}

TEST(Migrations, LegacyTablesAreDropped) {
    TempDir root;
    auto path = legacy_file(root, kLegacyTables);

    ASSERT_TRUE(Database::open(path));
    // Counts the names in the schema itself, so it would also notice a table that had merely been
    // emptied.
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                 "('task_catalog_entries', 'task_package_entries', 'runtime_env_configs')"),
              "0");
}

TEST(Migrations, StoredPoolSizesSurviveEveryStartAndAMissingSeedIsAdded) {
    TempDir root;
    auto path = legacy_file(root, kStoredPoolSizes);

    // Several starts, because seeding runs at each of them and must not put a stored 3 back to its
    // default.
    for (int start = 0; start < 3; ++start) ASSERT_TRUE(Database::open(path));
    {
        RawDb raw(path);
        // An UPDATE does not create rows. The value 2 can only be read at the end if one of the
        // starts before had added this setting.
        raw.exec("UPDATE system_settings SET value = '2' WHERE key = 'cloud.materialize_max_parallel'");
    }
    for (int start = 0; start < 2; ++start) ASSERT_TRUE(Database::open(path));

    EXPECT_THAT(RawDb(path).rows("SELECT key, value FROM system_settings ORDER BY key"),
                ElementsAre(ElementsAre("cloud.materialize_max_parallel", "2"),
                            ElementsAre("scheduler.max_concurrency", "3")));
}

TEST(Migrations, CloudResultCheckAddsTheColumnWhenItIsMissing) {
    TempDir root;
    auto path = legacy_file(root, "CREATE TABLE tasks (id TEXT PRIMARY KEY, status TEXT NOT NULL)");
    // Uses a bare connection without the start-up around it. In a full open the column is already
    // present when this check runs, so its message could not be observed there.
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << connection.message();

    CapturedLog log;
    ASSERT_TRUE(add_tasks_cloud_result(*connection));
    EXPECT_THAT(log.messages(), ElementsAre("database: added missing column tasks.cloud_result"));
    // A second call finds the column and must neither fail nor log, so the count of messages stays
    // at 1.
    ASSERT_TRUE(add_tasks_cloud_result(*connection));
    EXPECT_EQ(log.messages().size(), 1u);

    auto columns = table_columns(*connection, "tasks");
    ASSERT_TRUE(columns) << columns.message();
    EXPECT_THAT(*columns, ElementsAre("id", "status", "cloud_result"));
    // An unknown table is not an error but an empty list. A caller can read that as "no such
    // table", since a table in SQLite has at least one column.
    auto missing = table_columns(*connection, "no_such_table");
    ASSERT_TRUE(missing);
    EXPECT_THAT(*missing, IsEmpty());
}

}  // namespace
}  // namespace vantro::infra::db
