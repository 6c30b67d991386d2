/*
 * Decodes product library command payloads from short JSON texts and compares the resulting
 * fields, or the exact error text, with fixed expectations. A payload may be an object matched by
 * key or an array matched by position, and both forms are exercised. Successes go through decode,
 * which parses the text and then reads the record; failures sit in tables that pair a record's
 * error_of instance with a payload and are run by one loop. The last test goes the other way and
 * writes a reply record as text. The tests share no state, so their order does not matter.
 */
#include "api/payloads/product_library_payloads.h"

#include <gtest/gtest.h>

#include "infra/json/json_text.h"
#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode;

using payload_checks::error_of;

// A defaulted field may be missing as a key or as the last array element, so the object and the
// one-element array must give equal records.
TEST(ProductLibraryPayloads, DefaultRemoveProductDirToFalseInBothForms) {
    for (std::string_view payload : {R"({"id":"prod-1"})", R"(["prod-1"])"}) {
        auto deleted = decode<DeleteProductPayload>(payload);
        // ASSERT stops the test here, because the next lines dereference the result and a failed
        // decode holds no record to read.
        ASSERT_TRUE(deleted) << payload << ": " << deleted.message();
        EXPECT_EQ(deleted->id, "prod-1");
        EXPECT_FALSE(deleted->remove_product_dir) << payload;
    }
    // The second array element lands in the flag by position, which shows that the flag is really
    // read and not just left at its default.
    auto with_dir = decode<DeleteProductPayload>(R"(["prod-1",true])");
    ASSERT_TRUE(with_dir) << with_dir.message();
    EXPECT_TRUE(with_dir->remove_product_dir);

    // Decoding keeps the spaces around the id, so code that wants a trimmed id must trim it after
    // this step. An empty list satisfies the required tagIds; only a missing or wrongly typed one
    // fails.
    auto tags = decode<SetProductTagsPayload>(R"({"productId":" prod-1 ","tagIds":[]})");
    ASSERT_TRUE(tags) << tags.message();
    EXPECT_EQ(tags->product_id, " prod-1 ");
    EXPECT_TRUE(tags->tag_ids.empty());

    // The snapshot travels as text inside a JSON string. Reading it removes one level of escaping,
    // so {\"items\":[]} arrives as {"items":[]} and stays a string; the object itself in that
    // place is an error, as the next test shows.
    auto snapshot = decode<SaveWorkspaceSnapshotPayload>(R"({"productId":"p","snapshotJson":"{\"items\":[]}"})");
    ASSERT_TRUE(snapshot) << snapshot.message();
    EXPECT_EQ(snapshot->snapshot_json, R"({"items":[]})");
    EXPECT_EQ(snapshot->expected_snapshot_json, std::nullopt);
    // An empty string is a value and must stay distinct from an absent key: this one gives "", the
    // payload above gives nullopt.
    auto expecting = decode<SaveWorkspaceSnapshotPayload>(R"({"productId":"p","snapshotJson":"b","expectedSnapshotJson":""})");
    ASSERT_TRUE(expecting) << expecting.message();
    EXPECT_EQ(expecting->expected_snapshot_json, "");
    auto positional = decode<SaveWorkspaceSnapshotPayload>(R"(["p","b"])");
    ASSERT_TRUE(positional) << positional.message();
    EXPECT_EQ(positional->expected_snapshot_json, std::nullopt);
}

TEST(ProductLibraryPayloads, ReportEachFailureWithItsRecordsText) {
    // The rows mix record types because every error_of instance has the same signature. Defaults
    // cover absence only, so an explicit null for removeProductDir is a type error. Keys match by
    // exact case, so "ID" leaves id missing. A bad value is reported before a missing key:
    // {"name":2} complains about the integer, and only {"name":"n"} gets as far as the missing id.
    const payload_checks::PayloadCase cases[] = {
        {error_of<DeleteProductPayload>, R"({"id":"p","removeProductDir":null})",
         "invalid type: null, expected a boolean"},
        {error_of<DeleteProductPayload>, R"({"id":"p","removeProductDir":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {error_of<DeleteProductPayload>, R"({"id":"p","removeProductDir":1})",
         "invalid type: integer `1`, expected a boolean"},
        {error_of<DeleteProductPayload>, R"(["p",true,true])", "invalid length 3, expected fewer elements in array"},
        {error_of<SetProductTagsPayload>, R"({"productId":"p","tagIds":null})",
         "invalid type: null, expected a sequence"},
        {error_of<SetProductTagsPayload>, R"({"productId":"p","tagIds":"t1"})",
         "invalid type: string \"t1\", expected a sequence"},
        {error_of<SetProductTagsPayload>, R"({"productId":"p","tagIds":["t1",2]})",
         "invalid type: integer `2`, expected a string"},
        {error_of<SaveWorkspaceSnapshotPayload>, R"({"productId":"p","snapshotJson":{"items":[]}})",
         "invalid type: map, expected a string"},
        {error_of<SaveWorkspaceSnapshotPayload>, R"({"productId":"p","snapshotJson":"","expectedSnapshotJson":{}})",
         "invalid type: map, expected a string"},
        {error_of<GetProductPayload>, R"({"ID":"p"})", "missing field `id`"},
        {error_of<RenameProductPayload>, R"({"id":1,"name":2})", "invalid type: integer `1`, expected a string"},
        {error_of<RenameProductPayload>, R"({"name":2})", "invalid type: integer `2`, expected a string"},
        {error_of<RenameProductPayload>, R"({"name":"n"})", "missing field `id`"},
        {error_of<CreateProductWithBaseImagePayload>, R"({"imagePath":"a.png","name":"n"})",
         "missing field `sellingPoints`"},
        {error_of<CreateProductTagPayload>, R"({})", "missing field `name`"},
        {error_of<AllocateProductLibraryDirPayload>, R"({})", "missing field `productTitle`"},
        {error_of<GetWorkspaceSnapshotPayload>, R"({})", "missing field `productId`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error_of(c.payload), c.error) << c.payload;
}

TEST(ProductLibraryPayloads, EachRecordNamesItselfInItsTexts) {
    // A too-short array reports the position where reading stopped, then the record's name and an
    // element count, with "element" in the singular for one. Null is neither object nor array, so
    // its text names the record without a count.
    const payload_checks::PayloadCase cases[] = {
        {error_of<GetProductPayload>, "[]", "invalid length 0, expected struct GetProductPayload with 1 element"},
        {error_of<DeleteProductTagPayload>, "[]",
         "invalid length 0, expected struct DeleteProductTagPayload with 1 element"},
        {error_of<CreateProductTagPayload>, "[]",
         "invalid length 0, expected struct CreateProductTagPayload with 1 element"},
        {error_of<AllocateProductLibraryDirPayload>, "[]",
         "invalid length 0, expected struct AllocateProductLibraryDirPayload with 1 element"},
        {error_of<GetWorkspaceSnapshotPayload>, "[]",
         "invalid length 0, expected struct GetWorkspaceSnapshotPayload with 1 element"},
        {error_of<DeleteProductPayload>, "[]",
         "invalid length 0, expected struct DeleteProductPayload with 2 elements"},
        {error_of<RenameProductPayload>, R"(["p"])",
         "invalid length 1, expected struct RenameProductPayload with 2 elements"},
        {error_of<UpdateProductSellingPointsPayload>, R"(["p"])",
         "invalid length 1, expected struct UpdateProductSellingPointsPayload with 2 elements"},
        {error_of<SetBaseImagePayload>, R"(["p"])",
         "invalid length 1, expected struct SetBaseImagePayload with 2 elements"},
        {error_of<SetProductTagsPayload>, R"(["p"])",
         "invalid length 1, expected struct SetProductTagsPayload with 2 elements"},
        {error_of<SaveWorkspaceSnapshotPayload>, R"(["p"])",
         "invalid length 1, expected struct SaveWorkspaceSnapshotPayload with 2 elements"},
        {error_of<CreateProductWithBaseImagePayload>, R"(["n","s"])",
         "invalid length 2, expected struct CreateProductWithBaseImagePayload with 3 elements"},
        {error_of<DeleteProductTagPayload>, "null", "invalid type: null, expected struct DeleteProductTagPayload"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error_of(c.payload), c.error) << c.payload;
}

// The stored snapshot is embedded as an escaped string, not spliced in as an object, so a reader
// has to parse it a second time.
TEST(ProductWithSnapshotJson, WritesTheSnapshotAsOneStringOrNull) {
    ProductWithSnapshot reply;
    reply.product = {"prod-1", "Mug", "sturdy", "D:/p/base.png", "D:/p", 1, 2};
    reply.snapshot_json = R"({"items":[{"assetPath":"D:/p/base.png"}]})";
    EXPECT_EQ(infra::json::write_text(reply),
              R"({"product":{"id":"prod-1","name":"Mug","sellingPoints":"sturdy","baseImagePath":"D:/p/base.png",)"
              R"("productDirPath":"D:/p","createdAt":1,"updatedAt":2},)"
              R"("snapshotJson":"{\"items\":[{\"assetPath\":\"D:/p/base.png\"}]}"})");

    // An empty optional is still written, as null; the key must not vanish from the reply.
    reply.snapshot_json.reset();
    EXPECT_TRUE(infra::json::write_text(reply).ends_with(R"("updatedAt":2},"snapshotJson":null})"));
}

}  // namespace
}  // namespace vantro::api
