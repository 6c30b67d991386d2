/*
 * Checks how products are created, changed, listed and deleted through the library repository on a
 * real SQLite file. Stored rows are read, and sometimes altered, over a separate raw connection,
 * so the checks do not depend on the repository's own reads. The workspace snapshot repository
 * joins in for the delete test, because removing a product also has to remove rows in other
 * tables.
 */
#include "infra/db/product_library_repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "infra/db/product_workspace_snapshot_repository.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using testing::RawDb;
using testing::TempDir;

class ProductLibraryRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    // The repository is built anew for each call, so values read back come from the database and
    // not from an earlier object.
    ProductLibraryRepository products() { return ProductLibraryRepository(*database_); }

    // A helper that returns a value cannot use the ASSERT macros, which need a void function. It
    // records the failure and returns an empty item, and the test goes on.
    ProductLibraryItem insert(std::string_view name) {
        auto item = products().insert(name, "points", "/ws/商品库/a/基准图.png", "/ws/商品库/a");
        EXPECT_TRUE(item) << item.message();
        return item ? *item : ProductLibraryItem{};
    }

    TempDir root_;
    std::filesystem::path path_ = database_path(root_.path());
    std::optional<Database> database_;
};

TEST_F(ProductLibraryRepositoryTest, ProductsMadeInOneClockTickGetTheirOwnIdsAndListNewestFirst) {
    std::vector<std::string> ids;
    // Fifty inserts in a tight loop can get the same clock reading more than once, so the ids must
    // be kept apart by more than the clock.
    for (int index = 0; index < 50; ++index) ids.push_back(insert("p" + std::to_string(index)).id);
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
    for (const auto& id : ids) EXPECT_THAT(id, ::testing::MatchesRegex("prod-[1-9][0-9]*"));

    // Stored as given; the times are the id's own reading in milliseconds.
    auto stored = RawDb(path_).rows("SELECT id, name, created_at, updated_at FROM product_library WHERE id = '" +
                                    ids.front() + "'");
    ASSERT_EQ(stored.size(), 1u);
    // Skips the five characters of "prod-" and reads the rest as nanoseconds. For example
    // prod-1700000000123456789 must have been stored with the time 1700000000123.
    const auto nanos = std::stoll(ids.front().substr(5));
    EXPECT_EQ(stored[0][2], std::to_string(nanos / 1'000'000));
    EXPECT_EQ(stored[0][3], stored[0][2]);

    // Forces the fourth product to the oldest time and the eighth to one far ahead of the clock,
    // so a listing in insertion or id order would fail.
    RawDb(path_).exec("UPDATE product_library SET created_at = 5 WHERE id = '" + ids[3] + "'");
    RawDb(path_).exec("UPDATE product_library SET created_at = 9999999999999 WHERE id = '" + ids[7] + "'");
    auto listed = products().list();
    ASSERT_TRUE(listed) << listed.message();
    ASSERT_EQ(listed->size(), ids.size());
    EXPECT_EQ(listed->front().id, ids[7]);
    EXPECT_EQ(listed->back().id, ids[3]);
    // Neighbours may be equal, since many of the products share a millisecond.
    for (std::size_t index = 1; index < listed->size(); ++index)
        EXPECT_GE((*listed)[index - 1].created_at, (*listed)[index].created_at);
}

TEST_F(ProductLibraryRepositoryTest, ChangesAnswerTheStoredRowOrAbsentWhenNoRowChanged) {
    const auto product = insert("old");
    // Sets the time back to 1. Otherwise a rename in the same millisecond as the insert could
    // leave updated_at equal, and the check that it grew would be unreliable.
    RawDb(path_).exec("UPDATE product_library SET updated_at = 1 WHERE id = '" + product.id + "'");

    auto renamed = products().rename(product.id, "new");
    // A null inner value means that no row changed, and then there is no error message to print,
    // hence the two texts.
    ASSERT_TRUE(renamed && *renamed) << (renamed ? "absent" : renamed.message());
    EXPECT_EQ((*renamed)->name, "new");
    EXPECT_EQ((*renamed)->created_at, product.created_at);
    EXPECT_GT((*renamed)->updated_at, 1);
    auto read_back = products().get(product.id);
    ASSERT_TRUE(read_back && *read_back);
    EXPECT_EQ((*read_back)->name, "new");
    EXPECT_EQ((*read_back)->updated_at, (*renamed)->updated_at);
    EXPECT_EQ((*read_back)->product_dir_path, product.product_dir_path);

    auto pointed = products().set_selling_points(product.id, " kept as given ");
    ASSERT_TRUE(pointed && *pointed);
    EXPECT_EQ((*pointed)->selling_points, " kept as given ");
    auto imaged = products().set_base_image_path(product.id, "/ws/商品库/a/基准图.webp");
    ASSERT_TRUE(imaged && *imaged);
    EXPECT_EQ((*imaged)->base_image_path, "/ws/商品库/a/基准图.webp");
    // The points set just before must survive, as each setter changes its own column and not the
    // whole row.
    EXPECT_EQ((*imaged)->selling_points, " kept as given ");

    // A product that is gone (or never was) changes nothing and says so.
    for (const std::string& id : {std::string("prod-0"), " " + product.id, product.id + "' OR '1'='1"}) {
        // The three ids are an unknown one, the real one with a leading space, and one that would
        // match each row if it were pasted into the SQL. None may match, so ids are neither
        // trimmed nor spliced.
        auto missing = products().rename(id, "x");
        ASSERT_TRUE(missing) << missing.message();
        EXPECT_FALSE(*missing) << id;
    }
    EXPECT_THAT(RawDb(path_).column("SELECT name FROM product_library"), ElementsAre("new"));
}

TEST_F(ProductLibraryRepositoryTest, AStoredNameThatIsNotUtf8FailsTheWholeListing) {
    insert("good");
    // The byte ff cannot occur in UTF-8. The cast makes SQLite store it as text, so the read
    // passes the type check and fails on the conversion of column 1, the name.
    RawDb(path_).exec(
        "INSERT INTO product_library (id, name, created_at, updated_at) VALUES ('prod-bad', CAST(x'ff' AS TEXT), 1, 1)");
    auto listed = products().list();
    ASSERT_FALSE(listed);
    EXPECT_THAT(listed.message(), ::testing::StartsWith("Conversion error from type Text at index: 1"));
}

TEST_F(ProductLibraryRepositoryTest, DeletingAProductRemovesItsSnapshotAndTagLinksOnly) {
    const auto gone = insert("gone");
    const auto kept = insert("kept");
    ProductWorkspaceSnapshotRepository snapshots(*database_);
    ASSERT_TRUE(snapshots.save(gone.id, "{}", 1));
    ASSERT_TRUE(snapshots.save(kept.id, "{}", 1));
    // Both products get the link t1 and the deleted one also t2, so two links must go and the kept
    // product's link to the same tag must stay.
    RawDb(path_).exec("INSERT INTO product_tag_assignments (product_id, tag_id, created_at) VALUES ('" + gone.id +
                      "', 't1', 1), ('" + kept.id + "', 't1', 1), ('" + gone.id + "', 't2', 1)");

    ASSERT_TRUE(products().delete_product(gone.id));
    RawDb raw(path_);
    EXPECT_THAT(raw.column("SELECT id FROM product_library"), ElementsAre(kept.id));
    EXPECT_THAT(raw.column("SELECT product_id FROM product_workspace_snapshots"), ElementsAre(kept.id));
    EXPECT_THAT(raw.column("SELECT product_id || '/' || tag_id FROM product_tag_assignments"),
                ElementsAre(kept.id + "/t1"));
}

}  // namespace
}  // namespace vantro::infra::db
