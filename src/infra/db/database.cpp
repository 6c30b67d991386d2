#include "infra/db/database.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>

#include <fmt/format.h>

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

// FNV-1a, on one running value.
class Hash {
public:
    void add(std::string_view text) {
        for (unsigned char c : text) value_ = (value_ ^ c) * 16777619u;
        value_ = (value_ ^ 0x1fu) * 16777619u;  // a separator, so that texts cannot run into each other
    }
    void add(std::int64_t number) { add(std::string_view(fmt::format("{}", number))); }
    std::uint32_t value() const { return value_; }

private:
    std::uint32_t value_ = 2166136261u;
};

std::uint32_t identity_of_steps(const SchemaSteps& steps) {
    Hash hash;
    for (std::string_view script : steps.scripts) hash.add(script);
    hash.add(static_cast<std::int64_t>(steps.migrations.size()));
    return hash.value();
}

// What the steps of a build are, reduced to a number: computed once for the
// steps every start runs.
std::uint32_t steps_identity(const SchemaSteps& steps) {
    static const std::uint32_t current = identity_of_steps(SchemaSteps{});
    const SchemaSteps defaults;
    const bool are_current =
        steps.scripts.data() == defaults.scripts.data() && steps.scripts.size() == defaults.scripts.size() &&
        steps.migrations.data() == defaults.migrations.data() && steps.migrations.size() == defaults.migrations.size();
    return are_current ? current : identity_of_steps(steps);
}

// The mark a file gets once every step has run on it: its schema cookie,
// which SQLite changes with every change of the schema by any connection,
// taken together with the steps that ran. Both are read from the file's
// header without SQLite reading the schema itself; the mark is kept in the
// user version, which nothing else here uses. Zero is every unmarked file's
// user version, and is never a mark.
std::int32_t schema_mark(std::int64_t schema_cookie, std::uint32_t identity) {
    Hash hash;
    hash.add(static_cast<std::int64_t>(identity));
    hash.add(schema_cookie);
    return static_cast<std::int32_t>(hash.value() == 0 ? 1u : hash.value());
}

Result<std::int64_t> schema_cookie(Connection& connection) { return count_rows(connection, "PRAGMA schema_version"); }

enum class FileState { New, Unknown, UpToDateLackingASetting, UpToDate };

// What the open has to do, read in one read transaction: the file is locked
// and its header looked at once instead of once for every statement. The
// header values are read without SQLite parsing the schema; on an
// up-to-date file the look for the seeded settings is the one statement
// that needs it.
Result<FileState> look_at(Connection& connection, std::uint32_t identity) {
    return connection.in_transaction([&]() -> Result<FileState> {
        const std::int64_t marked = TRY(count_rows(connection, "PRAGMA user_version"));
        const std::int64_t cookie = TRY(schema_cookie(connection));
        // No schema was ever written to the file.
        if (cookie == 0) return FileState::New;
        if (marked != schema_mark(cookie, identity)) return FileState::Unknown;
        return TRY(lacks_a_seeded_setting(connection)) ? FileState::UpToDateLackingASetting : FileState::UpToDate;
    });
}

Status mark_schema(Connection& connection, std::uint32_t identity) {
    const std::int64_t cookie = TRY(schema_cookie(connection));
    return connection.execute_batch(fmt::format("PRAGMA user_version = {}", schema_mark(cookie, identity)));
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

Result<Database> Database::open(const std::filesystem::path& path, const SchemaSteps& steps) {
    TRY(create_parent_folder(path));
    // Until it is wrapped, the connection closes with this scope on every early
    // return; closing also rolls back a migration's unfinished transaction.
    auto connection = TRY(Connection::open(path));
    const std::uint32_t identity = steps_identity(steps);
    const FileState found = TRY(look_at(connection, identity));
    // A new file is made whole in one transaction: committed one script and
    // one migration at a time, its creation waited on the disk some fifty
    // times. An existing file keeps one commit per step, so a failing step
    // leaves it as the steps before it left it.
    //
    // A file whose schema is still as the last full run of these steps left
    // it runs none of them again (each would only find its work done), but
    // its seeded settings are put back where a row has gone missing, in a
    // transaction of their own. A file marked otherwise (by other steps, or
    // the way earlier builds marked it) or changed since by anyone gets the
    // whole run and is marked again.
    switch (found) {
        case FileState::New: {
            auto created = connection.in_transaction([&]() -> Status {
                TRY(run_schema_scripts(connection, steps.scripts));
                TRY(run_migrations(connection, steps.migrations));
                return mark_schema(connection, identity);
            });
            if (!created) return std::move(created).error();
            break;
        }
        case FileState::Unknown:
            TRY(run_schema_scripts(connection, steps.scripts));
            TRY(run_migrations(connection, steps.migrations));
            TRY(mark_schema(connection, identity));
            break;
        case FileState::UpToDateLackingASetting:
            TRY(connection.in_transaction([&] { return ensure_system_settings(connection); }));
            break;
        case FileState::UpToDate: break;
    }

    Database database(std::make_shared<Shared>(std::move(connection)));
    // Records that were running when the last process stopped are claimed again.
    TRY(WorkflowAutomationRepository(database).requeue_running(platform::unix_millis()));
    return database;
}

}  // namespace vantro::infra::db
