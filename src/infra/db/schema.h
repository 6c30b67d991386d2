// The layout of every table, index and seed row of app.db. The scripts only
// create what is missing (IF NOT EXISTS, INSERT OR IGNORE), so they run at
// every start and never alter a table that already exists; files of older
// layouts are brought up to date by the migrations (migrations.h).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "infra/db/connection.h"
#include "platform/result.h"

namespace vantro::infra::db {

// The eight scripts, in the order they run.
extern const std::array<std::string_view, 8> kSchemaScripts;

// Runs the scripts in order, each as one batch in one transaction; the first
// failing statement stops everything: its script is rolled back, the scripts
// before it stay applied.
Status run_schema_scripts(Connection& connection, std::span<const std::string_view> scripts = kSchemaScripts);

}  // namespace vantro::infra::db
