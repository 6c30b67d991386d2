/*
 * Checks how a WorkflowAutomationTaskRow is read from JSON text and written back. Payloads go
 * through decode, which parses the text and then reads the row from the node, so a parse error and
 * a refused value come out of the same Result. The payload with just the required keys feeds the
 * defaults test and, with one key added, some of the refusal cases.
 */
#include "infra/db/workflow_automation_row.h"

#include <gtest/gtest.h>

#include "infra/json/json_text.h"

namespace vantro::infra::db {
namespace {

using json::read_value;
using json::write_text;

// The page hands over parsed values whose keys are walked in ascending order.
Result<WorkflowAutomationTaskRow> decode(std::string_view text) {
    auto node = json::parse_json_text(text);
    if (!node) return std::move(node).error();
    return read_value<WorkflowAutomationTaskRow>(*node);
}

// Leaves out productName, productBaseImagePath and errorMessage, the three of the 14 fields that
// may be absent. A new required field has to be added here too, or the tests built on this text
// fail.
constexpr std::string_view kRequiredKeysOnly =
    R"({"id":"r1","batchId":"b1","sourceImagePath":"a.png","productId":"","status":"queued",)"
    R"("configJson":"{\"steps\":[]}","nodesStateJson":"{}","executedNodes":0,"failedNodes":0,)"
    R"("createdAt":1700000000000,"updatedAt":1700000000000})";

TEST(WorkflowAutomationRow, DecodesTheRequiredKeysAndDefaultsTheRest) {
    auto row = decode(kRequiredKeysOnly);
    ASSERT_TRUE(row) << row.message();
    EXPECT_EQ(row->id, "r1");
    EXPECT_EQ(row->product_name, "");
    EXPECT_EQ(row->product_base_image_path, "");
    EXPECT_FALSE(row->error_message.has_value());
    EXPECT_EQ(row->config_json, R"({"steps":[]})") << "JSON documents stay text";
    // Writing spells out what reading defaulted: 11 keys went in and 14 come out, the missing
    // error as an explicit null.
    EXPECT_EQ(write_text(*row),
              R"({"id":"r1","batchId":"b1","sourceImagePath":"a.png","productId":"","productName":"",)"
              R"("productBaseImagePath":"","status":"queued","configJson":"{\"steps\":[]}","nodesStateJson":"{}",)"
              R"("executedNodes":0,"failedNodes":0,"errorMessage":null,"createdAt":1700000000000,)"
              R"("updatedAt":1700000000000})");
}

TEST(WorkflowAutomationRow, EveryWrittenRowReadsBackEqual) {
    WorkflowAutomationTaskRow row;
    row.id = "r2";
    row.batch_id = "b";
    row.source_image_path = "s.png";
    row.product_id = "prod-1";
    row.product_name = "杯子";
    row.product_base_image_path = "base.png";
    row.status = "waiting_for_review";
    row.config_json = "{}";
    row.nodes_state_json = "[]";
    // Counts may be negative, and 2147483647 is the largest i32; updated_at below takes the
    // largest i64.
    row.executed_nodes = -1;
    row.failed_nodes = 2147483647;
    row.error_message = "step 3 failed";
    row.created_at = -1;
    row.updated_at = 9223372036854775807;
    auto read = decode(write_text(row));
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(*read, row);
}

TEST(WorkflowAutomationRow, RefusesWhatItsKindsDoNotAllow) {
    auto with = [](std::string_view replacement) {
        std::string text(kRequiredKeysOnly);
        // Position 1 is just after the opening brace, so the result starts
        // `{"productName":null,"id":"r1"`. The added key must not be in the base text already, or
        // the payload would hold it twice.
        text.insert(1, std::string(replacement) + ",");
        return text;
    };
    struct Case {
        std::string payload;
        std::string_view error;
    };
    // An empty error marks a payload that must decode. productName may be absent but not null,
    // while errorMessage may be either, and an unknown key is skipped. 2147483648 is one past the
    // i32 range. The payload without id lacks status as well, so its message shows that id is
    // reported first. An array of 13 ends at index 12, which leaves updatedAt at index 13 unread.
    const Case cases[] = {
        {with(R"("productName":null)"), "invalid type: null, expected a string"},
        {with(R"("errorMessage":null)"), ""},
        {with(R"("extra":{"anything":[1,2]})"), ""},
        {R"({"id":"r","batchId":"b","sourceImagePath":"s","productId":"p","status":"q","configJson":"{}",)"
         R"("nodesStateJson":"{}","executedNodes":2147483648,"failedNodes":0,"createdAt":1,"updatedAt":1})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"id":"r","batchId":"b","sourceImagePath":"s","productId":"p","status":"q","configJson":"{}",)"
         R"("nodesStateJson":"{}","executedNodes":0,"failedNodes":0,"createdAt":1.5,"updatedAt":1})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"batchId":"b","sourceImagePath":"s","productId":"p","configJson":"{}","nodesStateJson":"{}",)"
         R"("executedNodes":0,"failedNodes":0,"createdAt":1,"updatedAt":1})",
         "missing field `id`"},
        {R"({"id":"r","batchId":"b","sourceImagePath":"s","productId":"p","configJson":"{}","nodesStateJson":"{}",)"
         R"("executedNodes":0,"failedNodes":0,"createdAt":1,"updatedAt":1})",
         "missing field `status`"},
        // Positions 4 and 5 are defaulted, so a short array is measured at the
        // first required position it does not reach.
        {R"(["r","b","s","p"])", "invalid length 6, expected struct WorkflowAutomationTaskRow with 14 elements"},
        {R"(["r","b","s","p","n","i","q","{}","{}",0,0,null,1])",
         "invalid length 13, expected struct WorkflowAutomationTaskRow with 14 elements"},
        {R"(["r","b","s","p","n","i","q","{}","{}",0,0,null,1,2])", ""},
        {R"(["r","b","s","p","n","i","q","{}","{}",0,0,null,1,2,3])",
         "invalid length 15, expected fewer elements in array"},
        {R"("r1")", "invalid type: string \"r1\", expected struct WorkflowAutomationTaskRow"},
    };
    for (const auto& c : cases) {
        auto result = decode(c.payload);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.payload << ": " << (result ? "" : result.message());
            continue;
        }
        ASSERT_FALSE(result) << c.payload;
        EXPECT_EQ(result.message(), c.error) << c.payload;
    }
}

}  // namespace
}  // namespace vantro::infra::db
