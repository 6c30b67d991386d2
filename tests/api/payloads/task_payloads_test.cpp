/*
 * Checks how task command payloads decode, which error text each malformed one gives, and how a
 * file entry is written back as JSON. The first test reads object payloads with optional keys
 * absent or null, the second lists object failures in the order the reader finds them, and the
 * third covers the array form, where optional fields are treated more strictly. Failure rows pass
 * through expect_cases, which calls the row's own error_of instance and compares texts, an empty
 * one meaning that the payload decodes. No test depends on another.
 */
#include "api/payloads/task_payloads.h"

#include <limits>

#include <gtest/gtest.h>

#include "infra/json/json_text.h"
#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode;

using payload_checks::error_of;

// Taking a vector lets the callers pass a braced list of rows directly. EXPECT keeps the loop
// going after a mismatch, so one run shows every failing row, each labelled with its payload.
void expect_cases(const std::vector<payload_checks::PayloadCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.error_of(c.payload), c.error) << c.payload;
}

TEST(TaskPayloads, DecodeTheKeyedFormWithOptionalFieldsLeftOut) {
    // The keys come in a different order from the declaration, and null for an optional field
    // counts as absent.
    auto page = decode<ListTasksPagePayload>(R"({"limit":20,"offset":40,"statusFilter":null})");
    ASSERT_TRUE(page) << page.message();
    EXPECT_EQ(page->offset, 40u);
    EXPECT_EQ(page->limit, 20u);
    // Each operand tests whether the optional is set, not what it holds, so a filter wrongly
    // decoded as 0 or "" would fail here too.
    EXPECT_FALSE(page->status_filter || page->created_from_ms || page->created_to_ms || page->file_query);

    // Zero and negative numbers pass, since decoding checks the type and its range, not whether
    // the value makes sense. The upper time is 2^63-1, the largest a signed 64-bit field can hold;
    // the failure table below tries one more.
    auto filtered = decode<ListTasksPagePayload>(
        R"({"offset":0,"limit":0,"statusFilter":"all","createdFromMs":-1,"createdToMs":9223372036854775807,)"
        R"("fileQuery":" A.png "})");
    ASSERT_TRUE(filtered) << filtered.message();
    EXPECT_EQ(filtered->status_filter, "all");
    EXPECT_EQ(filtered->created_from_ms, -1);
    EXPECT_EQ(filtered->created_to_ms, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(filtered->file_query, " A.png ") << "texts arrive untrimmed";

    // Null means two things in one payload: for input it is the value itself, for accessToken it
    // means absent. Leaving input out altogether is still an error.
    auto task = decode<CreateTaskPayload>(R"({"productType":"p","input":null,"accessToken":null})");
    ASSERT_TRUE(task) << task.message();
    EXPECT_TRUE(task->input.is_null()) << "a required any-value field takes null as its value";
    EXPECT_FALSE(task->access_token.has_value());

    // The elements may be of any kind and keep their positions, including a null between two
    // others. The expected object lists its keys in the other order, so the comparison must not
    // depend on how the payload ordered them.
    auto group = decode<CreateTaskGroupPayload>(R"({"productType":"p","inputs":[{"b":1,"a":2},null,[3]]})");
    ASSERT_TRUE(group) << group.message();
    ASSERT_EQ(group->inputs.size(), 3u);
    EXPECT_EQ(group->inputs[0], infra::json::JsonValue::parse(R"({"a":2,"b":1})"));
    EXPECT_TRUE(group->inputs[1].is_null());

    // An empty list is not the same as no list: the optional must hold an empty vector, and
    // nullopt would not compare equal to it.
    auto scan = decode<ScanTaskFilesInDirectoryPayload>(R"({"directoryPath":"d","fileExt":[],"maxFileSize":1024})");
    ASSERT_TRUE(scan) << scan.message();
    EXPECT_EQ(scan->file_ext, std::vector<std::string>{});
    EXPECT_EQ(scan->max_file_size, 1024.0) << "an integer size limit becomes a float";

    // Repeated paths are kept as sent; removing duplicates is not part of decoding.
    auto validate = decode<ValidateTaskFilesPayload>(R"({"paths":["a","a"]})");
    ASSERT_TRUE(validate) << validate.message();
    EXPECT_EQ(validate->paths.size(), 2u);
    EXPECT_FALSE(validate->file_ext || validate->max_file_size);
}

// Two orders matter here. Present values are read by ascending key, so with both bad, "limit" is
// reported before "offset". Only when every present value is good are missing keys looked for, and
// then in declaration order, so {} names offset first. The wording also differs: "invalid type"
// means the wrong kind, such as 20.0 for a usize, while "invalid value" means an integer out of
// range, such as -1 for a usize or 2^63 for an i64.
TEST(TaskPayloads, ReportTheFirstFailureByTheDecodingRules) {
    expect_cases({
        // The first missing key in declaration order; keys are exact.
        {error_of<ListTasksPagePayload>, R"({})", "missing field `offset`"},
        {error_of<ListTasksPagePayload>, R"({"offset":0})", "missing field `limit`"},
        {error_of<GetTaskPayload>, R"({"TaskId":"t","task_id":"t"})", "missing field `taskId`"},
        {error_of<CreateTaskPayload>, R"({"productType":"p"})", "missing field `input`"},
        {error_of<ValidateTaskFilesPayload>, R"({"fileExt":["png"]})", "missing field `paths`"},
        // A bad value wins over a missing key; of two, the key that sorts first.
        {error_of<ListTasksPagePayload>, R"({"offset":"b","limit":"a"})", "invalid type: string \"a\", expected usize"},
        {error_of<ListTasksPagePayload>, R"({"limit":"a"})", "invalid type: string \"a\", expected usize"},
        {error_of<CreateTaskPayload>, R"({"productType":1,"accessToken":2})",
         "invalid type: integer `2`, expected a string"},
        // Sizes and 64-bit times.
        {error_of<ListTasksRecentPayload>, R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
        {error_of<ListTasksPagePayload>, R"({"offset":0,"limit":20.0})",
         "invalid type: floating point `20.0`, expected usize"},
        {error_of<ListTasksRecentPayload>, R"({"limit":0})", ""},
        {error_of<ListTasksPagePayload>, R"({"offset":0,"limit":1,"createdFromMs":1.7e12})",
         "invalid type: floating point `1700000000000.0`, expected i64"},
        {error_of<ListTasksPagePayload>, R"({"offset":0,"limit":1,"createdToMs":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        // Lists, and the float of a size limit.
        {error_of<CreateTaskGroupPayload>, R"({"productType":"p","inputs":{}})",
         "invalid type: map, expected a sequence"},
        {error_of<ScanTaskFilesInDirectoryPayload>, R"({"directoryPath":"d","fileExt":["png",1]})",
         "invalid type: integer `1`, expected a string"},
        {error_of<ValidateTaskFilesPayload>, R"({"paths":[],"fileExt":"png"})",
         "invalid type: string \"png\", expected a sequence"},
        {error_of<ValidateTaskFilesPayload>, R"({"paths":[],"maxFileSize":"1"})",
         "invalid type: string \"1\", expected f64"},
        {error_of<SyncCloudTasksPagePayload>, R"({"localTaskIds":null})", "invalid type: null, expected a sequence"},
        // A payload that is neither object nor array names its own record.
        {error_of<GetTaskPayload>, R"("t1")", "invalid type: string \"t1\", expected struct GetTaskPayload"},
        {error_of<TaskActionPayload>, R"(null)", "invalid type: null, expected struct TaskActionPayload"},
        {error_of<ListTasksRecentPayload>, R"(20)",
         "invalid type: integer `20`, expected struct ListTasksRecentPayload"},
    });
}

// In an array a field is known only by its position, so these optional fields must be sent as
// null, although an object may leave their keys out. Seven elements for the six fields of
// ListTasksPagePayload are one too many.
TEST(TaskPayloads, TakeTheArrayFormOnlyWithEveryNonDefaultedElement) {
    auto page = decode<ListTasksPagePayload>(R"([0,20,null,null,null,null])");
    ASSERT_TRUE(page) << page.message();
    EXPECT_EQ(page->limit, 20u);
    EXPECT_FALSE(page->status_filter.has_value());

    auto task = decode<CreateTaskPayload>(R"(["p",{"k":1},"token"])");
    ASSERT_TRUE(task) << task.message();
    EXPECT_EQ(task->access_token, "token");

    // The length is judged only once the elements before it have been read: [1,"b"] is too long
    // for a one-field record, yet the integer in first place is what gets reported.
    expect_cases({
        // Optional fields still need their element.
        {error_of<ListTasksPagePayload>, R"([0,20])",
         "invalid length 2, expected struct ListTasksPagePayload with 6 elements"},
        {error_of<CreateTaskPayload>, R"(["p",{}])",
         "invalid length 2, expected struct CreateTaskPayload with 3 elements"},
        {error_of<CreateTaskGroupPayload>, R"(["p",[]])",
         "invalid length 2, expected struct CreateTaskGroupPayload with 3 elements"},
        {error_of<ValidateTaskFilesPayload>, R"([["a"],null])",
         "invalid length 2, expected struct ValidateTaskFilesPayload with 3 elements"},
        {error_of<ScanTaskFilesInDirectoryPayload>, R"(["d"])",
         "invalid length 1, expected struct ScanTaskFilesInDirectoryPayload with 3 elements"},
        {error_of<ListTasksPagePayload>, R"([0,20,null,null,null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        // One-field records, each named by its own name.
        {error_of<GetTaskPayload>, R"([])", "invalid length 0, expected struct GetTaskPayload with 1 element"},
        {error_of<TaskActionPayload>, R"([])", "invalid length 0, expected struct TaskActionPayload with 1 element"},
        {error_of<ListTasksRecentPayload>, R"([])",
         "invalid length 0, expected struct ListTasksRecentPayload with 1 element"},
        {error_of<ListTaskChildrenPayload>, R"([])",
         "invalid length 0, expected struct ListTaskChildrenPayload with 1 element"},
        {error_of<SyncCloudTasksPagePayload>, R"([])",
         "invalid length 0, expected struct SyncCloudTasksPagePayload with 1 element"},
        {error_of<ListTaskChildrenPayload>, R"(["root"])", ""},
        // An element's own error comes before a wrong length.
        {error_of<GetTaskPayload>, R"([1,"b"])", "invalid type: integer `1`, expected a string"},
    });
}

// Quotes in a path are escaped while forward slashes stay as they are, and a size of zero is still
// written.
TEST(TaskFileEntryJson, WritesPathThenSize) {
    EXPECT_EQ(infra::json::write_text(TaskFileEntry{"C:/a b/\"x\".png", 0}),
              R"({"path":"C:/a b/\"x\".png","sizeBytes":0})");
    // This size is 2^64-1. It must come out digit for digit; passing through a double would round
    // it up to 18446744073709551616, and a signed 64-bit integer cannot hold it.
    EXPECT_EQ(infra::json::write_text(TaskFileEntry{"big.bin", 18446744073709551615u}),
              R"({"path":"big.bin","sizeBytes":18446744073709551615})");
}

}  // namespace
}  // namespace vantro::api
