// Both tag repositories on a real SQLite file: the races between handles on
// one file, the one transaction of a set, the batched identifier check and
// the width of the sort order.
#include "infra/db/library_tag_repository.h"

#include <latch>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "infra/db/asset_library_tag_repository.h"
#include "infra/db/product_tag_repository.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::error_text;
using testing::RawDb;
using testing::TempDir;

// Names what differs between the two repositories, so that each typed test is written once. The
// table and column names go into raw SQL, and set() hides that the two classes call the same
// operation by different names.
struct ProductSide {
    using Repository = ProductTagRepository;
    static constexpr const char* kTagTable = "product_tags";
    static constexpr const char* kLinkTable = "product_tag_assignments";
    static constexpr const char* kOwnerColumn = "product_id";
    static constexpr std::string_view kInvalidTag = "包含无效的商品标签。";
    static Status set(const Repository& repository, std::string_view owner, const std::vector<std::string>& ids) {
        return repository.set_product_tags(owner, ids);
    }
    static std::string owner_of(const ProductTagAssignment& link) { return link.product_id; }
};

// Must offer the same members as ProductSide, since the typed tests reach them through TypeParam.
// A member added to one side and used in a test does not compile until the other has it.
struct AssetSide {
    using Repository = AssetLibraryTagRepository;
    static constexpr const char* kTagTable = "asset_library_tags";
    static constexpr const char* kLinkTable = "asset_library_tag_assignments";
    static constexpr const char* kOwnerColumn = "asset_id";
    static constexpr std::string_view kInvalidTag = "包含无效的素材标签。";
    static Status set(const Repository& repository, std::string_view owner, const std::vector<std::string>& ids) {
        return repository.set_asset_tags(owner, ids);
    }
    static std::string owner_of(const AssetLibraryTagAssignment& link) { return link.asset_id; }
};

// Gives every test a database file of its own in a fresh directory, already opened. Tests act
// through repository() and look at the file through RawDb, so what they compare is what was stored
// and not what the repository reports.
template <class Side>
class LibraryTagRepositoryTest : public ::testing::Test {
protected:
    using Repository = typename Side::Repository;

    // A fatal failure here makes GoogleTest skip the test body, so the bodies may dereference
    // database_ without checking it.
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    Repository repository() const { return Repository(*database_); }

    // Returns std::string so that callers can join it to literals with +; two character pointers
    // cannot be added.
    std::string tag_table() const { return Side::kTagTable; }
    std::string link_table() const { return Side::kLinkTable; }

    // Tags with the given ids, stored directly, in one transaction.
    void store_tags(const std::vector<std::string>& ids) {
        // The ids go into the SQL as they are, so they must not contain a single quote. The
        // position in the list becomes the sort order: for {"a", "b"}, a gets 0 and b gets 1. The
        // single transaction spares the large test 50,000 separate commits.
        RawDb raw(path_);
        std::string sql = "BEGIN;";
        for (std::size_t index = 0; index < ids.size(); ++index) {
            sql += "INSERT INTO " + tag_table() + " (id, name, sort_order, created_at) VALUES ('" + ids[index] +
                   "', 'name-" + ids[index] + "', " + std::to_string(index) + ", 1);";
        }
        raw.exec(sql + "COMMIT;");
    }

    // Opens the file anew on each call. The order is that of text, which lets callers compare with
    // ElementsAre whatever order the links were given in.
    std::vector<std::string> links_of(const std::string& owner) {
        return RawDb(path_).column("SELECT tag_id FROM " + link_table() + " WHERE " + Side::kOwnerColumn + " = '" +
                                   owner + "' ORDER BY tag_id");
    }

    // The order of these members matters: path_ is computed from root_, and on destruction
    // database_ goes first, before the directory it lies in.
    TempDir root_;
    std::filesystem::path path_ = database_path(root_.path());
    std::optional<Database> database_;
};

using Sides = ::testing::Types<ProductSide, AssetSide>;
// Each TYPED_TEST below runs once per side. The fixture is a dependent base class there, so its
// members have to be reached through this->.
TYPED_TEST_SUITE(LibraryTagRepositoryTest, Sides);

// Eight threads on two handles of one file, each round one new name: the
// name check of one handle cannot see what the other is about to insert, so
// some rounds only the unique index stops the second tag.
TYPED_TEST(LibraryTagRepositoryTest, ConcurrentCreatorsOnTwoHandlesMakeOneTagAndTellTheOthersTheNameIsTaken) {
    auto second = Database::open(this->path_);
    ASSERT_TRUE(second) << second.message();
    const typename TypeParam::Repository repositories[] = {this->repository(),
                                                           typename TypeParam::Repository(*second)};
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "标签 " + std::to_string(round);
        std::vector<std::string> answers(kThreads);
        // Holds the threads back until all eight have arrived, so that their calls overlap instead
        // of following the pace at which threads are started.
        std::latch start(kThreads);
        {
            // The inner block ends the life of the threads: a jthread joins in its destructor, so
            // answers is read only after the last one has written.
            std::vector<std::jthread> threads;
            for (int index = 0; index < kThreads; ++index) {
                threads.emplace_back([&, index] {
                    start.arrive_and_wait();
                    // Even indexes use the first handle and odd ones the second, four threads
                    // each. Every thread writes its own element of answers, so no lock is needed.
                    auto created = repositories[index % 2].create_tag(name);
                    answers[index] = created ? "created" : created.message();
                });
            }
        }
        // One winner and seven refusals per round. A thread that met a locked database or the raw
        // text of the unique index would fall into neither count.
        EXPECT_EQ(std::count(answers.begin(), answers.end(), "created"), 1) << name;
        EXPECT_EQ(std::count(answers.begin(), answers.end(), "标签名称已存在。"), kThreads - 1)
            << name << ": " << ::testing::PrintToString(answers);
    }
    auto tags = this->repository().list_tags();
    ASSERT_TRUE(tags) << tags.message();
    // Twenty rounds with one winner each leave twenty tags, so nothing was stored by a call that
    // reported a failure.
    EXPECT_EQ(tags->size(), static_cast<std::size_t>(kRounds));
}

// The third insert fails (a trigger stands in for a full disk or a broken
// file): the earlier links stay, and none of the new ones is left behind.
TYPED_TEST(LibraryTagRepositoryTest, AFailedInsertKeepsTheEarlierLinks) {
    this->store_tags({"a", "b", "x"});
    auto repository = this->repository();
    ASSERT_TRUE(TypeParam::set(repository, "owner", {"a"}));
    // RAISE(ABORT) undoes the failing statement alone and leaves the transaction open. Bringing
    // back the earlier links is therefore up to the repository's own rollback.
    RawDb(this->path_).exec("CREATE TRIGGER refuse_x BEFORE INSERT ON " + this->link_table() +
                            " WHEN NEW.tag_id = 'x' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");

    // x is named first but sorts after a and b. With the links written in tag id order, two
    // inserts have already succeeded when the trigger fires, so there is something to undo.
    auto replaced = TypeParam::set(repository, "owner", {"x", "b", "a"});
    EXPECT_EQ(error_text(replaced), "disk full");
    EXPECT_THAT(this->links_of("owner"), ElementsAre("a"));

    // The connection is usable again: no transaction was left open.
    EXPECT_TRUE(TypeParam::set(repository, "owner", {"b"}));
    EXPECT_THAT(this->links_of("owner"), ElementsAre("b"));
}

// 50,000 identifiers are far beyond SQLite's limit of parameters in one
// statement; they are checked in batches, and one unknown among them is still
// found.
TYPED_TEST(LibraryTagRepositoryTest, FiftyThousandTagIdsAreCheckedInBatches) {
    std::vector<std::string> ids;
    for (int index = 0; index < 50000; ++index) ids.push_back("t" + std::to_string(index));
    this->store_tags(ids);
    auto repository = this->repository();
    ASSERT_TRUE(TypeParam::set(repository, "keep", {"t1"}));

    // 49,999 known ids and one unknown. The whole set must be refused, and the link that "keep"
    // already has must survive.
    auto with_unknown = ids;
    with_unknown.back() = "nope";
    EXPECT_EQ(error_text(TypeParam::set(repository, "keep", with_unknown)), TypeParam::kInvalidTag);
    EXPECT_THAT(this->links_of("keep"), ElementsAre("t1"));

    auto all = TypeParam::set(repository, "all", ids);
    ASSERT_TRUE(all) << all.message();
    // Counting the stored links shows that no id was lost or doubled at the border between two
    // batches.
    EXPECT_EQ(this->links_of("all").size(), ids.size());
}

// Tags tie by creation time, then by the order stored; links by owner, then tag.
TYPED_TEST(LibraryTagRepositoryTest, ListingsBreakTiesTheSameWayEveryTime) {
    RawDb raw(this->path_);
    // The rows are stored out of order on purpose. first leads by its sort order of 0 although it
    // is the newest; early and early2 agree in both numbers and keep the order of insertion; late
    // follows with time 20.
    raw.exec("INSERT INTO " + this->tag_table() +
             " (id, name, sort_order, created_at) VALUES "
             "('late', 'late', 1, 20), ('first', 'first', 0, 99), ('early', 'early', 1, 10), ('early2', 'early2', 1, 10)");
    // Three links share time 5 and are stored as o1/b, o0/c, o1/a, so the owner decides first and
    // the tag second. o3/z comes first by its time of 1, although its owner sorts last.
    raw.exec("INSERT INTO " + this->link_table() + " (" + TypeParam::kOwnerColumn +
             ", tag_id, created_at) VALUES ('o2', 'late', 30), ('o1', 'b', 5), ('o0', 'c', 5), ('o1', 'a', 5), "
             "('o3', 'z', 1)");

    auto tags = this->repository().list_tags();
    ASSERT_TRUE(tags) << tags.message();
    std::vector<std::string> tag_ids;
    for (const auto& tag : *tags) tag_ids.push_back(tag.id);
    EXPECT_THAT(tag_ids, ElementsAre("first", "early", "early2", "late"));

    auto links = this->repository().list_assignments();
    ASSERT_TRUE(links) << links.message();
    std::vector<std::string> pairs;
    for (const auto& link : *links) pairs.push_back(TypeParam::owner_of(link) + "/" + link.tag_id);
    EXPECT_THAT(pairs, ElementsAre("o3/z", "o0/c", "o1/a", "o1/b", "o2/late"));
}

TYPED_TEST(LibraryTagRepositoryTest, OneSetStoresItsLinksInTagIdOrderWithOneCreationTime) {
    this->store_tags({"a", "b", "c"});
    auto repository = this->repository();
    // Four inputs give three links: the blanks around an id are trimmed, the ideographic space
    // U+3000 included, and " a" then equals "a".
    ASSERT_TRUE(TypeParam::set(repository, "owner", {"c", " a", "b\u3000", "a"}));
    auto links = repository.list_assignments();
    ASSERT_TRUE(links) << links.message();
    std::vector<std::string> tag_ids;
    for (const auto& link : *links) tag_ids.push_back(link.tag_id);
    EXPECT_THAT(tag_ids, ElementsAre("a", "b", "c"));
    // The single distinct time shows that the clock's value is shared by the set and not read
    // again per link. scalar gives text, hence the quotes.
    EXPECT_EQ(RawDb(this->path_).scalar("SELECT COUNT(DISTINCT created_at) FROM " + this->link_table()), "1");
}

// The listing is read from the index alone: no sort, no look-up per row.
TYPED_TEST(LibraryTagRepositoryTest, TheLinkListingReadsOneIndexInOrder) {
    std::vector<std::string> plan;
    const std::string owner = TypeParam::kOwnerColumn;
    // Column 3 of EXPLAIN QUERY PLAN holds the description of a step. A sort would appear as a
    // second step of its own and break the match on exactly one. The query is spelled out here, so
    // a change to the listing's order has to be repeated in it.
    for (const auto& step : RawDb(this->path_).rows("EXPLAIN QUERY PLAN SELECT " + owner + ", tag_id FROM " +
                                                     this->link_table() + " ORDER BY created_at ASC, " + owner +
                                                     " ASC, tag_id ASC"))
        plan.push_back(step.at(3));
    EXPECT_THAT(plan, ElementsAre(::testing::MatchesRegex("SCAN .* USING COVERING INDEX idx_.*_created_at")));
}

TYPED_TEST(LibraryTagRepositoryTest, AStoredSortOrderOfAnotherKindFailsTheListing) {
    // A column with integer affinity keeps 1.5 as a real number, because converting it would lose
    // the fraction. The index in the expected message counts from zero: id, name, sort_order.
    RawDb(this->path_).exec("INSERT INTO " + this->tag_table() +
                            " (id, name, sort_order, created_at) VALUES ('r', 'r', 1.5, 1)");
    EXPECT_EQ(error_text(this->repository().list_tags()), "Invalid column type Real at index: 2, name: sort_order");
    // The greatest sort order cannot be read as an integer: the tag is made at 0.
    auto created = this->repository().create_tag("next");
    ASSERT_TRUE(created) << created.message();
    EXPECT_EQ(created->sort_order, 0);
}

// Holds the tests that cannot be shared between the sides, since asset sort orders are 32 bits
// wide and product sort orders 64. The set-up is that of the typed fixture.
class WidthTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }
    TempDir root_;
    std::filesystem::path path_ = database_path(root_.path());
    std::optional<Database> database_;
};

TEST_F(WidthTest, AssetSortOrdersStopAtTheLargest32BitValueAndAWiderStoredOneFailsTheRow) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    RawDb raw(path_);
    raw.exec("INSERT INTO asset_library_tags (id, name, sort_order, created_at) VALUES ('top', 'top', " +
             std::to_string(kMax) + ", 1)");
    AssetLibraryTagRepository repository(*database_);
    // The next number would be 2147483648, one past the type. The new tag takes 2147483647 as
    // well, so both tags now share a sort order and the later creation time puts the new one last.
    auto created = repository.create_tag("after top");
    ASSERT_TRUE(created) << created.message();
    EXPECT_EQ(created->sort_order, kMax);
    auto tags = repository.list_tags();
    ASSERT_TRUE(tags) << tags.message();
    ASSERT_EQ(tags->size(), 2u);
    EXPECT_EQ(tags->back().name, "after top");
    EXPECT_EQ(raw.scalar("SELECT MAX(sort_order) FROM asset_library_tags"), std::to_string(kMax));

    // Written past the repository, as create_tag stops one below this value. Reading must report
    // the row instead of cutting the number down to 32 bits.
    raw.exec("UPDATE asset_library_tags SET sort_order = 2147483648 WHERE id = 'top'");
    EXPECT_EQ(error_text(repository.list_tags()), "Integral value out of range at index 2: 2147483648");
}

TEST_F(WidthTest, ProductSortOrdersAre64BitAndStopAtTheLargestValue) {
    RawDb raw(path_);
    raw.exec("INSERT INTO product_tags (id, name, sort_order, created_at) VALUES ('wide', 'wide', 2147483648, 1)");
    ProductTagRepository repository(*database_);
    // 2147483648 + 1 = 2147483649, a value the asset side could not hold.
    auto created = repository.create_tag("next");
    ASSERT_TRUE(created) << created.message();
    EXPECT_EQ(created->sort_order, 2147483649);

    // At the 64-bit limit, adding 1 inside SQLite would give a floating-point number. The typeof
    // check below tells whether such a value was stored, which reading a number back might not
    // reveal.
    raw.exec("UPDATE product_tags SET sort_order = 9223372036854775807 WHERE id = 'wide'");
    created = repository.create_tag("last");
    ASSERT_TRUE(created) << created.message();
    EXPECT_EQ(created->sort_order, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(raw.scalar("SELECT typeof(sort_order) FROM product_tags WHERE name = 'last'"), "integer");
}

TEST_F(WidthTest, DeletingAnAssetsLinksLeavesTheOtherAssetsLinks) {
    RawDb raw(path_);
    // Both assets carry t1, so a deletion that went by tag instead of by asset would also take the
    // link of "kept".
    raw.exec("INSERT INTO asset_library_tag_assignments (asset_id, tag_id, created_at) VALUES "
             "('gone', 't1', 1), ('gone', 't2', 1), ('kept', 't1', 1)");
    AssetLibraryTagRepository repository(*database_);
    ASSERT_TRUE(repository.delete_asset_assignments("gone"));
    // An asset without links is no error; deleting nothing counts as success.
    ASSERT_TRUE(repository.delete_asset_assignments("never linked"));
    EXPECT_THAT(raw.rows("SELECT asset_id, tag_id FROM asset_library_tag_assignments"),
                ElementsAre(ElementsAre("kept", "t1")));
}

}  // namespace
}  // namespace vantro::infra::db
