#include "infra/db/database.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "infra/db/migrations.h"
#include "infra/db/schema.h"
#include "infra/db/workflow_automation_repository.h"
#include "platform/clock.h"

namespace vantro::infra::db {
namespace {

Status create_parent_folder(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    if (parent.empty()) return ok();
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail("{} (os error {})", error.message(), error.value());
    return ok();
}

// The schema as sqlite_master holds it, reduced to a number (FNV-1a); none
// for a file without any schema (a new one). Once every script and migration
// has run on a file it is kept in the file's header (its user version, which
// nothing else here uses), so that a later start can tell from one read of
// sqlite_master that the schema is still what they left.
Result<std::optional<std::int32_t>> schema_fingerprint(Connection& connection) {
    auto statement = TRY(connection.prepare(
        "SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY type, name", Reuse::Once));
    std::uint32_t hash = 2166136261u;
    auto add = [&](std::string_view text) {
        for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
        hash = (hash ^ 0x1fu) * 16777619u;  // a separator, so that fields cannot run into each other
    };
    bool any = false;
    while (TRY(statement.step())) {
        any = true;
        const Row row = statement.row();
        for (int column = 0; column < 3; ++column) add(TRY(row.text(column)));
    }
    if (!any) return std::optional<std::int32_t>();
    // Zero is every unmarked file's user version.
    return std::optional<std::int32_t>(static_cast<std::int32_t>(hash == 0 ? 1u : hash));
}

Status mark_schema(Connection& connection) {
    const auto fingerprint = TRY(schema_fingerprint(connection));
    return connection.execute_batch(fmt::format("PRAGMA user_version = {}", fingerprint.value_or(0)));
}

}  // namespace

std::filesystem::path database_path(const std::filesystem::path& app_root) {
    return app_root / ".local" / "app.db";
}

Session::Session(std::unique_lock<std::mutex> lock, bool& poisoned, Connection& connection)
    : lock_(std::move(lock)),
      poisoned_(&poisoned),
      connection_(&connection),
      exceptions_on_entry_(std::uncaught_exceptions()) {}

Session::~Session() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) *poisoned_ = true;
}

Result<Session> Database::lock(std::string_view poisoned_message) const {
    std::unique_lock lock(shared_->mutex);
    if (shared_->poisoned) return Error{std::string(poisoned_message)};
    return Session(std::move(lock), shared_->poisoned, shared_->connection);
}

Result<Database> Database::open(const std::filesystem::path& path) {
    TRY(create_parent_folder(path));
    // Until it is wrapped, the connection closes with this scope on every early
    // return; closing also rolls back a migration's unfinished transaction.
    auto connection = TRY(Connection::open(path));
    // The user version is read from the file's header; the fingerprint is
    // the one read of sqlite_master that every open makes.
    const auto marked = TRY(count_rows(connection, "PRAGMA user_version"));
    const auto fingerprint = TRY(schema_fingerprint(connection));
    // A new file is made whole in one transaction: committed one script and
    // one migration at a time, its creation waited on the disk some fifty
    // times. An existing file keeps one commit per step, so a failing step
    // leaves it as the steps before it left it.
    //
    // A file whose schema is still as the last full run left it runs none of
    // the scripts and migrations again (each would only find its work done),
    // but its seeded settings are put back where a row has gone missing.
    if (!fingerprint) {
        auto created = connection.in_transaction([&]() -> Status {
            TRY(run_schema_scripts(connection));
            TRY(run_migrations(connection));
            return mark_schema(connection);
        });
        if (!created) return std::move(created).error();
    } else if (marked != 0 && marked == *fingerprint) {
        TRY(restore_missing_system_settings(connection));
    } else {
        TRY(run_schema_scripts(connection));
        TRY(run_migrations(connection));
        TRY(mark_schema(connection));
    }

    Database database(std::make_shared<Shared>(std::move(connection)));
    // Records that were running when the last process stopped are claimed again.
    TRY(WorkflowAutomationRepository(database).requeue_running(platform::unix_millis()));
    return database;
}

}  // namespace vantro::infra::db
