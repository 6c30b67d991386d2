/*
 * Pins the folder keys that tie product records to directories: first the text rule for a key,
 * then the index built from real rows. The index test inserts products, rewrites their creation
 * times with raw SQL and compares the complete map.
 */
#include "core/cloud_sync/product_dir_index.h"

#include <gtest/gtest.h>

#include "core/cloud_sync/sync_fixture.h"

namespace vantro::core::cloud_sync {
namespace {

TEST(NormalizePathKey, SlashesOnly) {
    EXPECT_EQ(normalize_path_key(R"(C:\Shop\Bag\)"), "C:/Shop/Bag");
    EXPECT_EQ(normalize_path_key("/"), "");
    // Every trailing slash goes, but doubled slashes at the front stay.
    EXPECT_EQ(normalize_path_key("//srv//x//"), "//srv//x");
    // No trimming, no case folding, no resolution.
    EXPECT_EQ(normalize_path_key(" /A/./b/../ "), " /A/./b/../ ");
}

class ProductDirIndexTest : public testing::SyncFixture {
protected:
    std::string add_product(const std::string& folder, int created_at) {
        auto product = infra::db::ProductLibraryRepository(*database_).insert("Bag", "", "", folder);
        EXPECT_TRUE(product) << product.message();
        raw().exec("UPDATE product_library SET created_at = " + std::to_string(created_at) + " WHERE id = '" +
                   product->id + "'");
        return product->id;
    }
};

TEST_F(ProductDirIndexTest, OldestProductOfAFolderWinsAndEmptyKeysAreLeftOut) {
    const std::string oldest = add_product(R"(C:\Shop\Bag\)", 100);
    add_product("C:/Shop/Bag", 300);
    add_product("/", 200);
    const std::string other = add_product("/shop/shoe", 250);

    // The first two folders give the same key, so the row of 100 beats that of 300; "/" gives an
    // empty key and drops out.
    auto index = product_dir_index(infra::db::ProductLibraryRepository(*database_));
    ASSERT_TRUE(index) << index.message();
    EXPECT_EQ(*index, (ProductDirIndex{{"/shop/shoe", other}, {"C:/Shop/Bag", oldest}}));
}

}  // namespace
}  // namespace vantro::core::cloud_sync
