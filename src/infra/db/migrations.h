// Brings files written by earlier layouts to the current schema. There is no
// version number: each migration looks at the layout it finds and changes
// only what is missing or named the old way, so on an up-to-date file none of
// them changes anything or logs anything.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infra/db/connection.h"
#include "platform/result.h"

namespace vantro::infra::db {

// The column names of `table` in table order; empty when the table does not exist.
Result<std::vector<std::string>> table_columns(Connection& connection, std::string_view table);

// The single integer of a query such as SELECT COUNT(*).
Result<std::int64_t> count_rows(Connection& connection, std::string_view sql);

Status add_workflow_product_name(Connection& connection);
Status add_workflow_product_base_image_path(Connection& connection);
Status rebuild_product_library(Connection& connection);
Status migrate_tasks_and_preparation(Connection& connection);
Status add_tasks_cloud_result(Connection& connection);
Status ensure_system_settings(Connection& connection);
// Whether a row that ensure_system_settings seeds is missing, on a file
// whose system_settings table exists; reads only.
Result<bool> lacks_a_seeded_setting(Connection& connection);
Status drop_legacy_tables(Connection& connection);
Status add_task_listing_index(Connection& connection);
Status key_tasks_by_row_key(Connection& connection);
Status add_task_search_index(Connection& connection);
Status add_tag_link_listing_indexes(Connection& connection);

using Migration = Status (*)(Connection&);

// The migrations above, in the order they run. A file that a start marked
// up to date (database.h) runs them again when a schema script or the number
// of migrations changes: new work on a current file is a migration of its
// own at the end.
extern const std::array<Migration, 11> kMigrations;

// Runs kMigrations in order, each in one transaction; the first failure
// rolls its own migration back and stops the rest.
Status run_migrations(Connection& connection, std::span<const Migration> migrations = kMigrations);

}  // namespace vantro::infra::db
