#include "infra/db/migrations.h"

#include <algorithm>
#include <array>
#include <optional>

#include "infra/logging/logging.h"

namespace vantro::infra::db {
namespace {

constexpr std::string_view kLogTarget = "quorvel_ai_lib::infra::db";

// Migrations run once per start, and many of their statements change the
// schema: none of them is kept in the connection's statement cache.
Status run_once(Connection& connection, std::string_view sql) {
    auto statement = TRY(connection.prepare(sql, Reuse::Once));
    TRY(statement.execute());
    return ok();
}

bool holds(const std::vector<std::string>& columns, std::string_view name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
}

std::string quoted_identifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

Status add_workflow_column(Connection& connection, std::string_view column, std::string_view statement) {
    auto columns = TRY(table_columns(connection, "workflow_automation_tasks"));
    if (columns.empty() || holds(columns, column)) return ok();
    TRY(run_once(connection, statement));
    return ok();
}

// Copies the seven current columns into a fresh table and swaps it in. The
// rows keep their ids, so tag links and workspace snapshots stay valid. Like
// every migration it runs in one transaction (run_migrations): if it stops
// part way, the old table keeps all its rows.
constexpr std::string_view kProductLibraryRebuild = R"sql(
CREATE TABLE IF NOT EXISTS product_library_new (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    selling_points TEXT NOT NULL DEFAULT '',
    base_image_path TEXT NOT NULL DEFAULT '',
    product_dir_path TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
INSERT INTO product_library_new (id, name, selling_points, base_image_path, product_dir_path, created_at, updated_at)
    SELECT id, name, selling_points, base_image_path, product_dir_path, created_at, updated_at FROM product_library;
DROP TABLE product_library;
ALTER TABLE product_library_new RENAME TO product_library;
CREATE INDEX IF NOT EXISTS idx_product_library_created_at ON product_library(created_at DESC);
)sql";

constexpr std::string_view kCreatePreparationJobRuns = R"sql(
CREATE TABLE IF NOT EXISTS preparation_job_runs (
    run_id TEXT PRIMARY KEY,
    product_type TEXT NOT NULL,
    running INTEGER NOT NULL,
    phase TEXT NOT NULL,
    message TEXT NOT NULL,
    logs_json TEXT NOT NULL DEFAULT '[]',
    error TEXT,
    completed_steps INTEGER NOT NULL,
    total_steps INTEGER NOT NULL,
    downloaded_bytes INTEGER NOT NULL,
    total_bytes INTEGER,
    updated_at INTEGER NOT NULL
)
)sql";

constexpr std::string_view kSystemSettings = R"sql(
CREATE TABLE IF NOT EXISTS system_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
)
)sql";

// The settings every file starts with, in the order they are seeded. A
// start puts back one that has gone missing and leaves one that is there,
// whatever its value, as it is.
struct SeededSetting {
    std::string_view key;
    std::string_view value;
};
constexpr std::array<SeededSetting, 2> kSeededSettings{{
    {"scheduler.max_concurrency", "5"},
    {"cloud.materialize_max_parallel", "8"},
}};

Status rename_or_add_product_version(Connection& connection, const std::vector<std::string>& columns) {
    if (holds(columns, "definition_version") && !holds(columns, "product_version")) {
        TRY(run_once(connection, "ALTER TABLE tasks RENAME COLUMN definition_version TO product_version"));
        return ok();
    }
    if (!holds(columns, "product_version"))
        TRY(run_once(connection, "ALTER TABLE tasks ADD COLUMN product_version TEXT NOT NULL DEFAULT 'unknown'"));
    return ok();
}

Status add_missing_task_columns(Connection& connection) {
    struct Addition {
        std::string_view column;
        std::string_view statement;
    };
    constexpr Addition additions[] = {
        {"product_name", "ALTER TABLE tasks ADD COLUMN product_name TEXT NOT NULL DEFAULT ''"},
        {"file_path", "ALTER TABLE tasks ADD COLUMN file_path TEXT NOT NULL DEFAULT ''"},
        {"points_spent", "ALTER TABLE tasks ADD COLUMN points_spent INTEGER NOT NULL DEFAULT 0"},
    };
    auto columns = TRY(table_columns(connection, "tasks"));
    for (const auto& addition : additions) {
        if (!holds(columns, addition.column)) TRY(run_once(connection, addition.statement));
    }
    columns = TRY(table_columns(connection, "tasks"));
    if (!holds(columns, "cloud_result")) TRY(run_once(connection, "ALTER TABLE tasks ADD COLUMN cloud_result TEXT"));
    return ok();
}

Status migrate_preparation_tables(Connection& connection) {
    auto jobs = TRY(table_columns(connection, "preparation_jobs"));
    if (!jobs.empty() && !holds(jobs, "run_id"))
        TRY(run_once(connection, "ALTER TABLE preparation_jobs ADD COLUMN run_id TEXT NOT NULL DEFAULT 'legacy-run'"));
    if (holds(jobs, "task_type") && !holds(jobs, "product_type"))
        TRY(run_once(connection, "ALTER TABLE preparation_jobs RENAME COLUMN task_type TO product_type"));

    TRY(run_once(connection, kCreatePreparationJobRuns));

    auto runs = TRY(table_columns(connection, "preparation_job_runs"));
    if (holds(runs, "task_type") && !holds(runs, "product_type"))
        TRY(run_once(connection, "ALTER TABLE preparation_job_runs RENAME COLUMN task_type TO product_type"));
    if (!runs.empty() && !holds(runs, "logs_json"))
        TRY(run_once(connection, "ALTER TABLE preparation_job_runs ADD COLUMN logs_json TEXT NOT NULL DEFAULT '[]'"));

    TRY(run_once(connection, "DROP INDEX IF EXISTS idx_preparation_job_runs_task_type_updated_at"));
    TRY(run_once(connection,
                 "CREATE INDEX IF NOT EXISTS idx_preparation_job_runs_product_type_updated_at "
                 "ON preparation_job_runs(product_type, updated_at DESC)"));
    return ok();
}

Status add_task_group_columns(Connection& connection) {
    auto logger = logging::target(kLogTarget);
    auto columns = TRY(table_columns(connection, "tasks"));
    if (!holds(columns, "parent_id")) {
        TRY(run_once(connection, "ALTER TABLE tasks ADD COLUMN parent_id TEXT NULL"));
        logger->info("database: added column tasks.parent_id");
    }
    if (!holds(columns, "task_role")) {
        TRY(run_once(connection, "ALTER TABLE tasks ADD COLUMN task_role TEXT NOT NULL DEFAULT 'executable_root'"));
        logger->info("database: added column tasks.task_role");
    }
    TRY(run_once(connection, "CREATE INDEX IF NOT EXISTS idx_tasks_parent_id ON tasks(parent_id)"));
    return ok();
}

}  // namespace

Result<std::vector<std::string>> table_columns(Connection& connection, std::string_view table) {
    auto statement =
        TRY(connection.prepare(fmt::format("PRAGMA table_info({})", quoted_identifier(table)), Reuse::Once));
    return statement.query_all([](const Row& row) { return row.text(1); });
}

Result<std::int64_t> count_rows(Connection& connection, std::string_view sql) {
    auto statement = TRY(connection.prepare(sql, Reuse::Once));
    return statement.query_one([](const Row& row) { return row.integer(0); });
}

Status add_workflow_product_name(Connection& connection) {
    return add_workflow_column(
        connection, "product_name",
        "ALTER TABLE workflow_automation_tasks ADD COLUMN product_name TEXT NOT NULL DEFAULT ''");
}

Status add_workflow_product_base_image_path(Connection& connection) {
    return add_workflow_column(
        connection, "product_base_image_path",
        "ALTER TABLE workflow_automation_tasks ADD COLUMN product_base_image_path TEXT NOT NULL DEFAULT ''");
}

Status rebuild_product_library(Connection& connection) {
    auto columns = TRY(table_columns(connection, "product_library"));
    if (!holds(columns, "platform_id")) return ok();
    return connection.execute_batch(kProductLibraryRebuild);
}

Status migrate_tasks_and_preparation(Connection& connection) {
    auto columns = TRY(table_columns(connection, "tasks"));
    if (holds(columns, "type") && !holds(columns, "product_type"))
        TRY(run_once(connection, "ALTER TABLE tasks RENAME COLUMN type TO product_type"));
    TRY(rename_or_add_product_version(connection, columns));
    TRY(add_missing_task_columns(connection));
    TRY(migrate_preparation_tables(connection));
    return add_task_group_columns(connection);
}

Status add_tasks_cloud_result(Connection& connection) {
    auto found =
        TRY(count_rows(connection, "SELECT COUNT(*) FROM pragma_table_info('tasks') WHERE name = 'cloud_result'"));
    if (found != 0) return ok();
    TRY(run_once(connection, "ALTER TABLE tasks ADD COLUMN cloud_result TEXT"));
    logging::target(kLogTarget)->info("database: added missing column tasks.cloud_result");
    return ok();
}

Status ensure_system_settings(Connection& connection) {
    TRY(connection.execute_batch(kSystemSettings));
    for (const auto& setting : kSeededSettings) {
        TRY(connection.execute("INSERT OR IGNORE INTO system_settings (key, value) VALUES (?1, ?2)", setting.key,
                               setting.value));
    }
    return ok();
}

// Seeding writes nothing while every seeded row is there, so reads tell
// whether a write transaction is needed at all.
Result<bool> lacks_a_seeded_setting(Connection& connection) {
    for (const auto& setting : kSeededSettings) {
        auto statement = TRY(connection.prepare("SELECT COUNT(*) FROM system_settings WHERE key = ?1", Reuse::Once));
        TRY(statement.bind_all(setting.key));
        if (TRY(statement.query_one([](const Row& row) { return row.integer(0); })) == 0) return true;
    }
    return false;
}

// The task record screen reads the top-level tasks newest first and counts
// them by status; with this index both walk the index in order (and the
// counts never touch the table) instead of sorting every top-level row.
// Walked forwards or backwards, it also keeps tasks made in the same
// millisecond (a group's children) in the order they were stored.
Status add_task_listing_index(Connection& connection) {
    TRY(run_once(connection,
                 "CREATE INDEX IF NOT EXISTS idx_tasks_parent_id_created_at ON tasks(parent_id, created_at, status)"));
    return ok();
}

// The task search matches any part of the file path, the product name and the
// input; without an index every search reads every row. The trigram index
// finds the rows that may match, and the search's own comparison then decides
// (its case folding differs from the index's outside ASCII). It keeps only
// which rows hold each trigram (detail none: a third of the size of the table
// instead of nearly twice it), and no copy of the texts: it reads them from
// tasks by row_key. The triggers keep it in step with every write, whoever
// makes it. The whole change is one transaction (run_migrations), so a file
// never holds an index that misses rows.
constexpr std::string_view kTaskSearchIndex = R"sql(
CREATE VIRTUAL TABLE tasks_search USING fts5(
    file_path, product_name, input_json,
    content = 'tasks', content_rowid = 'row_key', columnsize = 0, detail = none,
    tokenize = 'trigram case_sensitive 0'
);
CREATE TRIGGER tasks_search_insert AFTER INSERT ON tasks BEGIN
    INSERT INTO tasks_search (rowid, file_path, product_name, input_json)
        VALUES (new.row_key, new.file_path, new.product_name, new.input_json);
END;
CREATE TRIGGER tasks_search_delete AFTER DELETE ON tasks BEGIN
    INSERT INTO tasks_search (tasks_search, rowid, file_path, product_name, input_json)
        VALUES ('delete', old.row_key, old.file_path, old.product_name, old.input_json);
END;
CREATE TRIGGER tasks_search_update AFTER UPDATE OF file_path, product_name, input_json ON tasks BEGIN
    INSERT INTO tasks_search (tasks_search, rowid, file_path, product_name, input_json)
        VALUES ('delete', old.row_key, old.file_path, old.product_name, old.input_json);
    INSERT INTO tasks_search (rowid, file_path, product_name, input_json)
        VALUES (new.row_key, new.file_path, new.product_name, new.input_json);
END;
INSERT INTO tasks_search (tasks_search) VALUES ('rebuild');
)sql";

Status add_task_search_index(Connection& connection) {
    auto found = TRY(count_rows(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tasks_search'"));
    if (found != 0) return ok();
    return connection.execute_batch(kTaskSearchIndex);
}

namespace {

// One column as PRAGMA table_info describes it.
struct ColumnDefinition {
    std::string name;
    std::string type;
    bool not_null = false;
    std::optional<std::string> default_value;  // its SQL text
    bool in_primary_key = false;
};

Result<std::vector<ColumnDefinition>> column_definitions(Connection& connection, std::string_view table) {
    auto statement = TRY(
        connection.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", Reuse::Once));
    TRY(statement.bind_all(table));
    return statement.query_all([](const Row& row) -> Result<ColumnDefinition> {
        return ColumnDefinition{TRY(row.text(0)), TRY(row.text(1)), TRY(row.integer(2)) != 0, TRY(row.optional_text(3)),
                                TRY(row.integer(4)) != 0};
    });
}

// The tasks table as it is, each column with its type, NOT NULL and default,
// and row_key as its INTEGER PRIMARY KEY; the columns of the old primary key
// stay unique, as they were.
std::string keyed_tasks_table(std::string_view name, const std::vector<ColumnDefinition>& columns) {
    std::string definitions;
    std::string primary_key;
    for (const auto& column : columns) {
        definitions += quoted_identifier(column.name);
        if (!column.type.empty()) definitions += " " + column.type;
        if (column.not_null) definitions += " NOT NULL";
        if (column.default_value) definitions += " DEFAULT " + *column.default_value;
        definitions += ", ";
        if (!column.in_primary_key) continue;
        if (!primary_key.empty()) primary_key += ", ";
        primary_key += quoted_identifier(column.name);
    }
    definitions += "row_key INTEGER PRIMARY KEY";
    if (!primary_key.empty()) definitions += ", UNIQUE (" + primary_key + ")";
    return fmt::format("CREATE TABLE {} ({})", name, definitions);
}

// The statements that make the table's own indexes (not those of its
// constraints), to make them again on its copy.
Result<std::vector<std::string>> index_statements(Connection& connection, std::string_view table) {
    auto statement = TRY(connection.prepare(
        "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL ORDER BY name",
        Reuse::Once));
    TRY(statement.bind_all(table));
    return statement.query_all([](const Row& row) { return row.text(0); });
}

}  // namespace

// The search index names each task by a number of its row. The implicit rowid
// is no part of the row's values: a file rebuilt by another tool (its dump
// read into a new file, the way a damaged file is repaired) numbers the rows
// anew, and the index then names other tasks or none while its own check
// still passes. A declared INTEGER PRIMARY KEY is both the rowid and a column,
// so every such rebuild writes it back unchanged. A file from before it gets
// the column through a copy of the table that keeps each row's number and
// every other column, and its index is built again from the rows: a file
// rebuilt so already holds one that names the wrong rows.
Status key_tasks_by_row_key(Connection& connection) {
    auto columns = TRY(column_definitions(connection, "tasks"));
    if (columns.empty()) return ok();
    for (const auto& column : columns)
        if (column.name == "row_key") return ok();
    auto indexes = TRY(index_statements(connection, "tasks"));

    std::string names;
    for (const auto& column : columns) names += quoted_identifier(column.name) + ", ";
    TRY(run_once(connection, "DROP TABLE IF EXISTS tasks_search"));
    TRY(run_once(connection, keyed_tasks_table("tasks_keyed", columns)));
    TRY(run_once(connection, fmt::format("INSERT INTO tasks_keyed ({0}row_key) SELECT {0}rowid FROM tasks", names)));
    TRY(run_once(connection, "DROP TABLE tasks"));
    TRY(run_once(connection, "ALTER TABLE tasks_keyed RENAME TO tasks"));
    for (const auto& index : indexes) TRY(run_once(connection, index));
    return connection.execute_batch(kTaskSearchIndex);
}

// The page lists every tag link oldest first each time it shows a library.
// These indexes hold the whole listing in its order, so SQLite reads them
// front to back: no sort of the link table on every call, and no look-up of
// each row in the table either (an index on created_at alone was slower than
// the sort for that reason).
Status add_tag_link_listing_indexes(Connection& connection) {
    return connection.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_product_tag_assignments_created_at "
        "ON product_tag_assignments(created_at, product_id, tag_id);"
        "CREATE INDEX IF NOT EXISTS idx_asset_library_tag_assignments_created_at "
        "ON asset_library_tag_assignments(created_at, asset_id, tag_id);");
}

Status drop_legacy_tables(Connection& connection) {
    return connection.execute_batch("DROP TABLE IF EXISTS task_catalog_entries;"
                                    "DROP TABLE IF EXISTS task_package_entries;"
                                    "DROP TABLE IF EXISTS runtime_env_configs;");
}

const std::array<Migration, 11> kMigrations{
    add_workflow_product_name,    add_workflow_product_base_image_path,
    rebuild_product_library,      migrate_tasks_and_preparation,
    add_tasks_cloud_result,       ensure_system_settings,
    drop_legacy_tables,           add_task_listing_index,
    key_tasks_by_row_key,         add_task_search_index,
    add_tag_link_listing_indexes,
};

Status run_migrations(Connection& connection, std::span<const Migration> migrations) {
    // Each migration is kept whole or not at all, and commits once: a file
    // is never left half way through one of them.
    for (Migration migration : migrations) TRY(connection.in_transaction([&] { return migration(connection); }));
    return ok();
}

}  // namespace vantro::infra::db
