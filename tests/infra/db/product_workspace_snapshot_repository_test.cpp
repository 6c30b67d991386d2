/*
 * Checks the store that keeps one snapshot document per product, both for plain saves and for
 * update, which reads the stored text, passes it to a callback and writes what the callback
 * returns. The last test runs two writers at once to prove that reading and writing happen as one
 * step. Results are confirmed over a raw connection or by parsing the final document.
 */
#include "infra/db/product_workspace_snapshot_repository.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db_test_support.h"

namespace vantro::infra::db {
namespace {

using testing::RawDb;
using testing::TempDir;

// Throws instead of asserting, because a function that returns a value cannot use the ASSERT
// macros; GoogleTest reports the exception as a failed test.
Database open_database(const std::filesystem::path& path) {
    auto opened = Database::open(path);
    if (!opened) throw std::runtime_error(opened.message());
    return std::move(opened).value();
}

// The stored document with one more item in `items`.
std::optional<std::string> append_item(const std::optional<std::string>& stored, const std::string& item) {
    // Without a stored document it starts from one with an empty items array, so the first writer
    // needs no separate save.
    auto document = stored ? nlohmann::json::parse(*stored) : nlohmann::json{{"items", nlohmann::json::array()}};
    document["items"].push_back(item);
    return document.dump();
}

TEST(ProductWorkspaceSnapshotRepository, SavesReplaceTheOneRowOfAProduct) {
    TempDir root;
    const auto path = database_path(root.path());
    ProductWorkspaceSnapshotRepository snapshots(open_database(path));

    auto none = snapshots.get("prod-1");
    ASSERT_TRUE(none) << none.message();
    EXPECT_FALSE(*none);
    // Neither text is JSON: the repository stores and returns the document as it is given.
    ASSERT_TRUE(snapshots.save("prod-1", "first", 10));
    ASSERT_TRUE(snapshots.save("prod-1", "second", 20));
    // The parentheses around the expected rows keep the macro from splitting its arguments at the
    // commas inside the braces.
    EXPECT_EQ(RawDb(path).rows("SELECT product_id, snapshot_json, updated_at FROM product_workspace_snapshots"),
              (RawDb::Rows{{"prod-1", "second", "20"}}));
    EXPECT_EQ(snapshots.get("prod-1").value(), std::optional<std::string>("second"));
}

TEST(ProductWorkspaceSnapshotRepository, UpdateWritesOnlyWhatTheChangeReturns) {
    TempDir root;
    const auto path = database_path(root.path());
    ProductWorkspaceSnapshotRepository snapshots(open_database(path));

    // A callback that returns nullopt asks for no write, so for an unknown product no row may
    // appear.
    auto untouched = snapshots.update("prod-1", [](const std::optional<std::string>&) { return std::nullopt; });
    ASSERT_TRUE(untouched) << untouched.message();
    EXPECT_FALSE(*untouched);
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM product_workspace_snapshots"), "0");

    ASSERT_TRUE(snapshots.save("prod-1", " {\"items\":[]} ", 7));
    auto kept = snapshots.update("prod-1", [](const std::optional<std::string>&) { return std::nullopt; });
    // update answers with the document as it stands afterwards, also when nothing was written. The
    // outer spaces show that the text was not reformatted.
    EXPECT_EQ(kept.value(), std::optional<std::string>(" {\"items\":[]} "));
    EXPECT_EQ(RawDb(path).scalar("SELECT updated_at FROM product_workspace_snapshots"), "7");

    auto changed = snapshots.update("prod-1", [](const std::optional<std::string>& stored) {
        // Dereferencing is fine here because the save above put a row in place; for a new product
        // the argument would be empty.
        return std::optional<std::string>(*stored + "!");
    });
    EXPECT_EQ(changed.value(), std::optional<std::string>(" {\"items\":[]} !"));
    // The caller passes no time to update, so a real write replaces the 7 with a time of its own.
    EXPECT_NE(RawDb(path).scalar("SELECT updated_at FROM product_workspace_snapshots"), "7");
}

// Two writers that each read, append and write: no write may land between
// another writer's read and write, or its item is lost. Both on one handle
// (the lock) and on two handles to one file (the transaction).
TEST(ProductWorkspaceSnapshotRepository, ConcurrentUpdatesLoseNoItem) {
    constexpr int kUpdatesPerThread = 200;
    for (bool separate_handles : {false, true}) {
        TempDir root;
        const auto path = database_path(root.path());
        Database first = open_database(path);
        // A copy of a Database shares its handle, so the first round tests two repositories on one
        // connection and the second round two connections.
        Database second = separate_handles ? open_database(path) : first;
        std::vector<std::string> failures;
        // Both threads add to the list, so it needs a lock. The errors are reported after the
        // joins, from the test's own thread.
        std::mutex failures_mutex;
        auto writer = [&](Database database, std::string name) {
            ProductWorkspaceSnapshotRepository snapshots(std::move(database));
            for (int index = 0; index < kUpdatesPerThread; ++index) {
                const std::string item = name + std::to_string(index);
                auto updated = snapshots.update(
                    "prod-1", [&](const std::optional<std::string>& stored) { return append_item(stored, item); });
                if (!updated) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(updated.message());
                }
            }
        };
        std::thread a(writer, first, "a");
        std::thread b(writer, second, "b");
        a.join();
        b.join();
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(failures.empty()) << failures.front();

        auto stored = ProductWorkspaceSnapshotRepository(first).get("prod-1");
        ASSERT_TRUE(stored && *stored);
        // Copies the array, since the parsed document is a temporary that ends with this
        // statement.
        const auto items = nlohmann::json::parse(**stored)["items"];
        std::set<std::string> distinct;
        for (const auto& item : items) distinct.insert(item.get<std::string>());
        // 200 updates from each of two writers must leave 400 items. The size alone would miss one
        // item lost and another added twice; the count of distinct names catches that.
        EXPECT_EQ(items.size(), 2u * kUpdatesPerThread) << "separate handles: " << separate_handles;
        EXPECT_EQ(distinct.size(), 2u * kUpdatesPerThread);
    }
}

}  // namespace
}  // namespace vantro::infra::db
