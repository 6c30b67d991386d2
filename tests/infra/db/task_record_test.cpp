/*
 * Pins the JSON form of task records and the words of their enums, so that a change in keys, order
 * or spelling shows up here. Tests start from created_task, alter some fields and compare the text
 * from write_text, either whole or by fragment. One test sends that text back through read_text
 * and expects an equal Task, and another damages the text first and expects a precise refusal. The
 * enum test walks the word tables in both directions, and the last test covers the page, count and
 * group records.
 */
#include "infra/db/task_record.h"

#include <limits>

#include <gtest/gtest.h>

#include "infra/json/json_text.h"

namespace vantro::infra::db {
namespace {

using infra::json::write_text;

// A single task as creation leaves it: pending, progress 0, nothing else yet.
Task created_task() {
    // Fields not set here keep their defaults, and the first test depends on them: output,
    // cloudResult, error and parentId come out as null, and taskRole as executable_root.
    Task task;
    task.id = "task-1700000000000000000";
    task.product_type = "image.upscale";
    task.product_version = "1.2.0";
    task.product_name = "";
    task.file_path = "C:/in/a.png";
    task.points_spent = 3;
    task.executor_type = ExecutorType::Cloud;
    task.status = TaskStatus::Pending;
    // The keys stand out of order at both levels, b before a and d before c, so the expected text
    // proves that object keys are written ascending while array elements keep their places.
    task.input = JsonValue::parse(R"({"b":1,"a":{"d":true,"c":[2.5,"x"]}})");
    task.progress = 0.0f;
    task.created_at = 1700000000000;
    task.updated_at = 1700000000000;
    return task;
}

// Compares the whole text, so an added, moved or dropped key fails. An absent optional is written
// as null, whereas an absent child count leaves no key at all, and an empty product name stays an
// empty string.
TEST(TaskJson, WritesTheSeventeenFixedKeysAndLeavesAbsentChildCountsOut) {
    EXPECT_EQ(write_text(created_task()),
              R"({"id":"task-1700000000000000000","productType":"image.upscale","productVersion":"1.2.0",)"
              R"("productName":"","filePath":"C:/in/a.png","pointsSpent":3,"executorType":"cloud",)"
              R"("status":"pending","input":{"a":{"c":[2.5,"x"],"d":true},"b":1},"output":null,)"
              R"("cloudResult":null,"progress":0.0,"error":null,"createdAt":1700000000000,)"
              R"("updatedAt":1700000000000,"parentId":null,"taskRole":"executable_root"})");
}

TEST(TaskJson, WritesChildCountsWhenFilledEvenWhenZero) {
    Task root = created_task();
    root.task_role = TaskRole::GroupRoot;
    root.status = TaskStatus::PartialSuccess;
    root.output = JsonValue::parse(R"({"primaryPath":"out.png"})");
    root.error = "1 of 3 failed";
    root.child_total = 3;
    root.child_success = 2;
    // Zero is a filled count, so its key has to appear. A writer that tested the number instead of
    // the presence of a value would drop it.
    root.child_failed = 0;
    auto text = write_text(root);
    EXPECT_NE(text.find(R"("status":"partial_success")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("output":{"primaryPath":"out.png"},"cloudResult":null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("error":"1 of 3 failed")"), std::string::npos) << text;
    // Matching the end of the text, closing brace included, proves that the counts come last and
    // in this order.
    EXPECT_TRUE(text.ends_with(R"("taskRole":"group_root","childTotal":3,"childSuccess":2,"childFailed":0})")) << text;

    Task child = created_task();
    child.task_role = TaskRole::Child;
    child.parent_id = "task-1";
    child.child_total = 1;  // each count is its own: the others stay out
    EXPECT_TRUE(write_text(child).ends_with(R"("parentId":"task-1","taskRole":"child","childTotal":1})"))
        << write_text(child);
}

TEST(TaskJson, WritesProgressAsTheShortestSinglePrecisionDigits) {
    // A float widened to double before printing would show its rounding: 0.35f becomes
    // 0.3499999940395355 instead of 0.35. JSON has no NaN or infinity, so both are written as
    // null, like an absent progress.
    struct Case {
        std::optional<float> progress;
        std::string_view written;
    };
    const Case cases[] = {
        {0.35f, R"("progress":0.35,)"},
        {0.1f, R"("progress":0.1,)"},
        {0.95f, R"("progress":0.95,)"},
        {1.0f, R"("progress":1.0,)"},
        {std::nullopt, R"("progress":null,)"},
        {std::numeric_limits<float>::quiet_NaN(), R"("progress":null,)"},
        {std::numeric_limits<float>::infinity(), R"("progress":null,)"},
    };
    for (const auto& c : cases) {
        Task task = created_task();
        task.progress = c.progress;
        auto text = write_text(task);
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
    }
}

TEST(TaskJson, ReadsBackWhatItWrites) {
    Task root = created_task();
    root.task_role = TaskRole::GroupRoot;
    root.progress = 0.35f;
    root.child_total = 2;
    root.child_success = 0;
    root.child_failed = 1;
    // The first task has no child counts and the second has all three, one of them zero. Reading
    // must keep absent and zero apart for both to compare equal.
    for (const Task& task : {created_task(), root}) {
        auto read = infra::json::read_text<Task>(write_text(task));
        ASSERT_TRUE(read) << read.message();
        EXPECT_EQ(*read, task);
    }
}

TEST(TaskJson, RefusesAWordThatNamesNoValue) {
    std::string text = write_text(created_task());
    auto at = text.find(R"("pending")");
    // Nine is the length of the word pending with its two quotes, so the replacement leaves valid
    // JSON and the refusal can come from the word alone.
    text.replace(at, 9, R"("done")");
    auto read = infra::json::read_text<Task>(text);
    ASSERT_FALSE(read);
    // The check stops before the column number, which depends on the length of the text in front
    // of the word. The line is 1 because the written text has no line breaks.
    EXPECT_TRUE(read.message().starts_with(
        "unknown variant `done`, expected one of `pending`, `queued`, `running`, `success`, `failed`, "
        "`canceled`, `partial_success` at line 1 column "))
        << read.message();
}

TEST(TaskEnums, EachValueHasOneExactWord) {
    for (auto [status, word] : kTaskStatusWords) {
        EXPECT_EQ(to_word(status), word);
        EXPECT_EQ(task_status_from_word(word), status);
    }
    for (auto [role, word] : kTaskRoleWords) {
        EXPECT_EQ(to_word(role), word);
        EXPECT_EQ(task_role_from_word(word), role);
    }
    for (auto [type, word] : kExecutorTypeWords) {
        EXPECT_EQ(to_word(type), word);
        EXPECT_EQ(executor_type_from_word(word), type);
    }
    // The loops compare the functions with the tables, so a word changed in a table would still
    // pass them. These literals tie some of the words to fixed spellings.
    EXPECT_EQ(to_word(TaskStatus::PartialSuccess), "partial_success");
    EXPECT_EQ(to_word(TaskRole::ExecutableRoot), "executable_root");
    EXPECT_EQ(to_word(ExecutorType::Cloud), "cloud");

    // Stored words are matched exactly: no case folding, no trimming.
    for (std::string_view word : {"Pending", " pending", "partial-success", "cancelled", ""}) {
        EXPECT_FALSE(task_status_from_word(word).has_value()) << word;
    }
    EXPECT_FALSE(task_role_from_word("Child").has_value());
    EXPECT_FALSE(executor_type_from_word("LOCAL").has_value());
}

TEST(TaskListRecords, WriteTheirKeysInOrder) {
    EXPECT_EQ(write_text(TaskPage{}), R"({"tasks":[],"total":0})");

    // Every count has a different value, so two fields written under each other's keys would show.
    TaskSummaryCounts counts{10, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(write_text(counts),
              R"({"total":10,"pending":1,"queued":2,"running":3,"success":4,"failed":5,"canceled":6,)"
              R"("partialSuccess":7})");

    TaskGroupResult group;
    group.root = created_task();
    group.root.task_role = TaskRole::GroupRoot;
    // Both children are equal, so the text of the first serves for both places in the expected
    // array.
    group.children = {created_task(), created_task()};
    auto text = write_text(group);
    auto root_text = write_text(group.root);
    auto child_text = write_text(group.children[0]);
    EXPECT_EQ(text, R"({"root":)" + root_text + R"(,"children":[)" + child_text + "," + child_text + "]}");
}

}  // namespace
}  // namespace vantro::infra::db
