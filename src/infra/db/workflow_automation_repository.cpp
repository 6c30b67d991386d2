#include "infra/db/workflow_automation_repository.h"

#include <limits>

#include <fmt/format.h>

#include "platform/clock.h"

namespace vantro::infra::db {
namespace {

// This repository words a poisoned lock differently from the others.
constexpr std::string_view kPoisonedLockMessage = "poisoned lock: another task failed inside";

// The fourteen columns in the record's field order, as every read selects them.
constexpr std::string_view kColumns =
    "id, batch_id, source_image_path, product_id, product_name, product_base_image_path, status, config_json, "
    "nodes_state_json, executed_nodes, failed_nodes, error_message, created_at, updated_at";

enum Column : int {
    kId,
    kBatchId,
    kSourceImagePath,
    kProductId,
    kProductName,
    kProductBaseImagePath,
    kStatus,
    kConfigJson,
    kNodesStateJson,
    kExecutedNodes,
    kFailedNodes,
    kErrorMessage,
    kCreatedAt,
    kUpdatedAt,
};

// The records of one batch share their creation time; among them the order
// in which they were stored decides, so a batch is claimed (and listed) in
// the order the page gave its images. The (status, created_at) index holds
// rowid as its last key, so the claim walks it without sorting.
constexpr std::string_view kClaimSql =
    "UPDATE workflow_automation_tasks SET status = 'running', updated_at = ?1 "
    "WHERE rowid = (SELECT rowid FROM workflow_automation_tasks WHERE status = 'queued' "
    "ORDER BY created_at ASC, rowid ASC LIMIT 1) AND status = 'queued' RETURNING {}";

}  // namespace

Result<WorkflowAutomationTaskRow> WorkflowAutomationRepository::map_row(const Row& row) {
    WorkflowAutomationTaskRow record;
    record.id = TRY(row.text(kId));
    record.batch_id = TRY(row.text(kBatchId));
    record.source_image_path = TRY(row.text(kSourceImagePath));
    record.product_id = TRY(row.text(kProductId));
    record.product_name = TRY(row.text(kProductName));
    record.product_base_image_path = TRY(row.text(kProductBaseImagePath));
    record.status = TRY(row.text(kStatus));
    record.config_json = TRY(row.text(kConfigJson));
    record.nodes_state_json = TRY(row.text(kNodesStateJson));
    record.executed_nodes = TRY(row.integer32(kExecutedNodes));
    record.failed_nodes = TRY(row.integer32(kFailedNodes));
    record.error_message = TRY(row.optional_text(kErrorMessage));
    record.created_at = TRY(row.integer(kCreatedAt));
    record.updated_at = TRY(row.integer(kUpdatedAt));
    return record;
}

Status WorkflowAutomationRepository::insert(std::span<const WorkflowAutomationTaskRow> records) const {
    const std::string sql = fmt::format(
        "INSERT INTO workflow_automation_tasks ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        kColumns);
    for (const auto& record : records) {
        // The lock is given up between records, so a long batch never holds
        // back the other users of the connection.
        auto session = TRY(database_.lock(kPoisonedLockMessage));
        TRY(session.connection().execute(sql, record.id, record.batch_id, record.source_image_path, record.product_id,
                                         record.product_name, record.product_base_image_path, record.status,
                                         record.config_json, record.nodes_state_json, record.executed_nodes,
                                         record.failed_nodes, record.error_message, record.created_at,
                                         record.updated_at));
    }
    return ok();
}

namespace {

constexpr std::string_view kUpdateRecord =
    "UPDATE workflow_automation_tasks SET batch_id = ?2, source_image_path = ?3, product_id = ?4, "
    "product_name = ?5, product_base_image_path = ?6, status = ?7, config_json = ?8, nodes_state_json = ?9, "
    "executed_nodes = ?10, failed_nodes = ?11, error_message = ?12, updated_at = ?13 WHERE id = ?1";

}  // namespace

Status WorkflowAutomationRepository::update(const WorkflowAutomationTaskRow& record) const {
    auto session = TRY(database_.lock(kPoisonedLockMessage));
    TRY(session.connection().execute(kUpdateRecord, record.id, record.batch_id, record.source_image_path,
                                     record.product_id, record.product_name, record.product_base_image_path,
                                     record.status, record.config_json, record.nodes_state_json, record.executed_nodes,
                                     record.failed_nodes, record.error_message, record.updated_at));
    return ok();
}

Result<bool> WorkflowAutomationRepository::update_if_status(const WorkflowAutomationTaskRow& record,
                                                             std::string_view expected_status) const {
    auto session = TRY(database_.lock(kPoisonedLockMessage));
    // The check and the write are one statement, so no other writer, in this
    // process or another, can change the status between them.
    const std::int64_t changed = TRY(session.connection().execute(
        fmt::format("{} AND status = ?14", kUpdateRecord), record.id, record.batch_id, record.source_image_path,
        record.product_id, record.product_name, record.product_base_image_path, record.status, record.config_json,
        record.nodes_state_json, record.executed_nodes, record.failed_nodes, record.error_message, record.updated_at,
        expected_status));
    return changed > 0;
}

Result<std::optional<WorkflowAutomationTaskRow>> WorkflowAutomationRepository::get(std::string_view id) const {
    auto session = TRY(database_.lock(kPoisonedLockMessage));
    auto statement = TRY(session.prepare(fmt::format("SELECT {} FROM workflow_automation_tasks WHERE id = ?1", kColumns)));
    TRY(statement.bind_all(id));
    return statement.query_optional(&WorkflowAutomationRepository::map_row);
}

Result<std::vector<WorkflowAutomationTaskRow>> WorkflowAutomationRepository::list() const {
    auto session = TRY(database_.lock(kPoisonedLockMessage));
    auto statement = TRY(session.prepare(
        fmt::format("SELECT {} FROM workflow_automation_tasks ORDER BY created_at DESC, rowid ASC", kColumns)));
    return statement.query_all(&WorkflowAutomationRepository::map_row);
}

Result<std::optional<WorkflowAutomationTaskRow>> WorkflowAutomationRepository::claim_next() const {
    const std::int64_t now = platform::unix_millis();
    auto session = TRY(database_.lock(kPoisonedLockMessage));
    auto statement = TRY(session.prepare(fmt::format(kClaimSql, kColumns)));
    TRY(statement.bind_all(now));
    // Read to the end: the statement's transaction commits only then, and a
    // failing commit must reach the caller rather than pass for a claim.
    auto claimed = TRY(statement.query_all(&WorkflowAutomationRepository::map_row));
    if (claimed.empty()) return std::optional<WorkflowAutomationTaskRow>{};
    return std::optional<WorkflowAutomationTaskRow>(std::move(claimed.front()));
}

Result<std::int64_t> WorkflowAutomationRepository::count_active() const {
    auto session = TRY(database_.lock(kPoisonedLockMessage));
    auto statement =
        TRY(session.prepare("SELECT COUNT(*) FROM workflow_automation_tasks WHERE status IN ('queued', 'running')"));
    return statement.query_one([](const Row& row) { return row.integer(0); });
}

Result<std::int64_t> WorkflowAutomationRepository::requeue_running(std::int64_t updated_at) const {
    auto session = TRY(database_.lock(kPoisonedLockMessage));
    // Read first: with nothing running, as at almost every start, the open
    // takes no write lock and waits on no other connection's writing.
    auto running = TRY(session.prepare(
        "SELECT EXISTS (SELECT 1 FROM workflow_automation_tasks WHERE status = 'running')", Reuse::Once));
    if (TRY(running.query_one([](const Row& row) { return row.integer(0); })) == 0) return std::int64_t{0};
    return session.connection().execute(
        "UPDATE workflow_automation_tasks SET status = 'queued', updated_at = ?1 WHERE status = 'running'",
        updated_at);
}

}  // namespace vantro::infra::db
