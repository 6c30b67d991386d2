/*
 * Holds the SQL that creates the tables, indexes and default settings, grouped into one script per
 * area, and runs those scripts in order. Each statement skips what already exists, so a second run
 * changes nothing. For the same reason a column added to a CREATE TABLE here reaches new files
 * only; existing files need a migration as well. No foreign keys are declared, so SQLite neither
 * checks an id that points to another table nor removes dependent rows: the code that deletes an
 * owner has to do that.
 */
#include "infra/db/schema.h"

namespace vantro::infra::db {
namespace {

// parent_id, task_role and row_key are not here: the migrations add them to
// every file, new ones included, so that all files end with the same column
// order.
constexpr std::string_view kTasksAndSettings = R"sql(
CREATE TABLE IF NOT EXISTS tasks (
    id TEXT PRIMARY KEY,
    product_type TEXT NOT NULL,
    product_version TEXT NOT NULL DEFAULT 'unknown',
    product_name TEXT NOT NULL DEFAULT '',
    file_path TEXT NOT NULL DEFAULT '',
    points_spent INTEGER NOT NULL DEFAULT 0,
    executor_type TEXT NOT NULL,
    status TEXT NOT NULL,
    input_json TEXT NOT NULL,
    output_json TEXT,
    progress REAL,
    error TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    cloud_result TEXT
);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE INDEX IF NOT EXISTS idx_tasks_created_at ON tasks(created_at DESC);
-- The cloud synchronisation's pass, every few seconds: only the cloud tasks
-- still to settle, in the order it reads them, however long the history.
CREATE INDEX IF NOT EXISTS idx_tasks_unfinished_cloud ON tasks(updated_at)
    WHERE executor_type = 'cloud' AND status NOT IN ('success', 'failed', 'canceled');

CREATE TABLE IF NOT EXISTS models (
    id TEXT PRIMARY KEY,
    status TEXT NOT NULL,
    version TEXT,
    installed_path TEXT,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS preparation_jobs (
    product_type TEXT PRIMARY KEY,
    running INTEGER NOT NULL,
    phase TEXT NOT NULL,
    current_item TEXT,
    completed_steps INTEGER NOT NULL,
    total_steps INTEGER NOT NULL,
    downloaded_bytes INTEGER NOT NULL,
    total_bytes INTEGER,
    cancellable INTEGER NOT NULL,
    message TEXT NOT NULL,
    logs_json TEXT NOT NULL,
    error TEXT,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS preparation_job_runs (
    run_id TEXT PRIMARY KEY,
    product_type TEXT NOT NULL,
    running INTEGER NOT NULL,
    phase TEXT NOT NULL,
    message TEXT NOT NULL,
    logs_json TEXT NOT NULL,
    error TEXT,
    completed_steps INTEGER NOT NULL,
    total_steps INTEGER NOT NULL,
    downloaded_bytes INTEGER NOT NULL,
    total_bytes INTEGER,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS system_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
INSERT OR IGNORE INTO system_settings (key, value) VALUES ('scheduler.max_concurrency', '5');
INSERT OR IGNORE INTO system_settings (key, value) VALUES ('cloud.materialize_max_parallel', '8');
)sql";

// Names are not unique, so two products may share one and only the id tells them apart. The text
// columns with a default hold an empty string rather than NULL when nothing is given. The
// descending index on created_at lets the newest-first listing read rows in order without sorting
// them.
constexpr std::string_view kProductLibrary = R"sql(
CREATE TABLE IF NOT EXISTS product_library (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    selling_points TEXT NOT NULL DEFAULT '',
    base_image_path TEXT NOT NULL DEFAULT '',
    product_dir_path TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_product_library_created_at ON product_library(created_at DESC);
)sql";

// The primary key holds each product to one snapshot and is also the conflict target that the
// snapshot repository's upsert names; without a unique key on product_id, SQLite would refuse that
// statement. A snapshot can be stored for an id that has no row in product_library.
constexpr std::string_view kProductWorkspaceSnapshots = R"sql(
CREATE TABLE IF NOT EXISTS product_workspace_snapshots (
    product_id TEXT PRIMARY KEY,
    snapshot_json TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_product_workspace_snapshots_updated_at
    ON product_workspace_snapshots(updated_at DESC);
)sql";

// error_message may be NULL, which keeps "no error" apart from an empty message, whereas
// image_path and last_task_id fall back to an empty string. The index on last_task_id finds the
// rows of a given task without scanning the table; it is not unique, so many rows may hold the
// empty string at once.
constexpr std::string_view kModelLibrary = R"sql(
CREATE TABLE IF NOT EXISTS model_library (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    status TEXT NOT NULL,
    form_input_json TEXT NOT NULL,
    image_path TEXT NOT NULL DEFAULT '',
    last_task_id TEXT NOT NULL DEFAULT '',
    error_message TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_model_library_created_at ON model_library(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_model_library_last_task_id ON model_library(last_task_id);
)sql";

// The columns and indexes repeat model_library one for one. The table name is repeated as kTable
// in LibraryTable<SceneLibraryItem>, which the shared item repository is built on, so a rename has
// to be made in both places.
constexpr std::string_view kSceneLibrary = R"sql(
CREATE TABLE IF NOT EXISTS scene_library (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    status TEXT NOT NULL,
    form_input_json TEXT NOT NULL,
    image_path TEXT NOT NULL DEFAULT '',
    last_task_id TEXT NOT NULL DEFAULT '',
    error_message TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_scene_library_created_at ON scene_library(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_scene_library_last_task_id ON scene_library(last_task_id);
)sql";

// product_name and product_base_image_path come from the migrations.
constexpr std::string_view kWorkflowAutomation = R"sql(
-- 工作流自动化记录与 tasks 表相互独立，仅用于本地编排与状态跟踪
CREATE TABLE IF NOT EXISTS workflow_automation_tasks (
    id TEXT PRIMARY KEY,
    batch_id TEXT NOT NULL,
    source_image_path TEXT NOT NULL,
    product_id TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL,
    config_json TEXT NOT NULL,
    nodes_state_json TEXT NOT NULL,
    executed_nodes INTEGER NOT NULL DEFAULT 0,
    failed_nodes INTEGER NOT NULL DEFAULT 0,
    error_message TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_workflow_automation_tasks_batch_id ON workflow_automation_tasks(batch_id);
CREATE INDEX IF NOT EXISTS idx_workflow_automation_tasks_status_created
    ON workflow_automation_tasks(status, created_at ASC);
)sql";

// The unique index refuses a second tag with the same name; SQLite compares text byte for byte by
// default, so "Sale" and "sale" can both exist. The pair key lets a product carry a given tag at
// most once, while one tag may belong to many products. Lookups by tag need the index on tag_id,
// because the pair key is ordered by product_id first. The table names and the product_id column
// are repeated in kProductTagTables.
constexpr std::string_view kProductTags = R"sql(
CREATE TABLE IF NOT EXISTS product_tags (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_product_tags_name ON product_tags(name);

CREATE TABLE IF NOT EXISTS product_tag_assignments (
    product_id TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (product_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_product_tag_assignments_tag_id ON product_tag_assignments(tag_id);
CREATE INDEX IF NOT EXISTS idx_product_tag_assignments_product_id ON product_tag_assignments(product_id);
)sql";

// Tags and links have the same shape as the product ones, with asset_id as the owner column. In
// asset_library itself file_path has no default, unlike image_path in the model and scene tables,
// so an insert that leaves it out fails. The index on prompt_status finds the assets in one state
// without a full scan.
constexpr std::string_view kAssetLibrary = R"sql(
CREATE TABLE IF NOT EXISTS asset_library_tags (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_asset_library_tags_name ON asset_library_tags(name);

CREATE TABLE IF NOT EXISTS asset_library_tag_assignments (
    asset_id TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (asset_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_asset_library_tag_assignments_tag_id ON asset_library_tag_assignments(tag_id);
CREATE INDEX IF NOT EXISTS idx_asset_library_tag_assignments_asset_id
    ON asset_library_tag_assignments(asset_id);

CREATE TABLE IF NOT EXISTS asset_library (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    media_type TEXT NOT NULL,
    file_path TEXT NOT NULL,
    prompt_status TEXT NOT NULL,
    reuse_prompt TEXT NOT NULL DEFAULT '',
    prompt_error TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_asset_library_created_at ON asset_library(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_asset_library_prompt_status ON asset_library(prompt_status);
)sql";

}  // namespace

// The size is written both here and in the header. A ninth script does not compile until both are
// raised, but taking one out without lowering them compiles and leaves an empty script at the end.
const std::array<std::string_view, 8> kSchemaScripts{
    kTasksAndSettings, kProductLibrary, kProductWorkspaceSnapshots, kModelLibrary,
    kSceneLibrary,     kWorkflowAutomation, kProductTags,          kAssetLibrary,
};

// TRY leaves the loop at the first failure: if the third script fails, the fourth to eighth do not
// run. Calling again is the way to resume, since the first two scripts then find their objects
// present and change nothing.
Status run_schema_scripts(Connection& connection, std::span<const std::string_view> scripts) {
    // One commit per script instead of one per statement: on a new file each
    // statement on its own would wait for the disk several times.
    for (std::string_view script : scripts)
        TRY(connection.in_transaction([&] { return connection.execute_batch(script); }));
    return ok();
}

}  // namespace vantro::infra::db
