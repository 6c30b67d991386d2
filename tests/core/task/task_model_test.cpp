/*
 * Checks the task functions directly on a repository over a temporary database. No scheduler runs,
 * so a row changes only through a test's own calls. Tests place rows with insert or raw SQL, call
 * one function, and read the row again to tell what was written from what was returned. Much of it
 * concerns groups: writes to a child have to carry over to its root, whose status, progress and
 * points are derived from the children.
 */
#include "core/task/task_model.h"

#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/db/db_test_support.h"
#include "support/task_builder.h"

namespace vantro::core::task {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using infra::db::Database;
using infra::db::testing::RawDb;
using infra::db::testing::TempDir;
using vantro::testing::TaskBuilder;

class TaskModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    // Makes a new repository for each call. They all work on the one open database, so a write
    // through one is seen by the next.
    TaskRepository tasks() const { return TaskRepository(*database_); }

    // A failed assertion here ends this helper and not the test that called it.
    void insert(const Task& task) {
        auto inserted = tasks().insert(task);
        ASSERT_TRUE(inserted) << inserted.message();
    }

    // Reads the row as the repository gives it. The result has two layers, whether the read worked
    // and whether the row exists. A function that returns a value cannot use ASSERT, so on failure
    // it reports and hands back a default Task, and the test goes on.
    Task stored(std::string_view id) {
        auto found = tasks().get(id);
        EXPECT_TRUE(found && found->has_value()) << id;
        return found && found->has_value() ? **found : Task{};
    }

    NewTask new_fields(std::string input = "{}") {
        NewTask fields;
        fields.product_type = "cloud.product_set";
        fields.product_version = "2.0.1";
        fields.product_name = "Product set";
        fields.file_path = "/in/a.png";
        fields.input = JsonValue::parse(input);
        fields.points_spent = 12;
        fields.executor_type = ExecutorType::Cloud;
        return fields;
    }

    TempDir root_;
    std::filesystem::path path_ = infra::db::database_path(root_.path());
    std::optional<Database> database_;
};

TEST_F(TaskModelTest, NewTaskIsPendingAtZeroWithANanosecondIdThatNeverRepeats) {
    auto made = new_task(new_fields(R"({"k":1})"));
    ASSERT_TRUE(made) << made.message();
    // Nanoseconds since 1970 have 19 digits from 2001 until 2286, so the pattern fits a current
    // clock.
    EXPECT_TRUE(std::regex_match(made->id, std::regex("task-[0-9]{19}"))) << made->id;
    EXPECT_EQ(made->status, TaskStatus::Pending);
    EXPECT_EQ(made->progress, 0.0f);
    EXPECT_EQ(made->created_at, made->updated_at);
    EXPECT_EQ(made->points_spent, 12);
    EXPECT_EQ(made->executor_type, ExecutorType::Cloud);
    EXPECT_EQ(made->input, JsonValue::parse(R"({"k":1})"));
    // child_total is empty rather than 0: a new task has no counts at all.
    EXPECT_FALSE(made->output || made->cloud_result || made->error || made->child_total);

    // Threads making tasks at the same moment still get distinct ids.
    std::vector<std::vector<std::string>> made_ids(4);
    std::vector<std::thread> threads;
    // Each thread fills its own vector, so no lock is needed. The outer vector has its full size
    // before the first thread starts, which keeps the references valid.
    for (auto& ids : made_ids) {
        threads.emplace_back([&ids, this] {
            for (int index = 0; index < 2000; ++index) ids.push_back(new_task(new_fields())->id);
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& ids : made_ids) distinct.insert(ids.begin(), ids.end());
    // The set drops repeats, so a single shared id among 4 times 2000 would bring the size below
    // 8000.
    EXPECT_EQ(distinct.size(), 8000u);
}

TEST_F(TaskModelTest, GroupIsStoredWholeWithRootAndChildrenLinked) {
    NewTask root = new_fields();
    // Given on purpose: a group root is stored without a parent, whatever its fields say.
    root.parent_id = "ignored";
    auto group = create_task_group(tasks(), root, {new_fields(R"({"n":1})"), new_fields(R"({"n":2})")});
    ASSERT_TRUE(group) << group.message();
    EXPECT_EQ(group->root.task_role, TaskRole::GroupRoot);
    EXPECT_FALSE(group->root.parent_id);
    ASSERT_EQ(group->children.size(), 2u);
    for (const auto& child : group->children) {
        EXPECT_EQ(child.task_role, TaskRole::Child);
        EXPECT_EQ(child.parent_id, group->root.id);
        // Compares the whole task, so the returned child must match its stored row in each field
        // that equality covers.
        EXPECT_EQ(stored(child.id), child);
    }
    EXPECT_EQ(group->children[1].input, JsonValue::parse(R"({"n":2})"));

    // get_task adds the child counts to the root. child_success is a present 0 here, which differs
    // from the empty count of a root without children.
    auto root_read = get_task(tasks(), group->root.id);
    ASSERT_TRUE(root_read && *root_read);
    EXPECT_EQ((*root_read)->child_total, 2);
    EXPECT_EQ((*root_read)->child_success, 0);

    auto empty = create_task_group(tasks(), new_fields(), {});
    ASSERT_TRUE(empty) << empty.message();
    Task lone_root = stored(empty->root.id);
    EXPECT_EQ(lone_root.status, TaskStatus::Pending);
    auto lone_read = get_task(tasks(), empty->root.id);
    ASSERT_TRUE(lone_read && *lone_read);
    EXPECT_FALSE((*lone_read)->child_total) << "a root without children has no counts";
}

TEST_F(TaskModelTest, GroupThatFailsPartWayLeavesNoRowBehind) {
    // The disk refuses the second child's row.
    RawDb(path_).exec(R"(CREATE TRIGGER refuse_marked BEFORE INSERT ON tasks WHEN NEW.input_json LIKE '%"refuse"%'
                         BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END)");
    // The refused child sits between two acceptable ones, so a row is written before the failure
    // whichever end the inserts begin from. The count of 0 then shows that those earlier writes
    // were undone with it.
    auto group = create_task_group(tasks(), new_fields(),
                                   {new_fields(), new_fields(R"({"refuse":1})"), new_fields()});
    ASSERT_FALSE(group);
    EXPECT_THAT(group.message(), HasSubstr("database or disk is full"));
    EXPECT_EQ(RawDb(path_).scalar("SELECT COUNT(*) FROM tasks"), "0");
}

TEST_F(TaskModelTest, CancelFollowsTheStatusRules) {
    struct Case {
        TaskStatus from;
        std::string error;  // empty: the call succeeds
        TaskStatus after;
    };
    // The states fall into three groups. Pending, queued and failed tasks become canceled, a
    // running one gives an error and keeps its status, and success, canceled and partial success
    // report no error and stay as they are. A call that succeeds therefore does not prove that the
    // task is now canceled.
    const Case cases[] = {
        {TaskStatus::Pending, "", TaskStatus::Canceled},
        {TaskStatus::Queued, "", TaskStatus::Canceled},
        {TaskStatus::Failed, "", TaskStatus::Canceled},
        {TaskStatus::Running, "running task cannot be canceled in V1", TaskStatus::Running},
        {TaskStatus::Success, "", TaskStatus::Success},
        {TaskStatus::Canceled, "", TaskStatus::Canceled},
        {TaskStatus::PartialSuccess, "", TaskStatus::PartialSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(infra::db::to_word(c.from)));
        // The rows reuse the id task-1, so the table is emptied before each one.
        RawDb(path_).exec("DELETE FROM tasks");
        insert(TaskBuilder("task-1", 1).status(c.from));
        auto canceled = cancel_task(tasks(), "task-1");
        EXPECT_EQ(canceled ? "" : canceled.message(), c.error);
        EXPECT_EQ(stored("task-1").status, c.after);
    }

    auto missing = cancel_task(tasks(), "task-404");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "task not found: task-404");

    // A canceled child recomputes its group.
    RawDb(path_).exec("DELETE FROM tasks");
    insert(TaskBuilder("root", 1).role(TaskRole::GroupRoot));
    insert(TaskBuilder("child", 2).parent("root").status(TaskStatus::Queued));
    ASSERT_TRUE(cancel_task(tasks(), "child"));
    EXPECT_EQ(stored("root").status, TaskStatus::Canceled);
    // A canceled child counts as finished, so with its only child canceled the root stands at 1 of
    // 1.
    EXPECT_EQ(stored("root").progress, 1.0f);
}

TEST_F(TaskModelTest, RetryResetsOnlyFailedOrCanceledTasksAndGivesEachAFreshLedgerCycle) {
    // Filled with the remains of an earlier run, so that the checks below show each of them being
    // cleared or replaced. The image must survive, since the new run needs its input.
    insert(TaskBuilder("task-failed", 1)
               .status(TaskStatus::Failed)
               .progress(0.65f)
               .error("boom")
               .output(JsonValue::parse(R"({"o":1})"))
               .input(JsonValue::parse(R"({"image":"a.png","__cloudPointsLedgerCycle":"old"})")));
    auto first = retry_task(tasks(), "task-failed");
    ASSERT_TRUE(first) << first.message();
    EXPECT_TRUE(first->reset);
    EXPECT_EQ(first->task.status, TaskStatus::Pending);
    EXPECT_EQ(first->task.progress, 0.0f);
    EXPECT_FALSE(first->task.output || first->task.error || first->task.cloud_result);
    const auto cycle = first->task.input.value("__cloudPointsLedgerCycle", std::string());
    // 12 + 1 + 3 + 1 + 15 gives 32 hex digits, the shape of a random version 4 UUID without
    // dashes. It also rules out the value "old".
    EXPECT_TRUE(std::regex_match(cycle, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << cycle;
    EXPECT_EQ(first->task.input.value("image", std::string()), "a.png");

    // Canceled is the other state that can be reset. It must get a new cycle as well, not the one
    // from the first retry.
    RawDb(path_).exec("UPDATE tasks SET status = 'canceled'");
    auto second = retry_task(tasks(), "task-failed");
    ASSERT_TRUE(second) << second.message();
    EXPECT_TRUE(second->reset);
    EXPECT_NE(second->task.input.value("__cloudPointsLedgerCycle", std::string()), cycle);

    // For these states the call succeeds with reset false and the task as it stands. A caller has
    // to look at reset, not just at success, to know whether there is something to run again.
    for (TaskStatus status : {TaskStatus::Pending, TaskStatus::Queued, TaskStatus::Running, TaskStatus::Success}) {
        SCOPED_TRACE(std::string(infra::db::to_word(status)));
        // The odd time of 5 makes a rewritten updated_at visible in the comparison of whole rows,
        // even if the status stayed the same.
        RawDb(path_).exec(fmt::format("UPDATE tasks SET status = '{}', updated_at = 5", infra::db::to_word(status)));
        auto before = RawDb(path_).rows("SELECT * FROM tasks");
        auto refused = retry_task(tasks(), "task-failed");
        ASSERT_TRUE(refused) << refused.message();
        EXPECT_FALSE(refused->reset);
        EXPECT_EQ(refused->task.status, status);
        EXPECT_EQ(RawDb(path_).rows("SELECT * FROM tasks"), before) << "nothing is written";
    }

    auto missing = retry_task(tasks(), "task-404");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "task not found after retry: task-404");
}

TEST_F(TaskModelTest, StatusWritesOfAChildRecomputeItsGroup) {
    insert(TaskBuilder("root", 1).role(TaskRole::GroupRoot));
    // Points of 4 and 6 differ so that the sum at the end, 10, cannot come from one child alone.
    insert(TaskBuilder("a", 2).parent("root").status(TaskStatus::Queued).points(4));
    insert(TaskBuilder("b", 3).parent("root").status(TaskStatus::Success).points(6));

    auto started = start_task(tasks(), "a");
    ASSERT_TRUE(started && *started);
    EXPECT_EQ(stored("root").status, TaskStatus::Running);
    auto progressed = set_running_progress(tasks(), "a", 0.35f);
    ASSERT_TRUE(progressed && *progressed);
    EXPECT_EQ(stored("root").status, TaskStatus::Running);
    // The root counts finished children: b is done and a is not, so 1 of 2 gives 0.5. The 0.35 of
    // a has no part in it; an average would have given 0.675.
    EXPECT_EQ(stored("root").progress, 0.5f);

    auto with_output = set_running_progress_output(tasks(), "a", 0.75f, JsonValue::parse(R"({"x":1})"));
    ASSERT_TRUE(with_output && *with_output);
    EXPECT_EQ(stored("a").output, JsonValue::parse(R"({"x":1})"));

    // A task that is no longer queued is not taken, nor its progress written.
    auto again = start_task(tasks(), "a");
    // The outer result says that the call worked, the inner false that no row was changed. A lost
    // start is an answer and not an error.
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    auto of_finished = set_running_progress(tasks(), "b", 0.5f);
    ASSERT_TRUE(of_finished);
    EXPECT_FALSE(*of_finished);
    EXPECT_EQ(stored("b").status, TaskStatus::Success);

    ASSERT_TRUE(tasks().complete_task("a", JsonValue::object(), std::nullopt));
    // Has to follow the completion, because the root is worked out from the children's rows as
    // they are at that moment.
    ASSERT_TRUE(refresh_parent_status(tasks(), "a"));
    Task root = stored("root");
    EXPECT_EQ(root.status, TaskStatus::Success);
    EXPECT_EQ(root.points_spent, 10);

    EXPECT_TRUE(refresh_parent_status(tasks(), "root")) << "a task without a parent: nothing to do";
    // An unknown id also counts as nothing to do, so success here does not prove that the task
    // exists.
    EXPECT_TRUE(refresh_parent_status(tasks(), "task-404"));
}

TEST_F(TaskModelTest, ListsAttachChildCountsToGroupRoots) {
    insert(TaskBuilder("root", 10).role(TaskRole::GroupRoot));
    insert(TaskBuilder("c1", 11).parent("root").status(TaskStatus::Success));
    insert(TaskBuilder("c2", 12).parent("root").status(TaskStatus::Failed));
    insert(TaskBuilder("single", 20));

    // Four rows give two entries, because children are counted on their root and not listed
    // themselves. The newest comes first: single at 20, then root at 10. One child of each outcome
    // shows that success and failure are counted apart.
    auto check = [](const std::vector<Task>& listed) {
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].id, "single");
        EXPECT_FALSE(listed[0].child_total);
        EXPECT_EQ(listed[1].child_total, 2);
        EXPECT_EQ(listed[1].child_success, 1);
        EXPECT_EQ(listed[1].child_failed, 1);
    };
    auto all = list_tasks(tasks());
    ASSERT_TRUE(all) << all.message();
    check(*all);
    // The three ways of listing must give the same answer. The limit of 5 is above the two
    // entries, so it cuts nothing off.
    auto recent = list_recent_tasks(tasks(), 5);
    ASSERT_TRUE(recent) << recent.message();
    check(*recent);
    auto page = list_tasks_page(tasks(), {.limit = 5});
    ASSERT_TRUE(page) << page.message();
    check(page->tasks);
}

}  // namespace
}  // namespace vantro::core::task
