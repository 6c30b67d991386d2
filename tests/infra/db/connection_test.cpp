/*
 * Checks the SQLite wrapper from typed column reads up to nested transactions. A Connection
 * prepares text into a Statement, parameters are bound, and result rows are handed to a reader as
 * a Row; failures come back as values whose messages are compared word for word. Statements are
 * lent from a cache and go back when the loan ends, so several tests look at what one loan could
 * leave behind for the next. RawDb opens the same file as a second connection and shows what was
 * really committed.
 */
#include "infra/db/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include "db_test_support.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using testing::RawDb;
using testing::TempDir;

// Opens a new database for each test. It is a file and not an in-memory database, because RawDb
// has to reach the same data through a connection of its own.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Connection::open(root_.path() / "test.db");
        ASSERT_TRUE(opened) << opened.message();
        connection_.emplace(std::move(*opened));
    }

    // The reader applied to the first row of `sql`, as text: the value or the error.
    template <class Reader>
    std::string read_first(const std::string& sql, Reader reader) {
        auto statement = connection_->prepare(sql);
        // The prefix keeps a failure to compile the SQL apart from an error that comes from the
        // reader.
        if (!statement) return "prepare: " + statement.message();
        auto value = statement->query_one(reader);
        if (!value) return value.message();
        return describe(*value);
    }

    // The leading word names the C++ type that was read, so the SQL value 1 read as a real gives
    // 'real 1' and cannot pass for 'integer 1'.
    static std::string describe(const std::string& value) { return "text " + value; }
    static std::string describe(std::int64_t value) { return "integer " + std::to_string(value); }
    static std::string describe(double value) { return fmt::format("real {}", value); }
    template <class Value>
    static std::string describe(const std::optional<Value>& value) {
        // A present value goes to the overload for its own type and prints just as a plain one
        // does; 'absent' stands for SQL NULL.
        return value ? describe(*value) : "absent";
    }

    TempDir root_;
    std::optional<Connection> connection_;
};

TEST_F(ConnectionTest, TypedReadsAcceptTheirStorageClassAndNameTheOneTheyFound) {
    struct Case {
        std::string expression;
        // Names the Row method to call. The loop compares it with the known names, and a name that
        // matches none leaves the result empty, which fails the comparison.
        std::string_view reader;
        std::string expected;
    };
    // Reads do not convert between storage classes, with one exception: an integer is accepted as
    // a real, so 1 gives 'real 1', while 1.0 read as an integer is refused. Text is also checked
    // as UTF-8, and the message gives the byte offset of the fault: in 61 FF 62 the first byte is
    // valid, so the index is 1.
    const Case cases[] = {
        {"'abc'", "text", "text abc"},
        {"'汉字'", "text", "text 汉字"},
        {"42", "text", "Invalid column type Integer at index: 1, name: v"},
        {"NULL", "text", "Invalid column type Null at index: 1, name: v"},
        {"X'00FF'", "text", "Invalid column type Blob at index: 1, name: v"},
        {"CAST(X'61FF62' AS TEXT)", "text",
         "Conversion error from type Text at index: 1, invalid utf-8 sequence from index 1"},
        {"CAST(X'EDA080' AS TEXT)", "text",  // an encoded surrogate
         "Conversion error from type Text at index: 1, invalid utf-8 sequence from index 0"},
        {"NULL", "optional_text", "absent"},
        {"'x'", "optional_text", "text x"},
        {"1.5", "optional_text", "Invalid column type Real at index: 1, name: v"},
        {"-7", "integer", "integer -7"},
        {"9223372036854775807", "integer", "integer 9223372036854775807"},
        {"1.0", "integer", "Invalid column type Real at index: 1, name: v"},
        {"'7'", "integer", "Invalid column type Text at index: 1, name: v"},
        {"NULL", "integer", "Invalid column type Null at index: 1, name: v"},
        {"NULL", "optional_integer", "absent"},
        {"3", "optional_integer", "integer 3"},
        {"0.25", "real", "real 0.25"},
        {"1", "real", "real 1"},
        {"'0.5'", "real", "Invalid column type Text at index: 1, name: v"},
        {"NULL", "optional_real", "absent"},
        {"2.5", "optional_real", "real 2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression + " read as " + std::string(c.reader));
        // The value sits in column 1, so the index in the texts counts from 0.
        std::string sql = "SELECT 0 AS first, " + c.expression + " AS v";
        std::string actual;
        if (c.reader == "text") actual = read_first(sql, [](const Row& row) { return row.text(1); });
        if (c.reader == "optional_text") actual = read_first(sql, [](const Row& row) { return row.optional_text(1); });
        if (c.reader == "integer") actual = read_first(sql, [](const Row& row) { return row.integer(1); });
        if (c.reader == "optional_integer")
            actual = read_first(sql, [](const Row& row) { return row.optional_integer(1); });
        if (c.reader == "real") actual = read_first(sql, [](const Row& row) { return row.real(1); });
        if (c.reader == "optional_real") actual = read_first(sql, [](const Row& row) { return row.optional_real(1); });
        EXPECT_EQ(actual, c.expected);
    }
}

TEST_F(ConnectionTest, RowErrorsForMissingRowsOwnConversionsAndBadIndexes) {
    // WHERE 0 gives an empty result. query_one makes an error of that, while query_optional
    // further down makes it a success without a value.
    EXPECT_EQ(read_first("SELECT 1 WHERE 0", [](const Row& row) { return row.integer(0); }), "Query returned no rows");
    EXPECT_EQ(read_first("SELECT 'sideways' AS status",
                         [](const Row& row) -> Result<std::string> {
                             // A reader can refuse a value by rules of its own; conversion_error
                             // puts the column's storage class and index in front of the given
                             // text.
                             return row.conversion_error(0, "unknown task status: sideways");
                         }),
              "Conversion error from type Text at index: 0, unknown task status: sideways");
    // The result has a single column, so index 0 is the last valid one.
    EXPECT_EQ(read_first("SELECT 1", [](const Row& row) { return row.integer(1); }), "Invalid column index: 1");

    auto statement = connection_->prepare("SELECT 1 WHERE 0");
    ASSERT_TRUE(statement);
    auto absent = statement->query_optional([](const Row& row) { return row.integer(0); });
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
}

TEST_F(ConnectionTest, ParametersAreBoundInOrderAndFailuresGiveSqliteMessages) {
    ASSERT_TRUE(connection_->execute_batch("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, r REAL, note TEXT)"));
    // execute returns the number of rows changed. Between them this insert and the next bind a
    // literal, a std::string, two widths of integer, a double, an empty optional and a bare
    // nullopt; the last two both become NULL.
    auto inserted =
        connection_->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", "a", 5, 0.5, std::optional<std::string>());
    ASSERT_TRUE(inserted) << inserted.message();
    EXPECT_EQ(*inserted, 1);
    ASSERT_TRUE(connection_->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", std::string("b"), std::int64_t{-1},
                                     std::nullopt, std::optional<std::string>("n")));

    auto duplicate = connection_->execute("INSERT INTO t (id) VALUES (?1)", "a");
    EXPECT_EQ(testing::error_text(duplicate), "UNIQUE constraint failed: t.id");
    // The text has one parameter and gets two values. The surplus one is an error and is not
    // dropped silently.
    EXPECT_EQ(testing::error_text(connection_->execute("INSERT INTO t (id) VALUES (?1)", "c", "surplus")),
              "column index out of range");
    EXPECT_EQ(testing::error_text(connection_->prepare("SELEKT 1")), "near \"SELEKT\": syntax error");

    auto rows = connection_->prepare("SELECT id, n, r, note FROM t ORDER BY id");
    ASSERT_TRUE(rows);
    // TRY leaves the reader with the error of the first column that fails. The null note of row a
    // and the null r of row b are printed as a dash.
    auto all = rows->query_all([](const Row& row) -> Result<std::string> {
        auto id = TRY(row.text(0));
        auto n = TRY(row.integer(1));
        auto r = TRY(row.optional_real(2));
        auto note = TRY(row.optional_text(3));
        return fmt::format("{} {} {} {}", id, n, r ? fmt::format("{}", *r) : "-", note.value_or("-"));
    });
    ASSERT_TRUE(all) << all.message();
    EXPECT_THAT(*all, ElementsAre("a 5 0.5 -", "b -1 - n"));

    auto changed = connection_->execute("UPDATE t SET n = n + 1");
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 2);
}

TEST_F(ConnectionTest, BatchStopsAtTheFirstFailureAndKeepsWhatRanBefore) {
    // No transaction surrounds the batch, so each statement commits by itself: the first two stand
    // when the third fails, and the fourth is not reached.
    auto batch = connection_->execute_batch(R"sql(
        -- a leading comment line
        CREATE TABLE kept (id INTEGER);
        INSERT INTO kept VALUES (1);
        INSERT INTO missing VALUES (2);
        CREATE TABLE never (id INTEGER);
    )sql");
    ASSERT_FALSE(batch);
    EXPECT_EQ(testing::error_text(batch), "no such table: missing");

    RawDb raw(root_.path() / "test.db");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM kept"), "1");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'never'"), "0");
}

TEST_F(ConnectionTest, PrepareRefusesASecondStatementRatherThanDroppingIt) {
    // SQLite compiles just the first statement of a text and hands back the rest. A rest that
    // holds another statement is refused, whereas the semicolon and blanks in the next check pass.
    EXPECT_EQ(testing::error_text(connection_->prepare("SELECT 1; SELECT 2")),
              "more than one statement given: SELECT 1; SELECT 2");
    EXPECT_TRUE(connection_->prepare("SELECT 1; \n"));
    EXPECT_EQ(testing::error_text(connection_->execute("CREATE TABLE x (a); DROP TABLE x")),
              "more than one statement given: CREATE TABLE x (a); DROP TABLE x");
}


// The statement cache: a text is compiled once and lent out again, so each
// loan must start as a fresh statement would, and a statement still in use
// must never be lent a second time.
class StatementCacheTest : public ConnectionTest {
protected:
    // The base SetUp has to run first, since it opens the connection used here. The rows get the
    // ids 1 to 3 in the order listed, which the expected words rely on.
    void SetUp() override {
        ConnectionTest::SetUp();
        ASSERT_TRUE(connection_->execute_batch(
            "CREATE TABLE t (id INTEGER PRIMARY KEY, word TEXT);"
            "INSERT INTO t (word) VALUES ('one'), ('two'), ('three');"));
    }

    // Runs the statement with whatever is bound at the time; binding is left to the caller.
    // EXPECT_TRUE does not leave the function, so a failed query is reported and then gives an
    // empty list.
    std::vector<std::string> words_from(Statement& statement) {
        auto all = statement.query_all([](const Row& row) { return row.text(0); });
        EXPECT_TRUE(all) << all.message();
        return all ? *all : std::vector<std::string>{};
    }

    // Shared by the tests because the cache goes by the text: preparing this again asks for the
    // same statement.
    static constexpr std::string_view kWordsFrom = "SELECT word FROM t WHERE id >= ?1 ORDER BY id";
};

TEST_F(StatementCacheTest, ALentStatementComesBackResetAndWithoutItsBindings) {
    {
        // The loan lasts until the closing brace of this block, where the statement goes back with
        // a row still pending and 2 still bound.
        auto first = connection_->prepare(kWordsFrom);
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->bind_all(2));
        // Stopped after one row: the next user must not go on from here.
        ASSERT_TRUE(first->step());
        EXPECT_EQ(first->row().text(0).value(), "two");
    }
    {
        // Both leftovers would show here: without the reset the query would go on at 'three', and
        // with the 2 still bound it would give 'two' and 'three'.
        auto again = connection_->prepare(kWordsFrom);
        ASSERT_TRUE(again);
        EXPECT_THAT(words_from(*again), ::testing::IsEmpty()) << "an unbound ?1 is NULL, which matches no row";
    }
    {
        auto rebound = connection_->prepare(kWordsFrom);
        ASSERT_TRUE(rebound);
        // SQLite refuses to bind to a statement that was stepped and not reset, so this call
        // depends on the reset as well.
        ASSERT_TRUE(rebound->bind_all(1));
        EXPECT_THAT(words_from(*rebound), ElementsAre("one", "two", "three"));
    }

    // A read left open would hold its lock on the file; another connection's
    // write goes through only because the loan ended with a reset.
    {
        auto abandoned = connection_->prepare(kWordsFrom);
        ASSERT_TRUE(abandoned->bind_all(1));
        ASSERT_TRUE(abandoned->step());
    }
    RawDb other(root_.path() / "test.db");
    other.exec("INSERT INTO t (word) VALUES ('four')");
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM t"), "4");
}

TEST_F(StatementCacheTest, AStatementInUseIsNotLentTwice) {
    // Keeps its loan through the whole loop, so a prepare of the same text inside the loop finds
    // the cached statement taken and has to get another one.
    auto outer = connection_->prepare(kWordsFrom);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(outer->bind_all(1));
    std::vector<std::string> seen;
    // While the outer loop is open, each row runs the same query again, as a
    // repository may when it reads more for every row it iterates.
    while (outer->step().value()) {
        std::string word = outer->row().text(0).value();
        auto inner = connection_->prepare(kWordsFrom);
        ASSERT_TRUE(inner);
        ASSERT_TRUE(inner->bind_all(3));
        seen.push_back(word + ":" + fmt::format("{}", fmt::join(words_from(*inner), ",")));
    }
    // The words on the left show that the outer loop went through its three rows undisturbed,
    // those on the right that the inner query had its own binding of 3.
    EXPECT_THAT(seen, ElementsAre("one:three", "two:three", "three:three"));
}

TEST_F(StatementCacheTest, FailuresAndManyTextsLeaveEveryStatementUsable) {
    // A failed step is reset on its way back; the next loan runs cleanly.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Id 1 belongs to 'one', so both attempts fail while running, not while being prepared.
        // The second attempt and the insert of id 10 below use the same text again.
        EXPECT_EQ(testing::error_text(connection_->execute("INSERT INTO t (id, word) VALUES (?1, ?2)", 1, "dup")),
                  "UNIQUE constraint failed: t.id");
    }
    ASSERT_TRUE(connection_->execute("INSERT INTO t (id, word) VALUES (?1, ?2)", 10, "ten"));

    // More texts than the cache keeps, while one statement stays lent: the
    // ones that make room are never the one in use.
    auto held = connection_->prepare(kWordsFrom);
    ASSERT_TRUE(held);
    // Bound before the many texts below are prepared. If this statement were dropped to make room
    // while lent, the read after the loops would have lost its binding or its statement.
    ASSERT_TRUE(held->bind_all(10));
    // The second round asks for the same 300 texts again, whether they are still cached or not.
    // round is bound as ?1, so a binding left from round 0 would give index where index + 1 is
    // expected.
    for (int round = 0; round < 2; ++round) {
        for (int index = 0; index < 300; ++index) {
            auto text = connection_->prepare(fmt::format("SELECT {} + ?1", index));
            ASSERT_TRUE(text) << text.message();
            ASSERT_TRUE(text->bind_all(round));
            EXPECT_EQ(text->query_one([](const Row& row) { return row.integer(0); }).value(), index + round);
        }
    }
    EXPECT_THAT(words_from(*held), ElementsAre("ten"));

    // Text made anew for every call is not kept, and works all the same.
    auto once = connection_->prepare("SELECT word FROM t WHERE id IN (?, ?)", Reuse::Once);
    ASSERT_TRUE(once);
    // Plain question marks are numbered from left to right, so 1 and 10 fill the two places of the
    // IN list.
    ASSERT_TRUE(once->bind_all(1, 10));
    EXPECT_THAT(words_from(*once), ElementsAre("one", "ten"));
}

// A change made inside in_transaction is kept whole or not at all, also as a
// savepoint inside a transaction that is already open.
TEST_F(ConnectionTest, WorkInATransactionIsKeptWholeOrRolledBack) {
    ASSERT_TRUE(connection_->execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY)"));
    RawDb raw(root_.path() / "test.db");
    // Gives the committed ids as one text. RawDb is a separate connection and does not see the
    // work of a transaction that is still open.
    auto ids = [&] { return raw.column("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)"); };
    auto insert = [&](int id) -> Status {
        // The row count is dropped and just a failure is passed on, which is what makes the
        // surrounding in_transaction roll back.
        TRY(connection_->execute("INSERT INTO t (id) VALUES (?1)", id));
        return ok();
    };

    ASSERT_TRUE(connection_->in_transaction([&]() -> Status {
        TRY(insert(1));
        return insert(2);
    }));
    EXPECT_THAT(ids(), ElementsAre("1,2"));

    auto failed = connection_->in_transaction([&]() -> Status {
        TRY(insert(3));
        // Id 1 is already there, so this fails after 3 has been inserted in the same transaction.
        return insert(1);
    });
    EXPECT_EQ(testing::error_text(failed), "UNIQUE constraint failed: t.id");
    EXPECT_THAT(ids(), ElementsAre("1,2")) << "3 was rolled back";

    // Nested: the failing inner part goes, the outer work stays.
    auto outer = connection_->in_transaction([&]() -> Result<int> {
        TRY(insert(4));
        // SQLite does not allow BEGIN inside a transaction, so the inner call works with a
        // savepoint. Insert 5 succeeds, 2 is a duplicate, and going back to the savepoint undoes 5
        // but leaves 4.
        auto inner = connection_->in_transaction([&]() -> Status {
            TRY(insert(5));
            return insert(2);
        });
        // The inner failure is looked at and not passed on; a TRY here would end the outer work as
        // failed and roll back 4 too.
        EXPECT_FALSE(inner);
        TRY(insert(6));
        return 7;
    });
    ASSERT_TRUE(outer) << outer.message();
    EXPECT_EQ(*outer, 7);
    EXPECT_THAT(ids(), ElementsAre("1,2,4,6"));
    // BEGIN fails while a transaction is open, so this succeeds only if the calls above, the
    // failed ones included, have ended theirs.
    EXPECT_TRUE(connection_->execute_batch("BEGIN; COMMIT")) << "no transaction was left open";
}

}  // namespace
}  // namespace vantro::infra::db
