// The thin layer over one SQLite connection that every database module uses:
// prepared statements with positional parameters, typed column reads, and the
// error texts that callers pass on unchanged.
//
// A failed call gives SQLite's own message for the connection's last error.
// Reading a row gives "Query returned no rows" when a row was required and none
// came, "Invalid column type {class} at index: {i}, name: {name}" when a value
// has another storage class than the reader asked for, and
// "Conversion error from type {class} at index: {i}, {cause}" when a value of
// the right class cannot be converted (text that is not UTF-8, and the callers'
// own word and JSON conversions through Row::conversion_error).
//
// Nothing here locks: a Connection is used by one thread at a time, either
// during opening or under the Database lock (database.h). That is also what
// makes its statement cache safe: only the thread that holds the connection
// takes statements from it or gives them back.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantro::infra::db {

struct CachedStatement;
class StatementCache;

// Whether a prepared statement is kept for the next call with the same text.
// Text made anew for each call (an IN list sized to its values) is prepared
// Once, so it never pushes the statements that repeat out of the cache.
enum class Reuse { Cached, Once };

enum class StorageClass { Null, Integer, Real, Text, Blob };

// "Null", "Integer", "Real", "Text" or "Blob", as the error texts name them.
std::string_view storage_class_name(StorageClass storage_class);

// The current result row of a statement; valid until the statement steps again.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    int column_count() const;
    StorageClass storage_class(int column) const;
    std::string column_name(int column) const;

    // Text storage only, and valid UTF-8.
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    // Integer storage only.
    Result<std::int64_t> integer(int column) const;
    // An integer that must fit 32 bits: one written by another program that
    // does not fails the read rather than handing on a different number.
    Result<std::int32_t> integer32(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    // Real or Integer storage (SQLite may hand back a whole REAL as an integer).
    Result<double> real(int column) const;
    Result<std::optional<double>> optional_real(int column) const;

    // The error for a stored value that the caller's own conversion refuses
    // (an unknown word, text that is not JSON); `cause` is that conversion's message.
    Error conversion_error(int column, std::string_view cause) const;

private:
    Status check_index(int column) const;
    Error invalid_type(int column) const;

    sqlite3_stmt* statement_;
};

// One prepared statement. Parameters are numbered from 1 (?1, ?2, ...).
// A statement lent from its connection's cache goes back to it when this
// object goes: reset (which ends a read that stopped part way) and with its
// bindings cleared, so the next user starts clean.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Status bind(int index, std::string_view value);
    Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Status bind(int index, double value);
    Status bind(int index, std::nullopt_t);
    template <std::signed_integral Integer>
    Status bind(int index, Integer value) {
        return bind_int64(index, static_cast<std::int64_t>(value));
    }
    // Unsigned values (and bool) would otherwise slip into bind(double); the
    // schema stores signed 64-bit integers, so callers convert on purpose.
    template <std::unsigned_integral Integer>
    Status bind(int index, Integer value) = delete;
    template <class Value>
    Status bind(int index, const std::optional<Value>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }

    // Binds the values to ?1, ?2, ... in order.
    template <class... Values>
    Status bind_all(const Values&... values) {
        int index = 0;
        Status status;
        [[maybe_unused]] auto bind_next = [&](const auto& value) {
            if (status) status = bind(++index, value);
        };
        (bind_next(values), ...);
        return status;
    }

    // True when a row is ready (read it with row()), false when the statement is done.
    Result<bool> step();
    Row row() const { return Row(statement_); }

    // Runs a statement that yields no rows to its end; the number of rows it changed.
    Result<std::int64_t> execute();

    // The first row, mapped; "Query returned no rows" when there is none.
    template <class Mapper>
    auto query_one(Mapper&& map_row) -> Result<typename std::invoke_result_t<Mapper&, const Row&>::value_type> {
        bool has_row = TRY(step());
        if (!has_row) return fail("Query returned no rows");
        return map_row(row());
    }

    // The first row, mapped, or absent when there is none.
    template <class Mapper>
    auto query_optional(Mapper&& map_row)
        -> Result<std::optional<typename std::invoke_result_t<Mapper&, const Row&>::value_type>> {
        using Value = typename std::invoke_result_t<Mapper&, const Row&>::value_type;
        bool has_row = TRY(step());
        if (!has_row) return std::optional<Value>{};
        return std::optional<Value>(TRY(map_row(row())));
    }

    // Every row, mapped, in the order SQLite yields them; the first row that
    // fails to map fails the whole query.
    template <class Mapper>
    auto query_all(Mapper&& map_row)
        -> Result<std::vector<typename std::invoke_result_t<Mapper&, const Row&>::value_type>> {
        std::vector<typename std::invoke_result_t<Mapper&, const Row&>::value_type> rows;
        while (TRY(step())) rows.push_back(TRY(map_row(row())));
        return rows;
    }

private:
    friend class Connection;
    Statement(sqlite3* connection, sqlite3_stmt* statement, CachedStatement* lent_from = nullptr)
        : connection_(connection), statement_(statement), lent_from_(lent_from) {}

    Status bind_int64(int index, std::int64_t value);
    Status check_bind(int result_code) const;
    // Finalizes an own statement; gives a lent one back.
    void release();

    sqlite3* connection_;
    sqlite3_stmt* statement_;
    CachedStatement* lent_from_;  // null: finalized when this goes
};

// Owns one SQLite connection and closes it when destroyed.
class Connection {
public:
    // Opens read-write (creating the file), with URI names, without SQLite's own
    // mutex, with extended result codes and a busy time-out of 5000 ms. The
    // parent folder must exist. A failure gives SQLite's message, ": " and the path.
    static Result<Connection> open(const std::filesystem::path& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Exactly one statement; trailing text other than blanks and ';' is refused
    // so that a second statement is never silently ignored. A Cached text is
    // compiled once per connection: later calls get the same compiled
    // statement back, unless it is still in use (a loop over its rows still
    // open while the caller runs another query), in which case they get a
    // statement of their own.
    Result<Statement> prepare(std::string_view sql, Reuse reuse = Reuse::Cached);

    // Runs `work` so that its changes are kept whole or not at all: in a
    // transaction of its own, or, when one is already open, as a savepoint
    // inside it. When `work` fails (or the commit does), everything it
    // changed is rolled back and its failure is returned.
    template <class Work>
    auto in_transaction(Work&& work) -> std::invoke_result_t<Work&> {
        const bool outermost = TRY(begin_savepoint());
        auto outcome = work();
        if (!outcome) {
            roll_back_savepoint(outermost);
            return outcome;
        }
        if (auto released = release_savepoint(); !released) {
            roll_back_savepoint(outermost);
            return std::move(released).error();
        }
        return outcome;
    }

    // Runs the statements of `sql` one after another; the first failure stops
    // the batch and the statements before it stay applied.
    Status execute_batch(std::string_view sql);

    // Prepares, binds the values to ?1.. and runs one statement; the number of rows changed.
    template <class... Values>
    Result<std::int64_t> execute(std::string_view sql, const Values&... values) {
        auto statement = TRY(prepare(sql));
        TRY(statement.bind_all(values...));
        return statement.execute();
    }

    // SQLite's message for the connection's last error.
    Error last_error() const;

private:
    explicit Connection(sqlite3* handle);

    // True when it opened the transaction (none was open before).
    Result<bool> begin_savepoint();
    Status release_savepoint();
    void roll_back_savepoint(bool outermost);

    sqlite3* handle_;
    std::unique_ptr<StatementCache> cache_;
};

}  // namespace vantro::infra::db
