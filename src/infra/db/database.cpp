#include "infra/db/database.h"

#include <cstdint>
#include <exception>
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

// The schema as sqlite_master holds it, reduced to a number (FNV-1a). Once
// every script and migration has run on a file it is kept in the file's
// header (its user version, which nothing else here uses), so that a later
// start can tell in one query that the schema is still what they left.
Result<std::int32_t> schema_fingerprint(Connection& connection) {
    auto statement = TRY(connection.prepare(
        "SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY type, name", Reuse::Once));
    std::uint32_t hash = 2166136261u;
    auto add = [&](std::string_view text) {
        for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
        hash = (hash ^ 0x1fu) * 16777619u;  // a separator, so that fields cannot run into each other
    };
    while (TRY(statement.step())) {
        const Row row = statement.row();
        for (int column = 0; column < 3; ++column) add(TRY(row.text(column)));
    }
    // Zero is every unmarked file's user version.
    return static_cast<std::int32_t>(hash == 0 ? 1u : hash);
}

Result<bool> schema_is_marked(Connection& connection) {
    const auto stored = TRY(count_rows(connection, "PRAGMA user_version"));
    return stored != 0 && stored == TRY(schema_fingerprint(connection));
}

Status mark_schema(Connection& connection) {
    const auto fingerprint = TRY(schema_fingerprint(connection));
    return connection.execute_batch(fmt::format("PRAGMA user_version = {}", fingerprint));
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
    // A new file is made whole in one transaction: committed one script and
    // one migration at a time, its creation waited on the disk some fifty
    // times. An existing file keeps one commit per step, so a failing step
    // leaves it as the steps before it left it.
    const bool new_file = TRY(count_rows(connection, "SELECT COUNT(*) FROM sqlite_master")) == 0;
    //
    // A file whose schema is still as the last full run left it runs none of
    // the scripts and migrations again (each would only find its work done),
    // but its seeded settings are put back where a row has gone missing.
    if (new_file) {
        auto created = connection.in_transaction([&]() -> Status {
            TRY(run_schema_scripts(connection));
            TRY(run_migrations(connection));
            return mark_schema(connection);
        });
        if (!created) return std::move(created).error();
    } else if (TRY(schema_is_marked(connection))) {
        TRY(connection.in_transaction([&] { return ensure_system_settings(connection); }));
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
