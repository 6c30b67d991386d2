#include "infra/db/database.h"

#include <exception>
#include <system_error>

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
    if (new_file) {
        auto created = connection.in_transaction([&]() -> Status {
            TRY(run_schema_scripts(connection));
            return run_migrations(connection);
        });
        if (!created) return std::move(created).error();
    } else {
        TRY(run_schema_scripts(connection));
        TRY(run_migrations(connection));
    }

    Database database(std::make_shared<Shared>(std::move(connection)));
    // Records that were running when the last process stopped are claimed again.
    TRY(WorkflowAutomationRepository(database).requeue_running(platform::unix_millis()));
    return database;
}

}  // namespace vantro::infra::db
