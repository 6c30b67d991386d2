/*
 * Keeps one JSON text per product in SQLite. The public methods each take the database lock once;
 * get, save and update pass that session to file-local helpers that do no locking of their own.
 * This is what lets update read and write within a single hold, and a transaction around both
 * covers other connections.
 */
#include "infra/db/product_workspace_snapshot_repository.h"

#include "platform/clock.h"

namespace vantro::infra::db {
namespace {

Result<std::optional<std::string>> read_snapshot(Session& session, std::string_view product_id) {
    auto statement =
        TRY(session.prepare("SELECT snapshot_json FROM product_workspace_snapshots WHERE product_id = ?1"));
    TRY(statement.bind_all(product_id));
    return statement.query_optional([](const Row& row) { return row.text(0); });
}

// The conflict clause depends on product_id being the table's primary key: a second write for a
// product replaces its text and time in the same row.
Status write_snapshot(Session& session, std::string_view product_id, std::string_view snapshot_json,
                      std::int64_t updated_at) {
    TRY(session.connection().execute(
        "INSERT INTO product_workspace_snapshots (product_id, snapshot_json, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(product_id) DO UPDATE SET snapshot_json = excluded.snapshot_json, updated_at = "
        "excluded.updated_at",
        product_id, snapshot_json, updated_at));
    return ok();
}

}  // namespace

Result<std::optional<std::string>> ProductWorkspaceSnapshotRepository::get(std::string_view product_id) const {
    auto session = TRY(database_.lock());
    return read_snapshot(session, product_id);
}

Status ProductWorkspaceSnapshotRepository::save(std::string_view product_id, std::string_view snapshot_json,
                                                std::int64_t updated_at) const {
    auto session = TRY(database_.lock());
    return write_snapshot(session, product_id, snapshot_json, updated_at);
}

Result<std::optional<std::string>> ProductWorkspaceSnapshotRepository::update(std::string_view product_id,
                                                                              const SnapshotChange& change) const {
    auto session = TRY(database_.lock());
    // IMMEDIATE takes the write lock before the read, so another connection
    // to the file cannot write between the read and the write either.
    TRY(session.connection().execute_batch("BEGIN IMMEDIATE"));
    // Inside the lambda TRY returns from the lambda only, so a failed read, write or COMMIT still
    // reaches the ROLLBACK below instead of leaving the function with the transaction open.
    auto changed = [&]() -> Result<std::optional<std::string>> {
        auto stored = TRY(read_snapshot(session, product_id));
        auto replacement = change(stored);
        // An absent replacement skips the write, so the stored text keeps its old updated_at; the
        // COMMIT is still needed to end the transaction.
        if (replacement) TRY(write_snapshot(session, product_id, *replacement, platform::unix_millis()));
        TRY(session.connection().execute_batch("COMMIT"));
        return replacement ? std::move(replacement) : std::move(stored);
    }();
    // The first failure is what the caller needs; a failing rollback leaves
    // the transaction to be undone when the connection closes.
    if (!changed) (void)session.connection().execute_batch("ROLLBACK");
    return changed;
}

Status ProductWorkspaceSnapshotRepository::delete_snapshot(std::string_view product_id) const {
    auto session = TRY(database_.lock());
    // An id without a row deletes nothing and still counts as success.
    TRY(session.connection().execute("DELETE FROM product_workspace_snapshots WHERE product_id = ?1", product_id));
    return ok();
}

}  // namespace vantro::infra::db
