// The one connection to `.local/app.db`, shared by every repository.
//
// Every repository operation does the same: take the lock (Database::lock),
// which refuses at once when an earlier operation failed abnormally while it
// held the lock; prepare its statements with every outside value bound as a
// parameter; read its rows; and let the Session go, releasing the lock on
// success and on failure alike:
//
//     auto session = TRY(database_.lock());
//     auto statement = TRY(session.prepare("SELECT value FROM system_settings WHERE key = ?1"));
//     TRY(statement.bind_all(key));
//     return statement.query_optional([](const Row& row) { return row.text(0); });
//
// The lock is not reentrant: code holding a Session calls no other repository
// operation. Statements are compiled once and kept by the connection; since
// every statement is gone before its Session is, a kept statement is only
// ever used by the thread that holds the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "infra/db/connection.h"
#include "infra/db/migrations.h"
#include "infra/db/schema.h"
#include "platform/result.h"

namespace vantro::infra::db {

// What every repository but the workflow automation one reports for a poisoned lock.
inline constexpr std::string_view kMutexPoisonedMessage = "database mutex poisoned";

// `<app_root>/.local/app.db`; computed, never configured.
std::filesystem::path database_path(const std::filesystem::path& app_root);

class Database;

// What a start runs on a file it cannot tell is up to date: the schema
// scripts, then the migrations, in order.
struct SchemaSteps {
    std::span<const std::string_view> scripts = kSchemaScripts;
    std::span<const Migration> migrations = kMigrations;
};

// One repository operation's hold of the connection. While it lives no other
// thread reaches the connection. If it is destroyed by an exception passing
// through, the database stays poisoned for the rest of the process: the
// operation may have left its statements half done. Statements prepared
// through a Session must be gone before it is.
class Session {
public:
    Session(Session&& other) noexcept = default;
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    Connection& connection() { return *connection_; }
    Result<Statement> prepare(std::string_view sql, Reuse reuse = Reuse::Cached) {
        return connection_->prepare(sql, reuse);
    }

private:
    friend class Database;
    Session(std::unique_lock<std::mutex> lock, bool& poisoned, Connection& connection);

    std::unique_lock<std::mutex> lock_;
    bool* poisoned_;
    Connection* connection_;
    int exceptions_on_entry_;
};

// A handle to the shared connection. Copies share the connection and its
// lock; the connection closes when the last copy goes.
class Database {
public:
    // Creates the parent folder, opens the file, runs the schema scripts and
    // the migrations, and puts workflow automation records left "running" by
    // an earlier process back to "queued". On any failure the connection is
    // closed again and the first failure's text is returned. A file that the
    // same steps left as it is now runs none of them again.
    static Result<Database> open(const std::filesystem::path& path, const SchemaSteps& steps = {});

    // Waits for the lock without a time limit. A poisoned lock is released at
    // once and reported with `poisoned_message`.
    Result<Session> lock(std::string_view poisoned_message = kMutexPoisonedMessage) const;

private:
    struct Shared {
        explicit Shared(Connection opened) : connection(std::move(opened)) {}
        std::mutex mutex;
        bool poisoned = false;  // guarded by mutex
        Connection connection;
    };

    explicit Database(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
};

}  // namespace vantro::infra::db
