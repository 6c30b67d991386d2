/*
 * Checks that workflow task payloads decode from JSON whether a row is written as an object or as
 * a positional array, and that malformed payloads give exact error texts. Two builders write the
 * row text with only the id varying. One test sends that text through decode and reads fields
 * back, and the other runs a table of payloads through error_of and compares the strings.
 */
#include "api/payloads/workflow_automation_payloads.h"

#include <gtest/gtest.h>

#include "infra/json/json_text.h"
#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode;

using payload_checks::error_of;

// Writes eleven keys and leaves out the product name, the product's base image path and the error
// message, so decoding it also shows that these three may be absent. Doubled braces are fmt's
// escape for one literal brace.
std::string row_object(std::string_view id) {
    return fmt::format(
        R"({{"id":"{}","batchId":"b","sourceImagePath":"s.png","productId":"","status":"queued","configJson":"{{}}",)"
        R"("nodesStateJson":"{{}}","executedNodes":0,"failedNodes":0,"createdAt":1,"updatedAt":1}})",
        id);
}

// The same row by position, with all 14 values. Order is the only link to the fields: index 5 is
// the product's base image, 6 the status, 11 the error message and 13 the update time.
std::string row_array(std::string_view id) {
    return fmt::format(R"(["{}","b","s.png","p","name","base.png","running","{{}}","{{}}",1,0,"e",2,3])", id);
}

TEST(WorkflowAutomationPayloads, CarryRowsGivenAsObjectsOrArrays) {
    auto created =
        decode<CreateWorkflowAutomationTasksPayload>(R"({"tasks":[)" + row_object("r1") + "," + row_array("r2") + "]}");
    ASSERT_TRUE(created) << created.message();
    ASSERT_EQ(created->tasks.size(), 2u);
    EXPECT_EQ(created->tasks[0].id, "r1");
    EXPECT_EQ(created->tasks[0].product_name, "");
    EXPECT_EQ(created->tasks[1].id, "r2");
    EXPECT_EQ(created->tasks[1].product_base_image_path, "base.png");
    EXPECT_EQ(created->tasks[1].error_message, "e");
    EXPECT_EQ(created->tasks[1].updated_at, 3);

    auto none = decode<CreateWorkflowAutomationTasksPayload>(R"({"tasks":[]})");
    ASSERT_TRUE(none) << none.message();
    EXPECT_TRUE(none->tasks.empty());

    // The payload itself may be an array too. With the row as its only element the expected status
    // is absent and reads as nullopt.
    auto updated = decode<UpdateWorkflowAutomationTaskPayload>("[" + row_array("r3") + "]");
    ASSERT_TRUE(updated) << updated.message();
    EXPECT_EQ(updated->task.status, "running");
    EXPECT_EQ(updated->expected_status, std::nullopt);
    auto expecting = decode<UpdateWorkflowAutomationTaskPayload>(R"({"task":)" + row_object("r3") +
                                                                 R"(,"expectedStatus":"completed_failed"})");
    ASSERT_TRUE(expecting) << expecting.message();
    EXPECT_EQ(expecting->expected_status, "completed_failed");

    auto got = decode<GetWorkflowAutomationTaskPayload>(R"({"id":"r1"})");
    ASSERT_TRUE(got) << got.message();
    EXPECT_EQ(got->id, "r1");
}

TEST(WorkflowAutomationPayloads, FailWithTheRowsErrorAndNoIndex) {
    std::string without_status = row_object("r3");
    // The 18 characters are the whole member with its trailing comma, so the remaining text is
    // still valid JSON and only the field is missing.
    without_status.erase(without_status.find(R"("status":"queued",)"), 18);
    struct Case {
        std::string (*error_of)(std::string_view);
        std::string payload;
        std::string_view error;
    };
    // In the first case the bad row is the third, yet the text names no index. The four-element
    // row reports length 6 rather than 4: positions 4 and 5 are the optional product name and base
    // image, so position 6, the status, is the first value really missed.
    const Case cases[] = {
        {error_of<CreateWorkflowAutomationTasksPayload>,
         R"({"tasks":[)" + row_object("r1") + "," + row_object("r2") + "," + without_status + "]}",
         "missing field `status`"},
        {error_of<CreateWorkflowAutomationTasksPayload>, R"({"tasks":["r1"]})",
         "invalid type: string \"r1\", expected struct WorkflowAutomationTaskRow"},
        {error_of<CreateWorkflowAutomationTasksPayload>, R"({"tasks":{}})", "invalid type: map, expected a sequence"},
        {error_of<CreateWorkflowAutomationTasksPayload>, R"({"tasks":[["r1","b","s","p"]]})",
         "invalid length 6, expected struct WorkflowAutomationTaskRow with 14 elements"},
        {error_of<CreateWorkflowAutomationTasksPayload>, R"([])",
         "invalid length 0, expected struct CreateWorkflowAutomationTasksPayload with 1 element"},
        {error_of<UpdateWorkflowAutomationTaskPayload>, R"({"task":"r1"})",
         "invalid type: string \"r1\", expected struct WorkflowAutomationTaskRow"},
        {error_of<UpdateWorkflowAutomationTaskPayload>, R"({"task":null})",
         "invalid type: null, expected struct WorkflowAutomationTaskRow"},
        {error_of<UpdateWorkflowAutomationTaskPayload>, R"({})", "missing field `task`"},
        {error_of<UpdateWorkflowAutomationTaskPayload>, R"({"task":)" + row_object("r1") + R"(,"expectedStatus":1})",
         "invalid type: integer `1`, expected a string"},
        {error_of<UpdateWorkflowAutomationTaskPayload>, R"([])",
         "invalid length 0, expected struct UpdateWorkflowAutomationTaskPayload with 1 element"},
        {error_of<GetWorkflowAutomationTaskPayload>, R"([])",
         "invalid length 0, expected struct GetWorkflowAutomationTaskPayload with 1 element"},
        {error_of<GetWorkflowAutomationTaskPayload>, R"(7)",
         "invalid type: integer `7`, expected struct GetWorkflowAutomationTaskPayload"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error_of(c.payload), c.error) << c.payload;
}

}  // namespace
}  // namespace vantro::api
