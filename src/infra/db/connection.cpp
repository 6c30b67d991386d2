/*
 * Wraps SQLite's handles in owning objects and turns its result codes into returned errors. A
 * connection compiles a text or takes the compiled statement from its cache, the caller binds and
 * steps it, and column values are read with a check of index and storage class. Destroying a
 * statement finalizes it or hands it back to the cache, so statements must go before their
 * connection does. Savepoints reuse the cached path, while batches compile each statement afresh
 * and discard any rows.
 */
#include "infra/db/connection.h"

#include <cassert>
#include <limits>
#include <string>
#include <unordered_map>
#include <sqlite3.h>

#include "platform/utf8.h"

namespace vantro::infra::db {
namespace {

// A comment after the statement is not blank, so prepare refuses it just as it refuses a second
// statement.
bool is_blank_tail(std::string_view tail) {
    for (char c : tail) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
    }
    return true;
}

std::string_view rest_after(std::string_view sql, const char* tail) {
    if (tail == nullptr) return {};
    // SQLite's tail points into the buffer of `sql`, so the difference is the number of bytes
    // compiled: for "BEGIN; SELECT 1" it is 6, and " SELECT 1" is left.
    auto consumed = static_cast<std::size_t>(tail - sql.data());
    return sql.substr(consumed);
}

// An SQLite handle's message for its last error; also usable for the partly
// opened handle that sqlite3_open_v2 leaves behind on failure.
std::string message_of(sqlite3* handle, int result_code) {
    // SQLite leaves no handle when it cannot allocate one; only the code can then be turned into a
    // message.
    if (handle == nullptr) return sqlite3_errstr(result_code);
    return sqlite3_errmsg(handle);
}

// The statements of one connection kept across calls. A repository's texts
// are a few dozen; the limit only matters for text that varies without being
// marked Once, and then the least recently used statement that nobody holds
// makes room.
constexpr std::size_t kMaxCachedStatements = 128;

// One name serves every level: SQLite rolls back to and releases the
// innermost savepoint of that name.
constexpr std::string_view kSavepoint = "SAVEPOINT vantro_work";

// Together with std::equal_to<> this lets the cache be searched by string_view without building a
// std::string for each lookup.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

// Owned by the cache; a Statement only borrows it. While `lent` is set the entry is neither handed
// out again nor evicted.
struct CachedStatement {
    sqlite3_stmt* statement = nullptr;
    bool lent = false;
    std::uint64_t last_used = 0;
};

// Maps SQL text to its compiled statement and owns those statements. It cannot be copied, since
// two owners would finalize the same statement twice.
class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() {
        for (auto& [sql, entry] : entries_) {
            assert(!entry.lent && "a statement outlived its connection");
            sqlite3_finalize(entry.statement);
        }
    }

    // The idle statement kept for `sql`, now lent; null when there is none
    // or it is lent already.
    CachedStatement* lend(std::string_view sql) {
        auto found = entries_.find(sql);
        if (found == entries_.end() || found->second.lent) return nullptr;
        return lend(found->second);
    }

    bool holds(std::string_view sql) const { return entries_.find(sql) != entries_.end(); }

    // Keeps a freshly compiled statement, lent at once.
    CachedStatement* keep(std::string_view sql, sqlite3_stmt* statement) {
        // Room is made before the insertion, so the new entry cannot be chosen for eviction and
        // the size stays at the limit while an idle entry exists.
        if (entries_.size() >= kMaxCachedStatements) evict_one_idle();
        auto [entry, added] = entries_.try_emplace(std::string(sql));
        // The caller must have checked holds() first: a duplicate would overwrite the stored
        // pointer, and the older statement would never be finalized.
        assert(added && "a text is kept once");
        entry->second.statement = statement;
        return lend(entry->second);
    }

private:
    CachedStatement* lend(CachedStatement& entry) {
        entry.lent = true;
        // A counter instead of a clock gives each loan a distinct place in the order of use.
        entry.last_used = ++uses_;
        return &entry;
    }

    // Scans the whole map, which happens only when a new text is kept while the cache is full.
    // With idle entries last used at 7 and 3, the one at 3 goes, even if a lent entry has 1.
    void evict_one_idle() {
        auto oldest = entries_.end();
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (entry->second.lent) continue;
            if (oldest == entries_.end() || entry->second.last_used < oldest->second.last_used) oldest = entry;
        }
        if (oldest == entries_.end()) return;  // every one is in use: the cache grows for now
        sqlite3_finalize(oldest->second.statement);
        entries_.erase(oldest);
    }

    // Node-based: a lent entry's address stays valid while others come and go.
    std::unordered_map<std::string, CachedStatement, StringHash, std::equal_to<>> entries_;
    std::uint64_t uses_ = 0;
};

std::string_view storage_class_name(StorageClass storage_class) {
    switch (storage_class) {
        case StorageClass::Null: return "Null";
        case StorageClass::Integer: return "Integer";
        case StorageClass::Real: return "Real";
        case StorageClass::Text: return "Text";
        case StorageClass::Blob: return "Blob";
    }
    return "Null";
}

// ---- Row

int Row::column_count() const { return sqlite3_column_count(statement_); }

StorageClass Row::storage_class(int column) const {
    // Read the type before fetching the value: after SQLite converts a column, its reported type
    // is undefined.
    switch (sqlite3_column_type(statement_, column)) {
        case SQLITE_INTEGER: return StorageClass::Integer;
        case SQLITE_FLOAT: return StorageClass::Real;
        case SQLITE_TEXT: return StorageClass::Text;
        case SQLITE_BLOB: return StorageClass::Blob;
        default: return StorageClass::Null;
    }
}

std::string Row::column_name(int column) const {
    const char* name = sqlite3_column_name(statement_, column);
    return name == nullptr ? std::string() : std::string(name);
}

// SQLite's result for a column outside the row is undefined, so the typed readers call this before
// they touch the column.
Status Row::check_index(int column) const {
    if (column < 0 || column >= column_count()) return fail("Invalid column index: {}", column);
    return ok();
}

Error Row::invalid_type(int column) const {
    return fail("Invalid column type {} at index: {}, name: {}", storage_class_name(storage_class(column)), column,
                column_name(column));
}

Error Row::conversion_error(int column, std::string_view cause) const {
    return fail("Conversion error from type {} at index: {}, {}", storage_class_name(storage_class(column)), column,
                cause);
}

Result<std::string> Row::text(int column) const {
    TRY(check_index(column));
    if (storage_class(column) != StorageClass::Text) return invalid_type(column);
    // The text is fetched before its size, because fetching may convert the value and the size
    // must describe the converted bytes. Using the size also keeps NUL characters inside the text.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    std::string_view value = bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
    if (auto position = platform::first_invalid_utf8(value))
        return conversion_error(column, fmt::format("invalid utf-8 sequence from index {}", *position));
    return std::string(value);
}

Result<std::optional<std::string>> Row::optional_text(int column) const {
    TRY(check_index(column));
    // Only NULL becomes absent. A value of any other class goes on to text(), which refuses it
    // unless it is text.
    if (storage_class(column) == StorageClass::Null) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(text(column)));
}

Result<std::int64_t> Row::integer(int column) const {
    TRY(check_index(column));
    if (storage_class(column) != StorageClass::Integer) return invalid_type(column);
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

Result<std::int32_t> Row::integer32(int column) const {
    const std::int64_t value = TRY(integer(column));
    // 2147483647 passes and 2147483648 fails; without the test the cast would yield a different
    // number.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fail("Integral value out of range at index {}: {}", column, value);
    return static_cast<std::int32_t>(value);
}

Result<std::optional<std::int64_t>> Row::optional_integer(int column) const {
    TRY(check_index(column));
    if (storage_class(column) == StorageClass::Null) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(TRY(integer(column)));
}

Result<double> Row::real(int column) const {
    TRY(check_index(column));
    auto found = storage_class(column);
    // Integers beyond 2^53 in size may be rounded by this conversion.
    if (found == StorageClass::Integer) return static_cast<double>(sqlite3_column_int64(statement_, column));
    if (found != StorageClass::Real) return invalid_type(column);
    return sqlite3_column_double(statement_, column);
}

Result<std::optional<double>> Row::optional_real(int column) const {
    TRY(check_index(column));
    if (storage_class(column) == StorageClass::Null) return std::optional<double>{};
    return std::optional<double>(TRY(real(column)));
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      statement_(std::exchange(other.statement_, nullptr)),
      lent_from_(std::exchange(other.lent_from_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this == &other) return *this;
    // The current statement is given up before its pointers are overwritten, or it would leak or
    // stay lent for good. The self-assignment test above keeps this from releasing the very
    // statement being kept.
    release();
    connection_ = other.connection_;
    statement_ = std::exchange(other.statement_, nullptr);
    lent_from_ = std::exchange(other.lent_from_, nullptr);
    return *this;
}

Statement::~Statement() { release(); }

// A moved-from object has both pointers null, and finalizing null does nothing. After a lent
// statement is returned, `statement_` still points to it, so the caller must overwrite it or be
// the destructor; a second release would finalize what the cache owns.
void Statement::release() {
    if (lent_from_ == nullptr) {
        sqlite3_finalize(statement_);
        return;
    }
    // The result is ignored because it only repeats the failure that the last step already
    // reported. Resetting does not clear bindings, so that needs its own call.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    lent_from_->lent = false;
    lent_from_ = nullptr;
}

Status Statement::check_bind(int result_code) const {
    if (result_code != SQLITE_OK) return Error{sqlite3_errmsg(connection_)};
    return ok();
}

Status Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go before the
    // statement is stepped. The size is passed along, so no terminator is needed. A view whose
    // data pointer is null binds NULL, not an empty text.
    return check_bind(
        sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(statement_, index, value)); }

Status Statement::bind(int index, std::nullopt_t) { return check_bind(sqlite3_bind_null(statement_, index)); }

Status Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(statement_, index, value));
}

Result<bool> Statement::step() {
    int result_code = sqlite3_step(statement_);
    if (result_code == SQLITE_ROW) return true;
    if (result_code == SQLITE_DONE) return false;
    return Error{sqlite3_errmsg(connection_)};
}

Result<std::int64_t> Statement::execute() {
    bool has_row = TRY(step());
    if (has_row) return fail("statement returned rows where none were expected");
    // SQLite counts only inserts, updates and deletes here. After another kind of statement, such
    // as SAVEPOINT, this is still the count of an earlier change.
    return static_cast<std::int64_t>(sqlite3_changes64(connection_));
}

// ---- Connection

Result<Connection> Connection::open(const std::filesystem::path& path) {
    const std::string& name = path.native();
    // c_str() would end at the NUL, and SQLite would open or create a file under the shortened
    // name.
    if (name.find('\0') != std::string::npos) return fail("database path holds a NUL character");
    if (platform::first_invalid_utf8(name)) return fail("database path is not valid unicode");

    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int result_code = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
    if (result_code != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the handle is closed. A failed
        // open can leave a handle that still has to be closed.
        std::string message = message_of(handle, result_code);
        sqlite3_close_v2(handle);
        return fail("{}: {}", message, name);
    }
    // From here the object owns the handle, and an early return closes it.
    Connection connection(handle);
    sqlite3_extended_result_codes(handle, 1);
    if (sqlite3_busy_timeout(handle, 5000) != SQLITE_OK) return connection.last_error();
    return connection;
}

// The cache lives on the heap, so its entries keep their addresses when the connection is moved
// and lent statements can still find their way back.
Connection::Connection(sqlite3* handle) : handle_(handle), cache_(std::make_unique<StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this == &other) return *this;
    // The same order as in the destructor: SQLite puts off the real closing while a statement is
    // not finalized.
    cache_.reset();
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
    return *this;
}

// The kept statements are finalized first, so the connection really closes.
// Closing rolls back a transaction that a failed batch left open.
Connection::~Connection() {
    cache_.reset();
    sqlite3_close_v2(handle_);
}

Error Connection::last_error() const { return Error{sqlite3_errmsg(handle_)}; }

Result<Statement> Connection::prepare(std::string_view sql, Reuse reuse) {
    if (reuse == Reuse::Cached) {
        if (CachedStatement* kept = cache_->lend(sql)) return Statement(handle_, kept->statement, kept);
    }
    // A second user of a text already kept gets a statement of its own, so
    // the kept one is compiled once and never replaced while it is lent.
    const bool keep = reuse == Reuse::Cached && !cache_->holds(sql);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const unsigned int flags = keep ? SQLITE_PREPARE_PERSISTENT : 0;
    // The length is passed, so `sql` may be a view without a terminator.
    if (sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()), flags, &raw, &tail) != SQLITE_OK)
        return last_error();
    // Wrapped before the checks below, so that a refused text is finalized on return. It is kept
    // in the cache only once both checks have passed.
    Statement statement(handle_, raw);
    // SQLite reports success with no statement when the text holds only blanks or comments.
    if (raw == nullptr) return fail("statement is empty: {}", sql);
    if (!is_blank_tail(rest_after(sql, tail))) return fail("more than one statement given: {}", sql);
    // From here the statement goes back to the cache instead of being finalized.
    if (keep) statement.lent_from_ = cache_->keep(sql, raw);
    return statement;
}

Result<bool> Connection::begin_savepoint() {
    // Read before SAVEPOINT runs, because a savepoint outside a transaction opens one and switches
    // autocommit off.
    const bool outermost = sqlite3_get_autocommit(handle_) != 0;
    auto statement = TRY(prepare(kSavepoint));
    TRY(statement.execute());
    return outermost;
}

Status Connection::release_savepoint() {
    // Releasing the outermost savepoint commits; releasing an inner one only merges its changes
    // into the enclosing level, which can still undo them.
    auto statement = TRY(prepare("RELEASE vantro_work"));
    TRY(statement.execute());
    return ok();
}

// The first failure is what the caller needs; a rollback that fails as well
// leaves the transaction to be undone when the connection closes.
void Connection::roll_back_savepoint(bool outermost) {
    if (outermost) {
        // Some errors make SQLite roll back by itself, which turns autocommit on again; a ROLLBACK
        // would then fail for want of a transaction. For an inner level, ROLLBACK TO undoes the
        // changes but leaves the savepoint open, so a RELEASE follows to remove it.
        if (sqlite3_get_autocommit(handle_) == 0) (void)execute_batch("ROLLBACK");
        return;
    }
    (void)execute_batch("ROLLBACK TO vantro_work; RELEASE vantro_work");
}

// Each statement runs before the next is compiled, so a batch may create a table and then fill it.
// No transaction is opened here; the text must bring its own if it needs one.
Status Connection::execute_batch(std::string_view sql) {
    std::string_view remaining = sql;
    while (!remaining.empty()) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(handle_, remaining.data(), static_cast<int>(remaining.size()), &raw, &tail) !=
            SQLITE_OK)
            return last_error();
        std::string_view rest = rest_after(remaining, tail);
        // Compared before `remaining` is replaced. A pass that yields no statement and consumes
        // nothing must end the loop, or it would repeat forever.
        bool advanced = rest.size() < remaining.size();
        remaining = rest;
        if (raw == nullptr) {  // blanks, comments or a lone ';'
            if (!advanced) break;
            continue;
        }
        // Owned for this pass only, so it is finalized before the next statement is compiled and
        // also when a step fails.
        Statement statement(handle_, raw);
        while (TRY(statement.step())) {
        }
    }
    return ok();
}

}  // namespace vantro::infra::db
