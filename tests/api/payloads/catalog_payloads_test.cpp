/*
 * Tests the decoding of the catalog and product preparation payloads, above all the difference
 * between a field that has a default and one that is merely optional. decode returns a result that
 * is checked before its fields are read and carries a message on failure; error_of gives just the
 * text, empty on success, and can stand in a table next to its payload. The object form and the
 * array form are tested side by side, because leaving a field off is not treated alike in both.
 */
#include "api/payloads/catalog_payloads.h"

#include <gtest/gtest.h>

#include "infra/json/json_text.h"
#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode;

using payload_checks::error_of;

// A defaulted optional field may be missing as a key, be null, or be cut off the end of the array,
// and all three give no value.
TEST(CatalogPayloads, DefaultedLocaleMayBeLeftOffInBothForms) {
    for (std::string_view payload : {R"({})", R"([])", R"([null])", R"({"locale":null})"}) {
        auto sync = decode<SyncProductsFromCloudPayload>(payload);
        // ASSERT leaves the test on failure, so the record is not read from a failed result on the
        // next line.
        ASSERT_TRUE(sync) << payload << ": " << sync.message();
        EXPECT_FALSE(sync->locale.has_value()) << payload;
    }
    auto sync = decode<SyncProductsFromCloudPayload>(R"(["ja-JP"])");
    ASSERT_TRUE(sync) << sync.message();
    EXPECT_EQ(sync->locale, "ja-JP");

    // Two elements are enough for this record of three fields, since locale is last and defaulted;
    // the one-element array in the error table below is refused.
    auto option = decode<FetchProductOptionPayload>(R"(["token","style"])");
    ASSERT_TRUE(option) << option.message();
    EXPECT_EQ(option->access_token, "token");
    EXPECT_EQ(option->option_key, "style");
    EXPECT_FALSE(option->locale.has_value());
}

// An optional field without a default behaves like locale in an object but not in an array: its
// key may be missing, yet its place must be filled.
TEST(CatalogPayloads, OptionalProductTypeOfTheHistoryIsNotDefaulted) {
    auto all = decode<PreparationHistoryPayload>(R"({})");
    ASSERT_TRUE(all) << all.message();
    EXPECT_FALSE(all->product_type.has_value());

    // An empty text has to stay apart from no value; treating both as none would make two
    // different requests look the same.
    auto empty_type = decode<PreparationHistoryPayload>(R"({"productType":""})");
    ASSERT_TRUE(empty_type) << empty_type.message();
    EXPECT_EQ(empty_type->product_type, "") << "the empty text is a product type, not none";

    // Null is how the array form says none for this field.
    auto positional = decode<PreparationHistoryPayload>(R"([null])");
    ASSERT_TRUE(positional) << positional.message();
    EXPECT_FALSE(positional->product_type.has_value());

    // Compare with the empty array for SyncProductsFromCloudPayload, which decodes. Giving
    // productType a default would make this case pass and so break the expectation.
    EXPECT_EQ(error_of<PreparationHistoryPayload>(R"([])"),
              "invalid length 0, expected struct PreparationHistoryPayload with 1 element");
}

TEST(CatalogPayloads, ReportEachFailureWithItsRecordsText) {
    // The error counts the elements sent but names the full number of fields: one token for
    // FetchProductOptionPayload gives "invalid length 1" against 3, though two would do.
    // lightweight may be left out but takes no null, as it has a default without being optional.
    // Too long an array reports its own length and does not name the record.
    const payload_checks::PayloadCase cases[] = {
        {error_of<SyncProductsFromCloudPayload>, R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
        {error_of<SyncProductsFromCloudPayload>, R"({"locale":5})", "invalid type: integer `5`, expected a string"},
        {error_of<SyncProductsFromCloudPayload>, R"("en")",
         "invalid type: string \"en\", expected struct SyncProductsFromCloudPayload"},
        {error_of<FetchProductOptionPayload>, R"({})", "missing field `accessToken`"},
        {error_of<FetchProductOptionPayload>, R"({"accessToken":"t"})", "missing field `optionKey`"},
        {error_of<FetchProductOptionPayload>, R"({"accessToken":"t","optionKey":"k"})", ""},
        {error_of<FetchProductOptionPayload>, R"(["t"])",
         "invalid length 1, expected struct FetchProductOptionPayload with 3 elements"},
        {error_of<PreparationStatusPayload>, R"({"productType":"p","lightweight":null})",
         "invalid type: null, expected a boolean"},
        {error_of<PreparationStatusPayload>, R"({"productType":"p","lightweight":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {error_of<PreparationStatusPayload>, R"([])",
         "invalid length 0, expected struct PreparationStatusPayload with 2 elements"},
        {error_of<PreparationStatusPayload>, R"(["p",true,1])", "invalid length 3, expected fewer elements in array"},
        {error_of<PrepareProductPayload>, R"({"productType":5})", "invalid type: integer `5`, expected a string"},
        {error_of<PrepareProductPayload>, R"([])",
         "invalid length 0, expected struct PrepareProductPayload with 1 element"},
        {error_of<PreparationProgressPayload>, R"([])",
         "invalid length 0, expected struct PreparationProgressPayload with 1 element"},
        {error_of<PreparationProgressPayload>, R"(5)",
         "invalid type: integer `5`, expected struct PreparationProgressPayload"},
        {error_of<PreparationHistoryPayload>, R"({"productType":5})", "invalid type: integer `5`, expected a string"},
    };
    // The row's function is bound to one record type, which lets records of different types share
    // the table.
    for (const auto& c : cases) EXPECT_EQ(c.error_of(c.payload), c.error) << c.payload;

    // In both forms a payload without lightweight reads as false. The required productType has to
    // be there: the empty array fails in the table above.
    for (std::string_view payload : {R"({"productType":"p"})", R"(["p"])"}) {
        auto status = decode<PreparationStatusPayload>(payload);
        ASSERT_TRUE(status) << payload << ": " << status.message();
        EXPECT_FALSE(status->lightweight) << payload;
    }
}

}  // namespace
}  // namespace vantro::api
