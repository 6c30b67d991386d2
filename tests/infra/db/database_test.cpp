#include "infra/db/database.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "infra/db/settings_repository.h"
#include "infra/db/workflow_automation_repository.h"
#include "platform/clock.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::RawDb;
using testing::TempDir;

using ColumnInfo = std::vector<std::string>;  // name, type, notnull, default, pk

ColumnInfo col(std::string name, std::string type, bool not_null, std::string default_value = "<null>",
               int primary_key = 0) {
    return {std::move(name), std::move(type), not_null ? "1" : "0", std::move(default_value),
            std::to_string(primary_key)};
}
// A single-column primary key. SQLite sets the notnull flag of a key column only if NOT NULL is
// written out, hence the false; the two-column keys of the assignment tables do carry it and are
// spelled with col instead.
ColumnInfo key(std::string name, std::string type = "TEXT") { return col(std::move(name), type, false, "<null>", 1); }

// The tables by name, with their columns in stored order. A column added to the schema has to be
// added here at the same position, because the comparison goes by order. The map is made on first
// use and is not freed, so the reference stays valid until the process ends.
const std::map<std::string, std::vector<ColumnInfo>>& expected_tables() {
    static const auto* tables = new std::map<std::string, std::vector<ColumnInfo>>{
        {"tasks",
         {col("id", "TEXT", false), col("product_type", "TEXT", true),
          col("product_version", "TEXT", true, "'unknown'"), col("product_name", "TEXT", true, "''"),
          col("file_path", "TEXT", true, "''"), col("points_spent", "INTEGER", true, "0"),
          col("executor_type", "TEXT", true), col("status", "TEXT", true), col("input_json", "TEXT", true),
          col("output_json", "TEXT", false), col("progress", "REAL", false), col("error", "TEXT", false),
          col("created_at", "INTEGER", true), col("updated_at", "INTEGER", true), col("cloud_result", "TEXT", false),
          col("parent_id", "TEXT", false), col("task_role", "TEXT", true, "'executable_root'"),
          key("row_key", "INTEGER")}},
        {"models",
         {key("id"), col("status", "TEXT", true), col("version", "TEXT", false), col("installed_path", "TEXT", false),
          col("updated_at", "INTEGER", true)}},
        {"preparation_jobs",
         {key("product_type"), col("running", "INTEGER", true), col("phase", "TEXT", true),
          col("current_item", "TEXT", false), col("completed_steps", "INTEGER", true),
          col("total_steps", "INTEGER", true), col("downloaded_bytes", "INTEGER", true),
          col("total_bytes", "INTEGER", false), col("cancellable", "INTEGER", true), col("message", "TEXT", true),
          col("logs_json", "TEXT", true), col("error", "TEXT", false), col("updated_at", "INTEGER", true),
          col("run_id", "TEXT", true, "'legacy-run'")}},
        {"preparation_job_runs",
         {key("run_id"), col("product_type", "TEXT", true), col("running", "INTEGER", true), col("phase", "TEXT", true),
          col("message", "TEXT", true), col("logs_json", "TEXT", true), col("error", "TEXT", false),
          col("completed_steps", "INTEGER", true), col("total_steps", "INTEGER", true),
          col("downloaded_bytes", "INTEGER", true), col("total_bytes", "INTEGER", false),
          col("updated_at", "INTEGER", true)}},
        {"system_settings", {key("key"), col("value", "TEXT", true)}},
        {"product_library",
         {key("id"), col("name", "TEXT", true), col("selling_points", "TEXT", true, "''"),
          col("base_image_path", "TEXT", true, "''"), col("product_dir_path", "TEXT", true, "''"),
          col("created_at", "INTEGER", true), col("updated_at", "INTEGER", true)}},
        {"product_workspace_snapshots",
         {key("product_id"), col("snapshot_json", "TEXT", true), col("updated_at", "INTEGER", true)}},
        {"model_library",
         {key("id"), col("name", "TEXT", true), col("status", "TEXT", true), col("form_input_json", "TEXT", true),
          col("image_path", "TEXT", true, "''"), col("last_task_id", "TEXT", true, "''"),
          col("error_message", "TEXT", false), col("created_at", "INTEGER", true), col("updated_at", "INTEGER", true)}},
        {"scene_library",
         {key("id"), col("name", "TEXT", true), col("status", "TEXT", true), col("form_input_json", "TEXT", true),
          col("image_path", "TEXT", true, "''"), col("last_task_id", "TEXT", true, "''"),
          col("error_message", "TEXT", false), col("created_at", "INTEGER", true), col("updated_at", "INTEGER", true)}},
        {"workflow_automation_tasks",
         {key("id"), col("batch_id", "TEXT", true), col("source_image_path", "TEXT", true),
          col("product_id", "TEXT", true, "''"), col("status", "TEXT", true), col("config_json", "TEXT", true),
          col("nodes_state_json", "TEXT", true), col("executed_nodes", "INTEGER", true, "0"),
          col("failed_nodes", "INTEGER", true, "0"), col("error_message", "TEXT", false),
          col("created_at", "INTEGER", true), col("updated_at", "INTEGER", true),
          col("product_name", "TEXT", true, "''"), col("product_base_image_path", "TEXT", true, "''")}},
        {"product_tags",
         {key("id"), col("name", "TEXT", true), col("sort_order", "INTEGER", true, "0"),
          col("created_at", "INTEGER", true)}},
        {"product_tag_assignments",
         {col("product_id", "TEXT", true, "<null>", 1), col("tag_id", "TEXT", true, "<null>", 2),
          col("created_at", "INTEGER", true)}},
        {"asset_library_tags",
         {key("id"), col("name", "TEXT", true), col("sort_order", "INTEGER", true, "0"),
          col("created_at", "INTEGER", true)}},
        {"asset_library_tag_assignments",
         {col("asset_id", "TEXT", true, "<null>", 1), col("tag_id", "TEXT", true, "<null>", 2),
          col("created_at", "INTEGER", true)}},
        {"asset_library",
         {key("id"), col("name", "TEXT", true), col("media_type", "TEXT", true), col("file_path", "TEXT", true),
          col("prompt_status", "TEXT", true), col("reuse_prompt", "TEXT", true, "''"),
          col("prompt_error", "TEXT", false), col("created_at", "INTEGER", true), col("updated_at", "INTEGER", true)}},
    };
    return *tables;
}

struct ExpectedIndex {
    std::string name;
    std::string table;
    // True for the indexes on tag names, which keep two tags of one table from having the same
    // name.
    bool unique;
    std::vector<std::string> keys;  // "column" or "column DESC"
};

// The indexes that the schema creates by name. Their order here is free, since the test sorts the
// names before comparing, but the order of the keys within an entry counts.
const std::vector<ExpectedIndex>& expected_indexes() {
    static const auto* indexes = new std::vector<ExpectedIndex>{
        {"idx_tasks_status", "tasks", false, {"status"}},
        {"idx_tasks_created_at", "tasks", false, {"created_at DESC"}},
        {"idx_tasks_parent_id", "tasks", false, {"parent_id"}},
        {"idx_tasks_parent_id_created_at", "tasks", false, {"parent_id", "created_at", "status"}},
        {"idx_tasks_unfinished_cloud", "tasks", false, {"updated_at"}},
        {"idx_preparation_job_runs_product_type_updated_at", "preparation_job_runs", false,
         {"product_type", "updated_at DESC"}},
        {"idx_product_library_created_at", "product_library", false, {"created_at DESC"}},
        {"idx_product_workspace_snapshots_updated_at", "product_workspace_snapshots", false, {"updated_at DESC"}},
        {"idx_model_library_created_at", "model_library", false, {"created_at DESC"}},
        {"idx_model_library_last_task_id", "model_library", false, {"last_task_id"}},
        {"idx_scene_library_created_at", "scene_library", false, {"created_at DESC"}},
        {"idx_scene_library_last_task_id", "scene_library", false, {"last_task_id"}},
        {"idx_workflow_automation_tasks_batch_id", "workflow_automation_tasks", false, {"batch_id"}},
        {"idx_workflow_automation_tasks_status_created", "workflow_automation_tasks", false, {"status", "created_at"}},
        {"idx_product_tags_name", "product_tags", true, {"name"}},
        {"idx_product_tag_assignments_tag_id", "product_tag_assignments", false, {"tag_id"}},
        {"idx_product_tag_assignments_product_id", "product_tag_assignments", false, {"product_id"}},
        {"idx_product_tag_assignments_created_at", "product_tag_assignments", false,
         {"created_at", "product_id", "tag_id"}},
        {"idx_asset_library_tags_name", "asset_library_tags", true, {"name"}},
        {"idx_asset_library_tag_assignments_tag_id", "asset_library_tag_assignments", false, {"tag_id"}},
        {"idx_asset_library_tag_assignments_asset_id", "asset_library_tag_assignments", false, {"asset_id"}},
        {"idx_asset_library_tag_assignments_created_at", "asset_library_tag_assignments", false,
         {"created_at", "asset_id", "tag_id"}},
        {"idx_asset_library_created_at", "asset_library", false, {"created_at DESC"}},
        {"idx_asset_library_prompt_status", "asset_library", false, {"prompt_status"}},
    };
    return *indexes;
}

TEST(DatabasePath, IsAppDbInDotLocalUnderTheRoot) {
    EXPECT_EQ(database_path("/opt/quorvel"), std::filesystem::path("/opt/quorvel/.local/app.db"));
}

TEST(DatabaseOpen, FirstStartCreatesTheFolderAndEveryTableWithItsColumnsInOrder) {
    TempDir root;
    auto path = database_path(root.path());
    // Guards the test itself: were the folder there already, the open would prove nothing about
    // creating it.
    ASSERT_FALSE(std::filesystem::exists(path.parent_path()));

    auto database = Database::open(path);
    ASSERT_TRUE(database) << database.message();
    ASSERT_TRUE(std::filesystem::is_regular_file(path));

    RawDb raw(path);
    std::vector<std::string> expected_names;
    // The map is walked in byte order of the names, which is also how ORDER BY sorts text by
    // default, so no sorting is needed here.
    for (const auto& [name, columns] : expected_tables()) expected_names.push_back(name);
    // The tables of the search index are left out and get a check of their own below.
    EXPECT_THAT(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'tasks_search%' "
                           "ORDER BY name"),
                ElementsAreArray(expected_names));
    // The task search index: a virtual table and the tables SQLite keeps for it.
    EXPECT_THAT(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'tasks_search%' "
                           "ORDER BY name"),
                ElementsAre("tasks_search", "tasks_search_config", "tasks_search_data", "tasks_search_idx"));
    for (const auto& [table, columns] : expected_tables()) {
        // The rows come in table order and the matcher compares in order, so a column in another
        // position fails as well as a missing one. notnull is quoted because it is a keyword in
        // SQLite.
        EXPECT_THAT(raw.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')"),
                    ElementsAreArray(columns))
            << table;
    }
}

TEST(DatabaseOpen, FirstStartCreatesEveryIndexOnItsColumns) {
    TempDir root;
    auto path = database_path(root.path());
    ASSERT_TRUE(Database::open(path));

    RawDb raw(path);
    std::vector<std::string> expected_names;
    for (const auto& index : expected_indexes()) expected_names.push_back(index.name);
    std::sort(expected_names.begin(), expected_names.end());
    // SQLite makes indexes of its own for primary keys and stores no SQL text for them; the
    // condition on sql leaves those out, so the list holds just the ones created by name.
    EXPECT_THAT(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
                ElementsAreArray(expected_names));

    for (const auto& index : expected_indexes()) {
        EXPECT_EQ(raw.scalar("SELECT tbl_name FROM sqlite_master WHERE name = '" + index.name + "'"), index.table);
        // unique is a reserved word and is read as a column name only in quotes.
        EXPECT_EQ(raw.scalar("SELECT \"unique\" FROM pragma_index_list('" + index.table + "') WHERE name = '" +
                             index.name + "'"),
                  index.unique ? "1" : "0")
            << index.name;
        EXPECT_THAT(raw.column("SELECT name || CASE WHEN \"desc\" THEN ' DESC' ELSE '' END FROM pragma_index_xinfo('" +
                               index.name + "') WHERE key = 1 ORDER BY seqno"),
                    ElementsAreArray(index.keys))
            << index.name;
    }
}

TEST(DatabaseOpen, FirstStartSeedsExactlyTheTwoWorkerPoolSizes) {
    TempDir root;
    auto path = database_path(root.path());
    ASSERT_TRUE(Database::open(path));

    RawDb raw(path);
    // By rowid the rows come in the order of insertion, so this also fixes which setting is
    // written first. A third seeded row would fail the match.
    EXPECT_THAT(raw.rows("SELECT key, value FROM system_settings ORDER BY rowid"),
                ElementsAre(ElementsAre("scheduler.max_concurrency", "5"),
                            ElementsAre("cloud.materialize_max_parallel", "8")));
}

// A start that finds the file as the last one left it does none of the
// schema work again; whatever another tool changed since is still put back.
TEST(DatabaseOpen, AFileChangedSinceItsLastStartIsRepairedAgain) {
    struct Case {
        const char* name;
        const char* change;
        const char* check;  // 1 once the file is whole again
    };
    // The dropped indexes and the dropped table alter the schema. The deleted setting does not, so
    // an open has to notice it apart from any schema comparison.
    const Case cases[] = {
        {"an index dropped", "DROP INDEX idx_tasks_parent_id_created_at",
         "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tasks_parent_id_created_at'"},
        {"a schema script's index dropped", "DROP INDEX idx_tasks_unfinished_cloud",
         "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tasks_unfinished_cloud'"},
        {"a seeded setting deleted", "DELETE FROM system_settings WHERE key = 'scheduler.max_concurrency'",
         "SELECT COUNT(*) FROM system_settings WHERE key = 'scheduler.max_concurrency' AND value = '5'"},
        {"a table dropped", "DROP TABLE system_settings",
         "SELECT COUNT(*) FROM system_settings WHERE key = 'cloud.materialize_max_parallel'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        auto path = database_path(root.path());
        ASSERT_TRUE(Database::open(path));
        // user_version is a number in the file header that SQLite leaves to the application. It
        // starts at 0, so another value shows that the open has left its mark.
        const std::string marked = RawDb(path).scalar("PRAGMA user_version");
        EXPECT_NE(marked, "0");
        ASSERT_TRUE(Database::open(path));
        EXPECT_EQ(RawDb(path).scalar("PRAGMA user_version"), marked) << "an unchanged file keeps its mark";

        RawDb(path).exec(c.change);
        auto opened = Database::open(path);
        ASSERT_TRUE(opened) << opened.message();
        EXPECT_EQ(RawDb(path).scalar(c.check), "1");
        // This is not compared with the first mark: the test requires no more than a value other
        // than 0, which the next open then leaves alone.
        const std::string repaired = RawDb(path).scalar("PRAGMA user_version");
        EXPECT_NE(repaired, "0") << "the repaired file is marked again";
        ASSERT_TRUE(Database::open(path));
        EXPECT_EQ(RawDb(path).scalar("PRAGMA user_version"), repaired) << "and is up to date from then on";
    }
}

// A migration that records each run and what another connection saw of the
// file meanwhile: the tables already committed.
struct MigrationProbe {
    // These are static because run() is handed over as a plain function address and has no object
    // to keep state in. They carry over from one open to the next, so a case has to reset them
    // before the open it wants to measure.
    static inline int runs = 0;
    static inline std::string committed_tables;
    // The file that run() looks at. Set it before an open with these steps, since run() is given a
    // connection but no path.
    static inline std::filesystem::path path;

    // Counts the tables through a new RawDb and not through the connection it is given, because a
    // connection sees its own uncommitted tables. While a new file is being built in one
    // transaction the count is 0; on a file that exists already it is the number of tables
    // committed earlier. It changes nothing in the file.
    static Status run(Connection&) {
        ++runs;
        committed_tables = RawDb(path).scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
        return ok();
    }
    // Does no work. Its sole use is to make the list of steps differ from the one that a file was
    // marked with.
    static Status added_later(Connection&) { return ok(); }
};

// The marks of earlier builds: the schema as sqlite_master holds it, FNV-1a.
std::string mark_of_earlier_builds(const std::filesystem::path& path) {
    // This is the 32-bit offset basis of FNV-1a. Each byte is xored in and the result multiplied
    // by the prime; the products are meant to wrap, which unsigned arithmetic guarantees.
    std::uint32_t hash = 2166136261u;
    for (const auto& row :
         RawDb(path).rows("SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY type, name")) {
        for (const auto& field : row) {
            // The unsigned type matters: where plain char is signed, a byte above 127 would be
            // sign-extended before the xor and give another hash.
            for (unsigned char c : field) hash = (hash ^ c) * 16777619u;
            // Ends each field with a separator byte. Without it the neighbouring fields 'ab' and
            // 'c' would hash like 'a' and 'bc'.
            hash = (hash ^ 0x1fu) * 16777619u;
        }
    }
    // 0 is what an unmarked file holds, so a hash of 0 is replaced by 1. The cast is needed
    // because user_version is a signed 32-bit number: a hash of 4294967295 is written as -1.
    return std::to_string(static_cast<std::int32_t>(hash == 0 ? 1u : hash));
}

// Whether an open runs the scripts and migrations is told from the file's
// header alone; every file it cannot vouch for gets the whole run and a mark
// that the next open of the same steps accepts.
TEST(DatabaseOpen, RunsTheStepsOnEveryFileItCannotTellIsUpToDate) {
    // The probe is added behind the regular migrations, so when it runs on a new file the steps
    // before it have already made their tables, though not yet committed them.
    std::vector<Migration> probed(kMigrations.begin(), kMigrations.end());
    probed.push_back(&MigrationProbe::run);
    std::vector<Migration> one_more = probed;
    one_more.push_back(&MigrationProbe::added_later);
    // The two lists differ by one migration at the end that does nothing. A file marked under the
    // first list must still not count as up to date under the second.
    const SchemaSteps steps{kSchemaScripts, probed};
    const SchemaSteps steps_with_one_more{kSchemaScripts, one_more};

    struct Case {
        const char* name;
        // Run on a file that `steps` made and marked; none for a file that does not exist yet.
        std::function<void(const std::filesystem::path&)> change;
        const SchemaSteps* opened_with;
        // How often the probe has to run in the measured open: 1 when the whole run was needed, 0
        // when the mark was accepted.
        int runs;
        // What another connection saw while the steps ran: "none" of the
        // tables, "all" of them, or "" when they did not run.
        std::string committed_tables;
    };
    // A change to the schema, to the mark or to the list of steps calls for the whole run; a
    // change to rows does not, so the added app.locale leaves the count at 0. A new file shows
    // 'none' because nothing is committed before the probe runs, while the tables of an existing
    // file are all visible.
    const Case cases[] = {
        {"a new file, made in one transaction", nullptr, &steps, 1, "none"},
        {"an up-to-date file", [](const auto&) {}, &steps, 0, ""},
        {"a file marked by an earlier build",
         [](const auto& path) { RawDb(path).exec("PRAGMA user_version = " + mark_of_earlier_builds(path)); }, &steps, 1,
         "all"},
        {"a file whose mark another tool cleared",
         [](const auto& path) { RawDb(path).exec("PRAGMA user_version = 0"); }, &steps, 1, "all"},
        {"an index dropped by another connection",
         [](const auto& path) { RawDb(path).exec("DROP INDEX idx_tasks_status"); }, &steps, 1, "all"},
        {"a table added by another connection",
         [](const auto& path) { RawDb(path).exec("CREATE TABLE notes (text TEXT)"); }, &steps, 1, "all"},
        {"rows written by another connection",
         [](const auto& path) {
             RawDb(path).exec("INSERT INTO system_settings (key, value) VALUES ('app.locale', 'en')");
         },
         &steps, 0, ""},
        {"a migration added since", [](const auto&) {}, &steps_with_one_more, 1, "all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        auto path = database_path(root.path());
        // Set before the preparing open as well as the measured one, since the probe reads it in
        // both.
        MigrationProbe::path = path;
        // The case of a new file has no function here, so it skips the preparing open. An empty
        // lambda is not the same: its file is made and marked first and then left as it is.
        if (c.change) {
            ASSERT_TRUE(Database::open(path, steps));
            c.change(path);
        }
        // The preparing open ran the probe too, so its count and its text must go before the open
        // under test.
        MigrationProbe::runs = 0;
        MigrationProbe::committed_tables.clear();
        auto opened = Database::open(path, *c.opened_with);
        ASSERT_TRUE(opened) << opened.message();
        EXPECT_EQ(MigrationProbe::runs, c.runs);
        const std::string tables = RawDb(path).scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
        // Turns the count into the words used by the cases: 0 is 'none', and the number found
        // after the open is 'all'. Any other number would mean a partly committed schema; it is
        // passed on as it is and fails the comparison. If the probe did not run, the text stays
        // empty.
        const std::string seen = MigrationProbe::committed_tables == "0"      ? "none"
                                 : MigrationProbe::committed_tables == tables ? "all"
                                                                              : MigrationProbe::committed_tables;
        EXPECT_EQ(seen, c.committed_tables);
        // In the case that dropped this index it must be back; in the others it must not have been
        // lost.
        EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tasks_status'"), "1");

        const std::string marked = RawDb(path).scalar("PRAGMA user_version");
        EXPECT_NE(marked, "0");
        // Reset once more, so that the next check counts the second open alone. That open uses the
        // same steps and must accept the mark the first one wrote.
        MigrationProbe::runs = 0;
        ASSERT_TRUE(Database::open(path, *c.opened_with));
        EXPECT_EQ(MigrationProbe::runs, 0) << "the file is up to date once the steps have run";
        EXPECT_EQ(RawDb(path).scalar("PRAGMA user_version"), marked);
    }
}

// An up-to-date open writes only the seeded rows that are missing; a row
// that is there keeps its value, whatever it is.
TEST(DatabaseOpen, AnUpToDateFileGetsBackOnlyTheSeededSettingsItLacks) {
    struct Case {
        const char* name;
        const char* change;
        std::vector<std::vector<std::string>> settings;  // in the order of their rows
    };
    // Appending '0' turns 5 into 50 and 8 into 80, and neither may go back to its default. A
    // deleted setting returns with its default and a new rowid, which places it behind app.locale:
    // with only the second one deleted the order becomes scheduler, locale, cloud.
    const Case cases[] = {
        {"both changed", "UPDATE system_settings SET value = value || '0' WHERE key <> 'app.locale'",
         {{"scheduler.max_concurrency", "50"}, {"cloud.materialize_max_parallel", "80"}, {"app.locale", "en"}}},
        {"one deleted, the other changed",
         "DELETE FROM system_settings WHERE key = 'cloud.materialize_max_parallel';"
         "UPDATE system_settings SET value = '2' WHERE key = 'scheduler.max_concurrency'",
         {{"scheduler.max_concurrency", "2"}, {"app.locale", "en"}, {"cloud.materialize_max_parallel", "8"}}},
        {"both deleted", "DELETE FROM system_settings WHERE key <> 'app.locale'",
         {{"app.locale", "en"}, {"scheduler.max_concurrency", "5"}, {"cloud.materialize_max_parallel", "8"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        auto path = database_path(root.path());
        ASSERT_TRUE(Database::open(path));
        // app.locale is not a seeded setting. It goes in before the change and takes the third
        // rowid, so a setting that is put back later is recognised by standing behind it.
        RawDb(path).exec(std::string("INSERT INTO system_settings (key, value) VALUES ('app.locale', 'en');") + c.change);
        // Taken after the change, just before the open: adding or losing rows does not affect the
        // mark, so the same number must still be there once the missing rows are back.
        const std::string marked = RawDb(path).scalar("PRAGMA user_version");
        auto opened = Database::open(path);
        ASSERT_TRUE(opened) << opened.message();
        RawDb raw(path);
        EXPECT_EQ(raw.rows("SELECT key, value FROM system_settings ORDER BY rowid"), c.settings);
        EXPECT_EQ(raw.scalar("PRAGMA user_version"), marked) << "the file was up to date";
    }
}

// With every seeded row there and nothing running, an up-to-date open only
// reads: another connection in the middle of writing does not hold it up.
TEST(DatabaseOpen, AnUpToDateOpenWithNothingToDoTakesNoWriteLock) {
    TempDir root;
    auto path = database_path(root.path());
    ASSERT_TRUE(Database::open(path));
    {
        RawDb writer(path);
        // BEGIN IMMEDIATE takes the write lock at once, so another connection that tried to write
        // now would find the database locked. Reading is still possible, and the open has to
        // manage with that.
        writer.exec("BEGIN IMMEDIATE; INSERT INTO system_settings (key, value) VALUES ('app.locale', 'en')");
        auto opened = Database::open(path);
        EXPECT_TRUE(opened) << opened.message();
        // Comes after the open has returned, so the write lock was held during the whole of it.
        writer.exec("ROLLBACK");
    }
}

TEST(DatabaseOpen, RequeuesRunningWorkflowAutomationRecordsAtTheTimeOfTheOpen) {
    TempDir root;
    auto path = database_path(root.path());
    ASSERT_TRUE(Database::open(path));
    {
        RawDb raw(path);
        // Rows a and d are running and have to change. b and c have other statuses, and e differs
        // from 'running' by its capital letter alone. The old times from 100 to 500 lie far below
        // a present clock value, so a new stamp cannot be mistaken for one of them.
        raw.exec(R"sql(
            INSERT INTO workflow_automation_tasks
                (id, batch_id, source_image_path, status, config_json, nodes_state_json, created_at, updated_at)
            VALUES ('a', 'b1', '/a.png', 'running', '{}', '{}', 1, 100),
                   ('b', 'b1', '/b.png', 'queued', '{}', '{}', 1, 200),
                   ('c', 'b1', '/c.png', 'completed_success', '{}', '{}', 1, 300),
                   ('d', 'b2', '/d.png', 'running', '{}', '{}', 2, 400),
                   ('e', 'b2', '/e.png', 'Running', '{}', '{}', 2, 500);
        )sql");
    }

    // The exact stamp cannot be known, so the clock is read on both sides of the open and the
    // stamp has to lie between the two readings, ends included.
    auto before = platform::unix_millis();
    ASSERT_TRUE(Database::open(path));
    auto after = platform::unix_millis();

    RawDb raw(path);
    auto rows = raw.rows("SELECT id, status, updated_at FROM workflow_automation_tasks ORDER BY id");
    ASSERT_EQ(rows.size(), 5u);
    // In the order by id these are rows a and d.
    for (std::size_t row_index : {0u, 3u}) {
        EXPECT_EQ(rows[row_index][1], "queued") << rows[row_index][0];
        auto stamped = std::stoll(rows[row_index][2]);
        EXPECT_GE(stamped, before);
        EXPECT_LE(stamped, after);
    }
    // b was queued from the start; its time of 200 shows that it was not written again along with
    // the others.
    EXPECT_THAT(rows[1], ElementsAre("b", "queued", "200"));
    EXPECT_THAT(rows[2], ElementsAre("c", "completed_success", "300"));
    EXPECT_THAT(rows[4], ElementsAre("e", "Running", "500"));  // statuses are compared exactly
}

TEST(DatabaseOpen, FailedRequeueFailsTheOpenWithItsText) {
    TempDir root;
    auto path = database_path(root.path());
    ASSERT_TRUE(Database::open(path));
    {
        RawDb raw(path);
        // The trigger turns an update of this table into an error with a text of its own. The
        // running record is needed for that: a row trigger fires only for rows that an update
        // touches, so without it the open would succeed.
        raw.exec(R"sql(
            INSERT INTO workflow_automation_tasks
                (id, batch_id, source_image_path, status, config_json, nodes_state_json, created_at, updated_at)
            VALUES ('a', 'b1', '/a.png', 'running', '{}', '{}', 1, 100);
            CREATE TRIGGER refuse_requeue BEFORE UPDATE ON workflow_automation_tasks
            BEGIN SELECT RAISE(ABORT, 'requeue refused'); END;
        )sql");
    }

    // The requeue is part of the open, so its failure is the failure of the open, and the text of
    // the trigger arrives unchanged.
    EXPECT_EQ(testing::error_text(Database::open(path)), "requeue refused");
}

TEST(DatabaseOpen, FileThatIsNotADatabaseFailsWithSqliteMessageAndIsLeftAlone) {
    TempDir root;
    auto path = database_path(root.path());
    std::filesystem::create_directories(path.parent_path());
    {
        // The block closes the stream and so writes out its buffer before the file is read back
        // and opened below.
        std::ofstream out(path, std::ios::binary);
        // 200 lines of 44 bytes make 8800 bytes, well past the 100-byte header in which SQLite
        // looks for its own signature.
        for (int line = 0; line < 200; ++line) out << "this is a text file, not an SQLite database\n";
    }
    // Compared after the failed open, to show that neither a mark nor a table was written into a
    // file of another kind.
    auto original = testing::file_contents(path);

    auto database = Database::open(path);
    ASSERT_FALSE(database);
    EXPECT_EQ(testing::error_text(database), "file is not a database");
    EXPECT_EQ(testing::file_contents(path), original);
}

TEST(DatabaseOpen, FolderThatCannotBeCreatedFailsWithTheSystemTextAndCreatesNothing) {
    TempDir root;
    // A regular file where a folder is needed fails for every user, root included.
    auto blocker = root.path() / "blocker";
    std::ofstream(blocker) << "x";
    // The path now leads through the plain file: .local would have to be created inside it. The
    // system answers with ENOTDIR, which is number 20 on Linux.
    auto path = database_path(blocker);

    auto database = Database::open(path);
    ASSERT_FALSE(database);
    EXPECT_EQ(testing::error_text(database), "Not a directory (os error 20)");
    EXPECT_EQ(testing::file_contents(blocker), "x");
}

TEST(DatabaseOpen, FileThatCannotBeOpenedFailsWithSqliteMessageAndThePath) {
    TempDir root;
    auto path = database_path(root.path());
    // This makes app.db itself a folder. Its parent exists as well then, so the step that creates
    // the folder has nothing to fail on and the error comes from SQLite, with the path added.
    std::filesystem::create_directories(path);  // a folder in the place of the file

    auto database = Database::open(path);
    ASSERT_FALSE(database);
    EXPECT_EQ(testing::error_text(database), "unable to open database file: " + path.string());
}

TEST(DatabaseOpen, PathWithANulCharacterIsRefused) {
    TempDir root;
    std::string name = (root.path() / "app").string();
    // The NUL is added as a single character, because appending a literal that begins with one
    // would add nothing. Passed on as a C string, the whole path would end at this point and name
    // the file 'app' instead.
    name.push_back('\0');
    name += ".db";

    auto database = Database::open(std::filesystem::path(name));
    ASSERT_FALSE(database);
    EXPECT_EQ(testing::error_text(database), "database path holds a NUL character");
}

TEST(DatabaseLock, FaultWhileTheLockIsHeldPoisonsEveryLaterOperationOfEveryCopy) {
    TempDir root;
    auto path = database_path(root.path());
    auto database = Database::open(path);
    ASSERT_TRUE(database) << database.message();
    SettingsRepository settings(*database);
    // A copy shares the lock and the connection with the original, so a fault that happens through
    // this one has to reach the repository made from the other.
    Database copy = *database;

    // A returned error is not a fault: the lock stays usable.
    {
        // The session holds the lock until the end of this block, which gives it back before
        // settings.set needs it again.
        auto session = database->lock();
        ASSERT_TRUE(session);
        EXPECT_EQ(testing::error_text(session->connection().execute("SELECT * FROM no_such_table")),
                  "no such table: no_such_table");
    }
    ASSERT_TRUE(settings.set("probe", "before"));

    // The exception leaves the block while the session is alive, so the lock is released during
    // unwinding, and that is what poisons it. The SQL error above was returned as a value and the
    // session ended normally. EXPECT_THROW catches the exception, so the test can go on.
    EXPECT_THROW(
        {
            auto session = copy.lock();
            ASSERT_TRUE(session);
            throw std::runtime_error("fault inside an operation");
        },
        std::runtime_error);

    // Reads and writes are refused alike, whether the repository was made from the original before
    // the fault or from the copy after it.
    EXPECT_EQ(testing::error_text(settings.get_bool("probe")), "database mutex poisoned");
    EXPECT_EQ(testing::error_text(settings.get_app_locale()), "database mutex poisoned");
    EXPECT_EQ(testing::error_text(settings.set("probe", "after")), "database mutex poisoned");
    EXPECT_EQ(testing::error_text(SettingsRepository(copy).get_workspace_root()), "database mutex poisoned");
    // This repository reports the same condition in words of its own, so its text is checked apart
    // from that of the settings.
    EXPECT_EQ(testing::error_text(WorkflowAutomationRepository(copy).requeue_running(1)),
              "poisoned lock: another task failed inside");

    // RawDb opens its own connection and knows nothing of the lock, so the file can still be read.
    // The value is that of the set before the fault; the refused one wrote nothing.
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT value FROM system_settings WHERE key = 'probe'"), "before");
}

TEST(DatabaseLock, OperationsFromManyThreadsAreSerialisedOnTheOneConnection) {
    TempDir root;
    auto database = Database::open(database_path(root.path()));
    ASSERT_TRUE(database) << database.message();

    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized after that. Each thread writes to its own
    // element, so no lock is needed, and the elements are checked after the joins.
    std::vector<std::string> failures(kThreads);
    for (int thread_index = 0; thread_index < kThreads; ++thread_index) {
        // thread_index is captured by value because the loop goes on changing it while the thread
        // runs. The rest is captured by reference and outlives the threads, which are joined
        // before the test ends.
        threads.emplace_back([&, thread_index] {
            SettingsRepository settings(*database);  // each thread holds its own copy
            std::string key = "thread." + std::to_string(thread_index);
            for (int round = 1; round <= kRounds; ++round) {
                auto written = settings.set(key, std::to_string(round));
                // Each thread has a key of its own, so it must read back the round it has just
                // written, whatever the others write in between. Rounds start at 1, so the 0
                // passed here cannot be taken for one of them.
                auto read = settings.get_positive_usize(key, 0);
                if (!written || !read || *read != static_cast<std::uint64_t>(round)) {
                    failures[thread_index] = written ? (read ? "wrong value" : read.message()) : written.message();
                    return;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace vantro::infra::db
