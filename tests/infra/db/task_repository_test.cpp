/*
 * Exercises TaskRepository against a real SQLite file: storing and reading tasks, guarded status
 * changes, listings, paging, text search and the upkeep of group roots. Each test gets its own
 * database file and seeds rows through the repository, or through RawDb when it needs a value that
 * no Task can hold. RawDb opens a separate connection, so what it reads has been committed. Many
 * tests are tables of cases that clear the tasks table, seed one state, run one call and compare
 * whole rows, which also catches columns that should have stayed as they were. Triggers that
 * refuse one row show that writes of several rows are stored together or not at all.
 */
#include "infra/db/task_repository.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "support/task_builder.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempDir;
using vantro::testing::TaskBuilder;

// Holds what all the repository tests share: one database file per test, the repository opened on
// it, and helpers that read or change the same file from outside.
class TaskRepositoryTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a test of this fixture does
    // not dereference an empty database_.
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    // Built anew at every call from the current database_, so it still works after a test has
    // closed and reopened the database. It must not be called while database_ is empty.
    TaskRepository repository() const { return TaskRepository(*database_); }

    // The assertion leaves this helper alone; the calling test carries on without the row and its
    // later checks fail as well.
    void insert(const Task& task) {
        auto inserted = repository().insert(task);
        ASSERT_TRUE(inserted) << inserted.message();
    }

    // Tells three outcomes apart: a failed read, a read that found no row, and a found task. The
    // first two are reported and give a default Task, so the caller's comparison fails instead of
    // dereferencing nothing. ASSERT macros cannot be used here because they need a function that
    // returns void.
    Task get(std::string_view id) {
        auto found = repository().get(id);
        EXPECT_TRUE(found) << found.message();
        EXPECT_TRUE(found && found->has_value()) << id;
        return found && found->has_value() ? **found : Task{};
    }

    // The stored columns of one task as text, read with a connection of its own.
    std::vector<std::string> stored(std::string_view id, std::string_view columns) {
        // Both arguments go into the statement as they are, so an id must hold no single quote. An
        // unknown id gives an empty vector, which differs from a row of empty strings.
        auto rows = RawDb(path_).rows(fmt::format("SELECT {} FROM tasks WHERE id = '{}'", columns, id));
        return rows.empty() ? std::vector<std::string>{} : rows.front();
    }

    // Bypasses the repository and its mapping, which lets tests store words, numbers and broken
    // JSON that the repository has to cope with. Each call uses a fresh connection, so a
    // transaction cannot span two calls.
    void exec(const std::string& sql) { RawDb(path_).exec(sql); }

    static std::vector<std::string> ids(const std::vector<Task>& tasks) {
        std::vector<std::string> result;
        for (const auto& task : tasks) result.push_back(task.id);
        return result;
    }

    // The order of these three members matters. path_ is computed from root_, so root_ comes
    // first, and destruction runs backwards, so the database is closed before root_ goes.
    TempDir root_;
    std::filesystem::path path_ = database_path(root_.path());
    // Optional so that SetUp can fill it later and a test can close the database with reset while
    // the file stays in use.
    std::optional<Database> database_;
};

// ---- Insert, look-up and row mapping

TEST_F(TaskRepositoryTest, InsertAndGetKeepEveryFieldWithJsonCompactAndKeysAscending) {
    Task task = TaskBuilder("task-1", 1700000000123)
                    .cloud()
                    .status(TaskStatus::Running)
                    .file_path("C:/in/a.png")
                    .product_name("商品图")
                    .points(7)
                    .input(JsonValue::parse(R"({"b": 1, "a": {"d": true, "c": [2.5, "x"]}})"))
                    .output(JsonValue::parse(R"({"primaryPath": "out.png"})"))
                    .cloud_result(JsonValue::parse(R"({"z": null, "y": 1})"))
                    .progress(0.1f)
                    .error("boom")
                    .parent("task-0");
    // Differs from the creation time, so the two timestamp columns cannot be swapped without the
    // comparison below noticing.
    task.updated_at = 1700000000999;
    insert(task);

    EXPECT_EQ(get("task-1"), task);
    // The repository's own reading would hide how a value is stored, so the raw columns are
    // checked too: nested keys are sorted, spaces are gone, and progress shows the 15 digits that
    // SQLite prints.
    EXPECT_THAT(stored("task-1", "input_json, output_json, cloud_result, progress, executor_type, task_role"),
                ElementsAre(R"({"a":{"c":[2.5,"x"],"d":true},"b":1})", R"({"primaryPath":"out.png"})",
                            R"({"y":1,"z":null})", "0.100000001490116", "cloud", "child"));
    // The printed text above is rounded, so the exact value is compared inside SQLite.
    // 0.10000000149011612 is 0.1f widened to double; a stored 0.1 would be a different number.
    EXPECT_THAT(RawDb(path_).column("SELECT typeof(progress) = 'real' AND progress = 0.10000000149011612 FROM tasks"),
                ElementsAre("1"))
        << "the double equal to the float, not 0.1";

    // An unknown id is a successful read that holds no task. Callers have to check both levels.
    auto missing = repository().get("task-2");
    ASSERT_TRUE(missing) << missing.message();
    EXPECT_FALSE(missing->has_value());
}

TEST_F(TaskRepositoryTest, SecondInsertOfAnIdFailsAndLeavesTheStoredRowAlone) {
    insert(TaskBuilder("task-1", 1).product_name("first"));
    // The second task differs in name and creation time, so an insert that replaced or updated the
    // row would be visible.
    auto again = repository().insert(TaskBuilder("task-1", 2).product_name("second"));
    ASSERT_FALSE(again);
    EXPECT_THAT(again.message(), HasSubstr("UNIQUE constraint failed: tasks.id"));
    EXPECT_THAT(stored("task-1", "product_name, created_at"), ElementsAre("first", "1"));
}

TEST_F(TaskRepositoryTest, InsertAllStoresEveryTaskOrNoneWhenOneFails) {
    insert(TaskBuilder("task-taken", 1));
    // The clash stands third, so two rows have gone in before the failure and one has not been
    // tried. Finding task-taken alone afterwards proves that the first two were rolled back.
    const std::vector<Task> clashing{TaskBuilder("task-root", 2).role(TaskRole::GroupRoot),
                                     TaskBuilder("task-a", 3).parent("task-root"),
                                     TaskBuilder("task-taken", 4).parent("task-root"),
                                     TaskBuilder("task-b", 5).parent("task-root")};
    auto failed = repository().insert_all(clashing);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.message(), HasSubstr("UNIQUE constraint failed"));
    EXPECT_THAT(RawDb(path_).column("SELECT id FROM tasks"), ElementsAre("task-taken"));

    // Uses task-root and task-a again. Their ids would clash here if the failed call had left them
    // behind.
    const std::vector<Task> group{TaskBuilder("task-root", 2).role(TaskRole::GroupRoot),
                                  TaskBuilder("task-a", 3).parent("task-root")};
    auto stored_group = repository().insert_all(group);
    ASSERT_TRUE(stored_group) << stored_group.message();
    EXPECT_THAT(RawDb(path_).column("SELECT id FROM tasks ORDER BY created_at"),
                ElementsAre("task-taken", "task-root", "task-a"));
    // The connection is left outside any transaction: the next write commits on its own.
    insert(TaskBuilder("task-after", 6));
    // Four rows: task-taken, task-root, task-a and task-after. Another connection counts them, so
    // the last insert must have been committed to be included.
    EXPECT_EQ(RawDb(path_).scalar("SELECT COUNT(*) FROM tasks"), "4");
}

TEST_F(TaskRepositoryTest, RowMappingReadsStoredWordsExactlyAndFailsOnAnythingElse) {
    // Each case overwrites one column of a good row and then reads it by id and through a listing.
    // Text that has the right type but no valid content gives a conversion error, while a wrong
    // storage type gives an invalid column type. The index in the messages is the zero-based place
    // of the column in the repository's SELECT, so reordering that list changes these texts.
    struct Case {
        std::string column;
        std::string stored_sql;  // the value as an SQL literal
        std::string error;       // empty: the row reads
    };
    const Case cases[] = {
        {"status", "'Success'", "Conversion error from type Text at index: 7, unknown task status: Success"},
        {"status", "' success'", "Conversion error from type Text at index: 7, unknown task status:  success"},
        {"task_role", "'root'", "Conversion error from type Text at index: 16, unknown task role: root"},
        {"executor_type", "'LOCAL'", "Conversion error from type Text at index: 6, unknown executor type: LOCAL"},
        {"input_json", "'{not json'", "Conversion error from type Text at index: 8, "},
        {"progress", "'half'", "Invalid column type Text at index: 10, name: progress"},
        {"points_spent", "1.5", "Invalid column type Real at index: 5, name: points_spent"},
        {"output_json", "'null'", ""},
        {"progress", "1", ""},
        {"status", "'partial_success'", ""},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM tasks");
        insert(TaskBuilder("task-1", 1));
        // Goes around the repository because a Task cannot carry these values. SQLite keeps a
        // value that the column's type affinity cannot convert without loss, so 1.5 stays a real
        // among integers and 'half' stays text.
        exec(fmt::format("UPDATE tasks SET {} = {}", c.column, c.stored_sql));
        auto found = repository().get("task-1");
        auto listed = repository().list_top_level();
        if (c.error.empty()) {
            ASSERT_TRUE(found) << c.column << " " << found.message();
            EXPECT_TRUE(listed) << listed.message();
            continue;
        }
        ASSERT_FALSE(found) << c.column << " = " << c.stored_sql;
        // A substring is enough because the JSON case goes on with the parser's own wording after
        // the prefix.
        EXPECT_THAT(found.message(), HasSubstr(c.error));
        ASSERT_FALSE(listed) << "one unreadable row fails the whole listing";
        EXPECT_EQ(listed.message(), found.message());
    }

    exec("DELETE FROM tasks");
    insert(TaskBuilder("task-1", 1));
    // The text null and SQL NULL must stay distinct. The text parses to a filled optional holding
    // the JSON null, whereas SQL NULL further down leaves the optional empty.
    exec("UPDATE tasks SET output_json = 'null', progress = 1");
    Task task = get("task-1");
    EXPECT_EQ(task.output, JsonValue(nullptr)) << "the text null is the JSON null, not an absent output";
    EXPECT_EQ(task.progress, 1.0f);
    exec("UPDATE tasks SET output_json = NULL, progress = NULL");
    task = get("task-1");
    EXPECT_FALSE(task.output.has_value());
    EXPECT_FALSE(task.progress.has_value());
}

// ---- Writes

TEST_F(TaskRepositoryTest, CancelResetAndQueueChangeOnlyTheStatusesTheirGuardsAllow) {
    // One row per status, with the answer expected from each of the three guards. Failed is the
    // one status that both cancel and reset accept; success and partial success are refused by all
    // three.
    struct Case {
        TaskStatus from;
        bool cancels;
        bool resets;
        // New, retried, or cut off by the last exit; never a task that ended.
        bool queues;
    };
    const Case cases[] = {
        {TaskStatus::Pending, true, false, true},    {TaskStatus::Queued, true, false, true},
        {TaskStatus::Running, false, false, true},   {TaskStatus::Success, false, false, false},
        {TaskStatus::Failed, true, true, false},     {TaskStatus::Canceled, false, true, false},
        {TaskStatus::PartialSuccess, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(to_word(c.from)));
        exec("DELETE FROM tasks");
        // Every column that a reset clears holds something here, so clearing and keeping can be
        // told apart.
        const Task original = TaskBuilder("task-1", 1)
                                  .status(c.from)
                                  .progress(0.65f)
                                  .error("boom")
                                  .output(JsonValue::parse(R"({"o":1})"))
                                  .cloud_result(JsonValue::parse(R"({"c":1})"));
        insert(original);

        // The call succeeds even where its guard refuses the status, so the row has to be read to
        // learn whether it changed.
        ASSERT_TRUE(repository().cancel("task-1"));
        Task after_cancel = get("task-1");
        EXPECT_EQ(after_cancel.status, c.cancels ? TaskStatus::Canceled : c.from);
        EXPECT_EQ(after_cancel.progress, 0.65f);
        EXPECT_EQ(after_cancel.error, "boom");
        EXPECT_EQ(after_cancel.output, original.output);
        // The timestamp moves exactly when the status does. A refused cancel that still touched
        // updated_at would be caught here.
        EXPECT_EQ(after_cancel.updated_at == original.updated_at, !c.cancels);

        // The cancel may have changed the status and the timestamp, so both are put back before
        // the reset is tried. The other columns were just shown to be intact.
        exec(fmt::format("UPDATE tasks SET status = '{}', updated_at = 1", to_word(c.from)));
        auto reset = repository().reset_for_retry("task-1");
        ASSERT_TRUE(reset) << reset.message();
        // Unlike the cancel check above, this result is opened: it tells whether the task was
        // taken for a retry, and false is not an error.
        EXPECT_EQ(*reset, c.resets);
        Task after_reset = get("task-1");
        if (c.resets) {
            EXPECT_EQ(after_reset.status, TaskStatus::Pending);
            EXPECT_EQ(after_reset.progress, 0.0f);
            EXPECT_FALSE(after_reset.output || after_reset.cloud_result || after_reset.error);
            EXPECT_GT(after_reset.updated_at, 1);
        } else {
            // A refused reset must leave the whole row alone, the timestamp of 1 set just above
            // included.
            Task expected = original;
            expected.updated_at = 1;
            EXPECT_EQ(after_reset, expected);
        }

        // A successful reset has emptied several columns, so the queue step starts again from the
        // original row.
        exec("DELETE FROM tasks");
        insert(original);
        // This local list hides the fixture's ids helper for the rest of the loop body.
        const std::vector<std::string> ids = {"task-1"};
        // Also succeeds when no task qualifies. A running task does qualify: it goes back to
        // queued with progress 0 and without its error.
        ASSERT_TRUE(repository().mark_queued(ids));
        Task after_queue = get("task-1");
        if (c.queues) {
            EXPECT_EQ(after_queue.status, TaskStatus::Queued);
            EXPECT_EQ(after_queue.progress, 0.0f);
            EXPECT_FALSE(after_queue.error);
            EXPECT_GT(after_queue.updated_at, original.updated_at);
        } else {
            EXPECT_EQ(after_queue, original);
        }
    }
}

// A worker and the cancel command, each on a connection of its own to one
// file. Whichever writes first wins; the other's write changes no row.
TEST_F(TaskRepositoryTest, ACancelAndAWorkerNeverBothWinATask) {
    auto second = Database::open(path_);
    ASSERT_TRUE(second) << second.message();
    const TaskRepository command(*second);
    const TaskRepository worker = repository();
    const JsonValue output = JsonValue::parse(R"({"savedPaths":["out.png"]})");
    // Each case is one write of the worker. The result has three meanings: an error, false when
    // the guard matched no row, and true when the row was written.
    struct Case {
        std::string step;
        std::function<Result<bool>()> write;
        // After the worker's step and then the cancel.
        TaskStatus status;
    };
    const std::vector<Case> cases{
        {"pick-up", [&] { return worker.start_running("task-1"); }, TaskStatus::Running},
        {"progress", [&] { return worker.set_running_progress("task-1", 0.35f); }, TaskStatus::Running},
        {"progress and output", [&] { return worker.set_running_progress_output("task-1", 0.65f, output); },
         TaskStatus::Running},
        {"success", [&] { return worker.complete_running("task-1", output); }, TaskStatus::Success},
        // A failed task may still be canceled, as before.
        {"failure", [&] { return worker.fail_running("task-1", "comfyui unreachable"); }, TaskStatus::Canceled},
        {"canceled by the run", [&] { return worker.cancel_running("task-1"); }, TaskStatus::Canceled},
    };
    // Takes whole rows, timestamps included, so a late write that changed nothing but updated_at
    // would still break the comparison.
    auto rows = [&] { return RawDb(path_).rows("SELECT * FROM tasks"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // The cancel first: nothing the worker computed is stored.
        exec("DELETE FROM tasks");
        insert(TaskBuilder("task-1", 1).status(TaskStatus::Queued));
        ASSERT_TRUE(command.cancel("task-1"));
        const auto canceled = rows();
        // Losing to a cancel is an ordinary outcome for the worker: the call succeeds and holds
        // false.
        auto late = c.write();
        ASSERT_TRUE(late) << late.message();
        EXPECT_FALSE(*late);
        EXPECT_EQ(rows(), canceled);
        EXPECT_EQ(get("task-1").status, TaskStatus::Canceled);

        // The worker first: picked up, then its step, then the cancel.
        exec("DELETE FROM tasks");
        insert(TaskBuilder("task-1", 1).status(TaskStatus::Queued));
        // The steps other than the pick-up need a running task, so the queued row is started
        // first.
        auto started = worker.start_running("task-1");
        ASSERT_TRUE(started && *started);
        // The pick-up step is the start_running call just made, so it is not run a second time.
        if (c.step != "pick-up") {
            auto written = c.write();
            ASSERT_TRUE(written) << written.message();
            EXPECT_TRUE(*written);
        }
        ASSERT_TRUE(command.cancel("task-1"));
        // A cancel does not touch a running task, so the progress steps end as Running, and a
        // finished task stays Success. After the failure step the row is Failed, which a cancel
        // still accepts, so that case ends as Canceled.
        EXPECT_EQ(get("task-1").status, c.status);
    }

    // The same race at full speed, a thread each: exactly one wins every task.
    exec("DELETE FROM tasks");
    constexpr int kTasks = 200;
    std::vector<std::string> task_ids;
    for (int index = 0; index < kTasks; ++index) {
        // Zero-padded numbers give each task its own id, and both threads walk the ids in the same
        // order, so they compete for the same rows at about the same time.
        task_ids.push_back(fmt::format("task-{:03}", index));
        insert(TaskBuilder(task_ids.back(), index).status(TaskStatus::Queued));
    }
    // 1 means that the worker took the task, 0 that the cancel was first, and -1 that the write
    // failed. The picking thread fills the vector and the main thread reads it after the join, so
    // no lock is needed.
    std::vector<int> taken(kTasks, 0);
    std::thread picking([&] {
        for (int index = 0; index < kTasks; ++index) {
            auto started = worker.start_running(task_ids[static_cast<std::size_t>(index)]);
            taken[static_cast<std::size_t>(index)] = started ? (*started ? 1 : 0) : -1;
        }
    });
    // EXPECT and not ASSERT, because a return at this point would destroy a thread that is still
    // joinable, and that ends the process through std::terminate.
    for (const auto& id : task_ids) EXPECT_TRUE(command.cancel(id));
    picking.join();
    int lost = 0;
    for (int index = 0; index < kTasks; ++index) {
        const std::string& id = task_ids[static_cast<std::size_t>(index)];
        ASSERT_NE(taken[static_cast<std::size_t>(index)], -1) << id;
        const TaskStatus status = get(id).status;
        const bool worker_won = taken[static_cast<std::size_t>(index)] == 1;
        // A task counts as lost unless exactly one side won it. If the worker took it and the row
        // says Canceled, both conditions hold. If neither side won and the row is still Queued,
        // worker_won is false and so is the test for Canceled, so the second condition catches it.
        if (worker_won != (status == TaskStatus::Running) || worker_won == (status == TaskStatus::Canceled)) ++lost;
    }
    EXPECT_EQ(lost, 0) << "tasks both canceled and taken";
}

TEST_F(TaskRepositoryTest, ManyStatusWritesAreStoredTogetherOrNotAtAll) {
    for (const char* id : {"task-1", "task-2", "task-3"}) insert(TaskBuilder(id, 1).status(TaskStatus::Queued));
    std::vector<StatusProgressOutput> updates;
    for (const char* id : {"task-1", "task-2", "task-3"})
        updates.push_back({id, TaskStatus::Running, 0.55f, JsonValue{{"cloudTaskId", id}}});
    // Refuses the second of three updates, so the first one has already run inside the call when
    // the failure comes.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON tasks WHEN NEW.id = 'task-2' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    auto refused = repository().set_status_progress_outputs(updates);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("refused"), std::string::npos);
    // task-1 was written before the refusal, so finding it still queued shows that the whole batch
    // was undone.
    EXPECT_THAT(stored("task-1", "status"), ElementsAre("queued"));

    // The same updates go through once the trigger is gone, which also shows that the refused call
    // left the connection usable.
    exec("DROP TRIGGER refuse");
    ASSERT_TRUE(repository().set_status_progress_outputs(updates));
    for (const char* id : {"task-1", "task-2", "task-3"})
        EXPECT_THAT(stored(id, "status, output_json"),
                    ElementsAre("running", std::string(R"({"cloudTaskId":")") + id + R"("})"));
}

TEST_F(TaskRepositoryTest, StatusWritesSetAndKeepTheirColumns) {
    // Every optional column starts with an old value. A write that should clear a column and one
    // that should keep it therefore leave different rows.
    const Task original = TaskBuilder("task-1", 1)
                              .status(TaskStatus::Running)
                              .progress(0.65f)
                              .error("old error")
                              .points(3)
                              .output(JsonValue::parse(R"({"old":true})"))
                              .cloud_result(JsonValue::parse(R"({"cloud":1})"));
    const JsonValue output = JsonValue::parse(R"({"primaryPath":"p.png","assets":[]})");
    // A guarded write that matched no row is no failure here: the row
    // compared below tells whether it wrote.
    auto any_rows = [](Result<bool> written) -> Status {
        if (!written) return written.error();
        return ok();
    };
    // write runs one repository call, and expect applies to a copy of the original what that call
    // should change. Whatever expect leaves out must be kept: fail_running, for example, sets
    // status and error but keeps the progress of 0.65, the old output and the cloud result.
    struct Case {
        std::string name;
        std::function<Status(const TaskRepository&)> write;
        std::function<void(Task&)> expect;
    };
    // Progress writes clear an earlier error, and completion also clears the cloud result and sets
    // progress to 1. A change of status alone touches neither.
    const Case cases[] = {
        {"set_status", [](const auto& r) { return r.set_status("task-1", TaskStatus::Queued); },
         [](Task& t) { t.status = TaskStatus::Queued; }},
        {"set_running_progress", [&](const auto& r) { return any_rows(r.set_running_progress("task-1", 0.35f)); },
         [](Task& t) {
             t.progress = 0.35f;
             t.error.reset();
         }},
        {"set_running_progress_output",
         [&](const auto& r) { return any_rows(r.set_running_progress_output("task-1", 0.75f, output)); },
         [&](Task& t) {
             t.progress = 0.75f;
             t.output = output;
             t.error.reset();
         }},
        {"complete_running", [&](const auto& r) { return any_rows(r.complete_running("task-1", output)); },
         [&](Task& t) {
             t.status = TaskStatus::Success;
             t.progress = 1.0f;
             t.output = output;
             t.cloud_result.reset();
             t.error.reset();
         }},
        {"fail_running", [&](const auto& r) { return any_rows(r.fail_running("task-1", "executor failed")); },
         [](Task& t) {
             t.status = TaskStatus::Failed;
             t.error = "executor failed";
         }},
        {"cancel_running", [&](const auto& r) { return any_rows(r.cancel_running("task-1")); },
         [](Task& t) { t.status = TaskStatus::Canceled; }},
        {"set_status_progress_output",
         [&](const auto& r) { return r.set_status_progress_output("task-1", TaskStatus::Running, 0.75f, output); },
         [&](Task& t) {
             t.progress = 0.75f;
             t.output = output;
             t.error.reset();
         }},
        {"set_status_progress_outputs",
         [&](const auto& r) {
             // The span covers this one local record, which lives until the call has returned.
             const StatusProgressOutput update{"task-1", TaskStatus::Running, 0.75f, output};
             return r.set_status_progress_outputs(std::span(&update, 1));
         },
         [&](Task& t) {
             t.progress = 0.75f;
             t.output = output;
             t.error.reset();
         }},
        {"set_points_spent", [](const auto& r) { return r.set_points_spent("task-1", -4); },
         [](Task& t) { t.points_spent = -4; }},
        {"set_cloud_result none", [](const auto& r) { return r.set_cloud_result("task-1", std::nullopt); },
         [](Task& t) { t.cloud_result.reset(); }},
        {"complete_task without cloud result", [&](const auto& r) { return r.complete_task("task-1", output, std::nullopt); },
         [&](Task& t) {
             t.status = TaskStatus::Success;
             t.progress = 1.0f;
             t.output = output;
             t.cloud_result.reset();
             t.error.reset();
         }},
        {"fail_task", [](const auto& r) { return r.fail_task("task-1", "executor failed"); },
         [](Task& t) {
             t.status = TaskStatus::Failed;
             t.error = "executor failed";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM tasks");
        insert(original);
        auto written = c.write(repository());
        ASSERT_TRUE(written) << written.message();
        Task expected = original;
        c.expect(expected);
        Task actual = get("task-1");
        // The new timestamp comes from the clock and cannot be predicted, so it is checked for
        // growth and then set back, which lets the rest of the record be compared in one go.
        EXPECT_GT(actual.updated_at, original.updated_at);
        actual.updated_at = original.updated_at;
        EXPECT_EQ(actual, expected);

        // An identifier that is not stored: success, and nothing written.
        exec("UPDATE tasks SET id = 'task-1-moved'");
        // Renaming the row turns task-1 into an unknown id while the data stays in the table. A
        // write that lacked its id condition would change this row, and the comparison of all
        // columns would show it.
        auto before = RawDb(path_).rows("SELECT * FROM tasks");
        EXPECT_TRUE(c.write(repository()));
        EXPECT_EQ(RawDb(path_).rows("SELECT * FROM tasks"), before);
    }
}

TEST_F(TaskRepositoryTest, MergeInputReplacesWholeMembersAndRewritesTheInput) {
    // The merge goes one level deep. In the first case c is replaced whole, so y disappears, a is
    // overwritten and b stays. When the patch or the stored input is not an object, the members
    // stay as they were and the text is merely rewritten in compact form.
    struct Case {
        std::string stored;
        std::string patch;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"a":0,"b":2,"c":{"y":2}})", R"({"a":1,"c":{"x":1}})", R"({"a":1,"b":2,"c":{"x":1}})"},
        {R"({"b":1,"a":2})", R"({})", R"({"a":2,"b":1})"},
        {R"({"a":1})", R"([1,2])", R"({"a":1})"},
        {R"([1, 2])", R"({"a":1})", R"([1,2])"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM tasks");
        insert(TaskBuilder("task-1", 1));
        // Stores the text as typed, with its key order and spaces, so that the rewriting can be
        // seen. The fixed timestamp of 1 shows below that even a merge without a change in content
        // renews updated_at.
        exec(fmt::format("UPDATE tasks SET input_json = '{}', updated_at = 1", c.stored));
        auto merged = repository().merge_input("task-1", JsonValue::parse(c.patch));
        ASSERT_TRUE(merged) << merged.message();
        EXPECT_THAT(stored("task-1", "input_json"), ElementsAre(c.expected)) << c.stored << " + " << c.patch;
        EXPECT_NE(stored("task-1", "updated_at"), std::vector<std::string>{"1"});
    }

    // A missing task is an error here, unlike in the status writes, which report success for an
    // unknown id.
    auto missing = repository().merge_input("task-none", JsonValue::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "task not found for input merge: task-none");

    // Input that cannot be parsed stops the merge before it writes, so the broken text and its
    // timestamp both stay.
    exec("UPDATE tasks SET input_json = '{broken', updated_at = 1");
    auto broken = repository().merge_input("task-1", JsonValue::parse(R"({"a":1})"));
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.message(), HasSubstr("invalid task input json for task-1: "));
    EXPECT_THAT(stored("task-1", "input_json, updated_at"), ElementsAre("{broken", "1"));
}

// ---- Listings

TEST_F(TaskRepositoryTest, ListingsSelectAndOrderTheirTasks) {
    // Creation times are spread so that each listing has one right order, and roles, statuses and
    // executors are mixed so that each listing has rows to leave out.
    insert(TaskBuilder("single-old", 10).status(TaskStatus::Running));
    insert(TaskBuilder("root", 20).role(TaskRole::GroupRoot).status(TaskStatus::Queued));
    insert(TaskBuilder("child-b", 32).parent("root").status(TaskStatus::Queued).cloud());
    insert(TaskBuilder("child-a", 31).parent("root").status(TaskStatus::Success));
    // Children stored in the same millisecond, as a group's are, keep their order.
    insert(TaskBuilder("child-z", 33).parent("root").status(TaskStatus::Success));
    insert(TaskBuilder("child-y", 33).parent("root").status(TaskStatus::Success));
    insert(TaskBuilder("child-x", 33).parent("root").status(TaskStatus::Success));
    insert(TaskBuilder("single-new", 40).status(TaskStatus::Failed).cloud());
    insert(TaskBuilder("cloud-partial", 50).status(TaskStatus::PartialSuccess).cloud());
    // Makes the update order the reverse of the creation order, so a listing sorted by the wrong
    // column gives a different result.
    exec("UPDATE tasks SET updated_at = 1000 - created_at");

    auto top = repository().list_top_level();
    ASSERT_TRUE(top) << top.message();
    // Newest first. The children are left out even though they are newer than their root.
    EXPECT_THAT(ids(*top), ElementsAre("cloud-partial", "single-new", "root", "single-old"));

    auto recent = repository().list_recent(2);
    ASSERT_TRUE(recent) << recent.message();
    EXPECT_THAT(ids(*recent), ElementsAre("cloud-partial", "single-new"));
    auto none = repository().list_recent(0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto children = repository().list_children("root");
    ASSERT_TRUE(children) << children.message();
    // Oldest first, here by creation times 31, 32 and 33. The three rows at 33 come in the order
    // of their insertion, z, y, x, and not by id.
    EXPECT_THAT(ids(*children), ElementsAre("child-a", "child-b", "child-z", "child-y", "child-x"));
    auto no_children = repository().list_children("single-old");
    ASSERT_TRUE(no_children);
    EXPECT_TRUE(no_children->empty());

    // Expects running and queued work, oldest first. The group root is queued as well but is left
    // out, while its queued child is listed.
    auto incomplete = repository().list_incomplete();
    ASSERT_TRUE(incomplete) << incomplete.message();
    EXPECT_THAT(ids(*incomplete), ElementsAre("single-old", "child-b")) << "never the group root";

    // Partial success counts as unfinished here and failure does not, so single-new is missing.
    // With the reversed timestamps cloud-partial has 950 and child-b 968, which puts the later
    // created task first.
    auto cloud = repository().list_unfinished_cloud();
    ASSERT_TRUE(cloud) << cloud.message();
    EXPECT_THAT(ids(*cloud), ElementsAre("cloud-partial", "child-b")) << "least recently updated first";
}

TEST_F(TaskRepositoryTest, ListingsWithALimitStopAtTenThousandRows) {
    // One connection is kept for all the inserts, because BEGIN and COMMIT have to run on the
    // connection that writes. A single transaction also spares more than ten thousand separate
    // commits.
    RawDb raw(path_);
    raw.exec("BEGIN");
    for (int index = 0; index < 10005; ++index) {
        // The doubled braces are the format library's escape for a literal empty JSON object.
        // Columns left out take the table's defaults, which make these rows top-level tasks.
        raw.exec(fmt::format("INSERT INTO tasks (id, product_type, executor_type, status, input_json, created_at, "
                             "updated_at) VALUES ('task-{0}', 'p', 'local', 'success', '{{}}', {0}, {0})",
                             index));
    }
    raw.exec("COMMIT");

    // Asking for 20000 rows is no error; the limit is cut to 10000.
    auto recent = repository().list_recent(20000);
    ASSERT_TRUE(recent) << recent.message();
    EXPECT_EQ(recent->size(), 10000u);
    auto page = repository().list_page({.offset = 0, .limit = 20000});
    ASSERT_TRUE(page) << page.message();
    EXPECT_EQ(page->tasks.size(), 10000u);
    // The total counts every matching row and is not cut with the page. Numbering starts at 0, so
    // the newest of the 10005 rows is task-10004.
    EXPECT_EQ(page->total, 10005);
    EXPECT_EQ(page->tasks.front().id, "task-10004");
}

// Adds a small set of tasks for paging, filtering and counting, with two children that must stay
// out of every page.
class TaskPageTest : public TaskRepositoryTest {
protected:
    // The base version opens the database, so it has to run before the first insert.
    void SetUp() override {
        TaskRepositoryTest::SetUp();
        // Creation times rise down the list, so the expected newest-first order is this list read
        // backwards without the children. Those are the newest rows and would lead the page if
        // they were listed.
        insert(TaskBuilder("t-upper", 100).file_path("D:/Shoots/ABC_Red.PNG").status(TaskStatus::Success));
        // This path and the next differ in one character. A percent sign taken as a wildcard would
        // make the search for 50% find both.
        insert(TaskBuilder("t-percent", 200).file_path("/img/50%off.png").status(TaskStatus::Failed));
        insert(TaskBuilder("t-fifty", 300).file_path("/img/500ff.png").status(TaskStatus::Running));
        insert(TaskBuilder("t-name", 400).product_name("Übersicht Banner").status(TaskStatus::Queued));
        insert(TaskBuilder("t-input", 500)
                   .input(JsonValue::parse(R"({"image":"/x/o'brien.png","prompt":"say \"hi\""})"))
                   .status(TaskStatus::Success));
        insert(TaskBuilder("t-group", 600).role(TaskRole::GroupRoot).status(TaskStatus::PartialSuccess));
        insert(TaskBuilder("t-child", 700).parent("t-group").file_path("D:/Shoots/abc_child.png"));
        insert(TaskBuilder("t-child-2", 701).parent("t-group").status(TaskStatus::Success));
    }

    // Pairs the ids with the total so that one comparison checks both. A failed call is reported
    // and gives an empty pair.
    std::pair<std::vector<std::string>, std::int64_t> page(const TaskPageQuery& query) {
        auto result = repository().list_page(query);
        EXPECT_TRUE(result) << result.message();
        if (!result) return {};
        return {ids(result->tasks), result->total};
    }
};

TEST_F(TaskPageTest, FiltersSearchesOrdersAndCounts) {
    using Ids = std::vector<std::string>;
    const Ids all{"t-group", "t-input", "t-name", "t-fifty", "t-percent", "t-upper"};
    // The total counts all matches whatever the page shows, so an offset past the end still gives
    // 6. Limit 0 is the exception: nothing is read and the total is 0. A status filter that is no
    // known word is ignored instead of matching nothing.
    struct Case {
        std::string name;
        TaskPageQuery query;
        Ids expected;
        std::int64_t total;
    };
    // The search for 50_o finds nothing, although an underscore taken as a wildcard would match
    // 50%off. In the last case two successful tasks up to time 500 contain png, t-input and
    // t-upper, so the page of one shows the newer and the total says 2.
    const Case cases[] = {
        {"every top-level task, newest first", {.limit = 10}, all, 6},
        {"limit and offset", {.offset = 1, .limit = 2}, {"t-input", "t-name"}, 6},
        {"a short last page tells the total", {.offset = 4, .limit = 10}, {"t-percent", "t-upper"}, 6},
        {"offset beyond the end", {.offset = 50, .limit = 10}, {}, 6},
        {"offset past the signed range", {.offset = UINT64_MAX, .limit = 10}, {}, 6},
        {"limit 0 reads nothing", {.limit = 0}, {}, 0},
        {"status word", {.limit = 10, .status_filter = "running"}, {"t-fifty"}, 1},
        {"partial_success", {.limit = 10, .status_filter = "partial_success"}, {"t-group"}, 1},
        {"status not a word: Running", {.limit = 10, .status_filter = "Running"}, all, 6},
        {"status not a word: all", {.limit = 10, .status_filter = "all"}, all, 6},
        {"status not a word: empty", {.limit = 10, .status_filter = ""}, all, 6},
        {"bounds are inclusive", {.limit = 10, .created_from_ms = 200, .created_to_ms = 400},
         {"t-name", "t-fifty", "t-percent"}, 3},
        {"lower bound only", {.limit = 10, .created_from_ms = 500}, {"t-group", "t-input"}, 2},
        {"blank search adds nothing", {.limit = 10, .search_text = " \t\u3000"}, all, 6},
        {"search is trimmed and folds ASCII case", {.limit = 10, .search_text = "  abc_red "}, {"t-upper"}, 1},
        {"percent sign is literal", {.limit = 10, .search_text = "50%"}, {"t-percent"}, 1},
        {"underscore is literal", {.limit = 10, .search_text = "c_r"}, {"t-upper"}, 1},
        {"underscore matches no other character", {.limit = 10, .search_text = "50_o"}, {}, 0},
        {"quotes are plain characters", {.limit = 10, .search_text = "o'brien"}, {"t-input"}, 1},
        {"double quotes inside the stored JSON", {.limit = 10, .search_text = R"(\"hi\")"}, {"t-input"}, 1},
        {"key names of the input", {.limit = 10, .search_text = "IMAGE"}, {"t-input"}, 1},
        {"product name", {.limit = 10, .search_text = "banner"}, {"t-name"}, 1},
        {"a letter outside ASCII matches itself", {.limit = 10, .search_text = "Über"}, {"t-name"}, 1},
        {"children are never listed", {.limit = 10, .search_text = "abc_child"}, {}, 0},
        {"filters combine", {.limit = 1, .status_filter = "success", .created_to_ms = 500, .search_text = "png"},
         {"t-input"}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page(c.query), (std::pair<Ids, std::int64_t>{c.expected, c.total})) << c.name;
    }
}

TEST_F(TaskPageTest, GroupRootsWithChildrenGetTheirCountsAndNoOtherTaskDoes) {
    // Has the role of a group root but no children, so it must come back without counts instead of
    // with zeros.
    insert(TaskBuilder("t-empty-group", 800).role(TaskRole::GroupRoot));
    insert(TaskBuilder("t-child-3", 702).parent("t-group").status(TaskStatus::Canceled));
    insert(TaskBuilder("t-child-4", 703).parent("t-group").status(TaskStatus::Failed));
    auto result = repository().list_page({.limit = 10});
    ASSERT_TRUE(result) << result.message();
    // child_counts fills the tasks in the list it is given, so it works on a copy that can be
    // changed.
    auto tasks = result->tasks;
    ASSERT_TRUE(repository().child_counts(tasks));
    for (const auto& task : tasks) {
        SCOPED_TRACE(task.id);
        if (task.id == "t-group") {
            // Four children in all, one successful and one failed. The canceled child and the one
            // with the builder's default status appear in the total alone.
            EXPECT_EQ(task.child_total, 4);
            EXPECT_EQ(task.child_success, 1);
            EXPECT_EQ(task.child_failed, 1);
        } else {
            EXPECT_FALSE(task.child_total || task.child_success || task.child_failed);
        }
    }

    std::vector<Task> no_roots{TaskBuilder("t-upper", 100)};
    exec("DROP TABLE tasks");  // no statement may run for a list without group roots
    EXPECT_TRUE(repository().child_counts(no_roots));
    // This list does contain group roots, so the statement runs and its failure is passed on. The
    // tasks themselves must still be in the list afterwards.
    auto failing = tasks;
    auto counted = repository().child_counts(failing);
    ASSERT_FALSE(counted);
    EXPECT_THAT(counted.message(), HasSubstr("no such table: tasks"));
    EXPECT_EQ(ids(failing), ids(tasks));
}

TEST_F(TaskPageTest, SummaryCountsTopLevelTasksOnly) {
    // The word paused belongs to no status. Such a row is counted in the total but in no separate
    // count: the total is 7 while the others add up to 6.
    exec("INSERT INTO tasks (id, product_type, executor_type, status, input_json, created_at, updated_at) "
         "VALUES ('t-odd', 'p', 'local', 'paused', '{}', 1, 1)");
    auto counts = repository().summary_counts();
    ASSERT_TRUE(counts) << counts.message();
    EXPECT_EQ(infra::json::write_text(*counts),
              R"({"total":7,"pending":0,"queued":1,"running":1,"success":2,"failed":1,"canceled":0,)"
              R"("partialSuccess":1})");

    // A sum over no rows is NULL in SQL, so an empty table is a case of its own and must give
    // zeros.
    exec("DELETE FROM tasks");
    counts = repository().summary_counts();
    ASSERT_TRUE(counts) << counts.message();
    EXPECT_EQ(infra::json::write_text(*counts),
              R"({"total":0,"pending":0,"queued":0,"running":0,"success":0,"failed":0,"canceled":0,)"
              R"("partialSuccess":0})");
}

// ---- Search through the trigram index

// The stored texts where the index's case folding and the search's own part
// ways: the index folds letters outside ASCII, the search matches them only
// as themselves. Each row holds one such text.
class TaskSearchTest : public TaskRepositoryTest {
protected:
    void SetUp() override {
        TaskRepositoryTest::SetUp();
        insert(TaskBuilder("ascii", 100).file_path("D:/Shoots/ABC_Red.PNG"));
        // Differs from the path above in the place of the underscore, so a search that took it as
        // a wildcard would find this row too.
        insert(TaskBuilder("no-underscore", 110).file_path("D:/Shoots/abcxred.png"));
        insert(TaskBuilder("percent", 120).file_path("/img/50%off.png"));
        insert(TaskBuilder("fifty", 130).file_path("/img/500ff.png"));
        insert(TaskBuilder("backslash", 140).file_path("C:\\Work\\shoe.png"));
        insert(TaskBuilder("quote", 150).input(JsonValue::parse(R"({"prompt":"say \"hi\""})")));
        insert(TaskBuilder("umlaut-upper", 160).product_name("ÜBERSICHT Banner"));
        insert(TaskBuilder("umlaut-lower", 170).product_name("übersicht banner"));
        insert(TaskBuilder("sharp-s", 180).input(JsonValue::parse(R"({"prompt":"Straße"})")));
        insert(TaskBuilder("dotted-i", 190).file_path("/İstanbul/x.png"));
        insert(TaskBuilder("kelvin", 200).product_name("5 \u212Aelvin"));
        insert(TaskBuilder("greek", 210).product_name("ΣΟΦΙΑ"));
        insert(TaskBuilder("cafe", 220).product_name("Café"));
        insert(TaskBuilder("chinese", 230).product_name("商品套图"));
        insert(TaskBuilder("group", 240).role(TaskRole::GroupRoot).product_name("Set"));
        // Made in one millisecond: the listing index orders them by status, then as stored.
        insert(TaskBuilder("tie-first", 260).file_path("/tie/a.png").status(TaskStatus::Success));
        insert(TaskBuilder("tie-second", 260).file_path("/tie/b.png").status(TaskStatus::Success));
        insert(TaskBuilder("tie-failed", 260).file_path("/tie/c.png").status(TaskStatus::Failed));
        // Its text occurs in no top-level task. A search that finds it has forgotten to leave out
        // children.
        insert(TaskBuilder("child", 250).parent("group").file_path("/only/in/child.png"));
    }

    // The statement the search ran before the index, on its own connection.
    std::vector<std::string> by_like(std::string_view text) { return testing::like_search(path_, text); }

    // The limit of 100 is larger than the number of seeded rows, so the page holds every match and
    // the total must equal its size.
    std::pair<std::vector<std::string>, std::int64_t> search(std::string text) {
        auto result = repository().list_page({.limit = 100, .search_text = std::move(text)});
        EXPECT_TRUE(result) << result.message();
        if (!result) return {};
        return {ids(result->tasks), result->total};
    }

    void expect_index_in_step() {
        // This is the FTS5 command for checking an index. With rank 1 it also compares the index
        // with the content it was built from, and the statement fails when they differ.
        RawDb(path_).exec("INSERT INTO tasks_search (tasks_search, rank) VALUES ('integrity-check', 1)");
    }
};

TEST_F(TaskSearchTest, FindsExactlyTheRowsOfTheLikeComparison) {
    using Ids = std::vector<std::string>;
    // Each text runs through the plain comparison and through the repository, and both must give
    // the ids written here. That way a shared mistake in the two searches cannot pass unseen.
    struct Case {
        std::string text;
        Ids expected;  // newest first
    };
    // Case is folded for ASCII letters alone: BANNER finds both banners, while ÜBERSICHT finds
    // only the row spelled with the capital. The three rows under /tie/ share one creation time
    // and come in descending order throughout, success before failed and the later stored before
    // the earlier.
    const Case cases[] = {
        {"abc_red", {"ascii"}},
        {"ABC", {"no-underscore", "ascii"}},
        {"c_r", {"ascii"}},
        {"50%", {"percent"}},
        {"0%o", {"percent"}},
        {"50_o", {}},
        {"%", {"percent"}},  // shorter than a trigram: the comparison alone
        {"_", {"ascii"}},
        {"\\work\\", {"backslash"}},
        {"\"hi", {"quote"}},  // the stored JSON holds \"hi\"
        {"\\\"hi\\\"", {"quote"}},
        {"übersicht", {"umlaut-lower"}},
        {"ÜBERSICHT", {"umlaut-upper"}},
        {"üBERSICHT", {"umlaut-lower"}},
        {"BANNER", {"umlaut-lower", "umlaut-upper"}},
        {"straße", {"sharp-s"}},
        {"STRASSE", {}},
        {"istanbul", {}},
        {"İstanbul", {"dotted-i"}},
        {"5 kelvin", {}},
        {"σοφια", {}},
        {"ΣΟΦΙΑ", {"greek"}},
        {"CAFÉ", {}},
        {"CAFé", {"cafe"}},
        {"商品套", {"chinese"}},
        {"套图", {"chinese"}},  // two characters in six bytes
        {"  商品套图\u3000", {"chinese"}},
        {"child.png", {}},
        {"no such text", {}},
        {"/tie/", {"tie-second", "tie-first", "tie-failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(by_like(c.text), c.expected);
        // The total is compared as well, since it could be wrong while the ids are right.
        EXPECT_EQ(search(c.text), (std::pair<Ids, std::int64_t>{c.expected, std::ssize(c.expected)}));
    }

    // A full page counts the rest through the same two roads.
    auto page = repository().list_page({.offset = 1, .limit = 3, .search_text = "png"});
    ASSERT_TRUE(page) << page.message();
    EXPECT_THAT(ids(page->tasks), ElementsAre("tie-first", "tie-failed", "dotted-i"));
    EXPECT_EQ(page->total, std::ssize(by_like("png")));
    EXPECT_EQ(page->total, 9);
}

TEST_F(TaskSearchTest, TheIndexFollowsEveryWriteToTheSearchedTexts) {
    // The merge replaces the prompt, which is searched, and the completion stores an output, which
    // is not. The old prompt must stop matching and the output must never start to.
    ASSERT_TRUE(repository().merge_input("quote", JsonValue::parse(R"({"prompt":"a blue kettle"})")));
    ASSERT_TRUE(repository().complete_task("quote", JsonValue::parse(R"({"primaryPath":"/out/ignored.png"})"),
                                           std::nullopt));
    // These three statements come from another connection and do not pass through the repository.
    // The index must follow them all the same, so its upkeep cannot rest on the repository's
    // methods.
    exec("UPDATE tasks SET file_path = '/img/renamed.png', product_name = 'Poster' WHERE id = 'percent'");
    exec("DELETE FROM tasks WHERE id = 'chinese'");
    exec("INSERT INTO tasks (id, product_type, executor_type, status, input_json, created_at, updated_at, "
         "file_path) VALUES ('raw', 'p', 'local', 'queued', '{}', 300, 300, '/written/elsewhere.png')");
    // Checks the index as a whole, before the searches below probe it with single texts.
    expect_index_in_step();

    using Page = std::pair<std::vector<std::string>, std::int64_t>;
    EXPECT_EQ(search("blue kettle"), (Page{{"quote"}, 1}));
    // The former prompt held this word. A match would mean that the entry for the old text was
    // left in the index.
    EXPECT_EQ(search("say"), (Page{{}, 0}));
    EXPECT_EQ(search("ignored"), (Page{{}, 0})) << "the output is not searched";
    EXPECT_EQ(search("renamed"), (Page{{"percent"}, 1}));
    EXPECT_EQ(search("poster"), (Page{{"percent"}, 1}));
    EXPECT_EQ(search("50%off"), (Page{{}, 0}));
    EXPECT_EQ(search("商品套"), (Page{{}, 0}));
    EXPECT_EQ(search("elsewhere"), (Page{{"raw"}, 1}));
}

TEST_F(TaskSearchTest, AFileRebuiltFromItsDumpFindsWhatTheComparisonFinds) {
    // Rows removed in the middle: a rebuild that numbered the rows anew would
    // move every row after the first gap.
    for (int number = 0; number < 40; ++number) {
        // Multiples of three go to the red folder and multiples of four are kettles, so different
        // searches select different, overlapping sets of rows.
        insert(TaskBuilder(fmt::format("shot-{:02}", number), 300 + number)
                   .file_path(fmt::format("/shoot/{}/photo_{:02}.png", number % 3 == 0 ? "red" : "blue", number))
                   .product_name(number % 4 == 0 ? "Kettle" : "Mug"));
    }
    // The ids are compared as text, and the two-digit numbers make that agree with their numeric
    // order. Eight shots go, along with three of the first rows, so there are gaps early and in
    // the middle.
    exec(
        "DELETE FROM tasks WHERE id IN ('no-underscore', 'backslash', 'umlaut-upper') "
        "OR id BETWEEN 'shot-10' AND 'shot-17'");
    const std::string numbers = "SELECT id, row_key FROM tasks ORDER BY id";
    auto numbers_before = RawDb(path_).rows(numbers);
    // Closes the repository's connection before the file is rebuilt. Until database_ is filled
    // again below, repository() must not be called.
    database_.reset();

    // A fatal assertion inside a helper leaves the helper alone; this wrapper makes the test stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(testing::rebuild_from_dump(path_));
    auto reopened = Database::open(path_);
    ASSERT_TRUE(reopened) << reopened.message();
    database_ = std::move(*reopened);

    EXPECT_EQ(RawDb(path_).rows(numbers), numbers_before) << "every task keeps its number";
    expect_index_in_step();
    const std::string texts[] = {"photo_2", "/red/", "/blue/photo_3", "photo_09", "KETTLE", "mug",   "abc_red",
                                 "ABC",     "50%",   "\\work\\",      "BANNER",   "商品套", "/tie/", "png"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto expected = by_like(text);
        // Here the plain comparison on the rebuilt file supplies the expected ids, so this shows
        // that both searches agree but not that they find anything.
        EXPECT_EQ(search(text), (std::pair<std::vector<std::string>, std::int64_t>{expected, std::ssize(expected)}));
    }
    // Guards against agreement on empty results. Of the numbers 30 to 39, the multiples of three
    // 30, 33, 36 and 39 are red, which leaves six blue ones.
    EXPECT_EQ(by_like("/blue/photo_3").size(), 6u);
}

// ---- Group recomputation

TEST_F(TaskRepositoryTest, GroupFollowsItsChildren) {
    using S = TaskStatus;
    // A running child makes the group running; otherwise a pending or queued child makes it
    // queued. Once all have ended, equal statuses carry over, and a mix with a success is a
    // partial success. Progress is the share of ended children, and points are summed over
    // successful children.
    struct Case {
        std::vector<std::pair<S, std::int32_t>> children;  // status, points
        S group;
        std::string progress;  // as SQLite shows the stored double
        std::string points;
    };
    // One ended child of three gives 1/3, which is stored as the double equal to the float and
    // printed as 0.333333343267441. The sum of 2147483647 and 1 stays at the largest 32-bit value
    // instead of wrapping. A partially successful child counts as ended but adds no points.
    const Case cases[] = {
        {{{S::Success, 5}, {S::Failed, 7}}, S::PartialSuccess, "1.0", "5"},
        {{{S::Success, 5}, {S::Running, 7}}, S::Running, "0.5", "5"},
        {{{S::Success, 5}, {S::Pending, 7}}, S::Queued, "0.5", "5"},
        {{{S::Pending, 1}, {S::Queued, 1}}, S::Queued, "0.0", "0"},
        {{{S::Failed, 1}, {S::Failed, 1}}, S::Failed, "1.0", "0"},
        {{{S::Canceled, 1}}, S::Canceled, "1.0", "0"},
        {{{S::Success, 1}, {S::Canceled, 1}}, S::PartialSuccess, "1.0", "1"},
        {{{S::Success, 2}, {S::Success, 3}}, S::Success, "1.0", "5"},
        {{{S::Success, 1}, {S::Queued, 1}, {S::Running, 1}}, S::Running, "0.333333343267441", "1"},
        {{{S::Success, 2147483647}, {S::Success, 1}}, S::Success, "1.0", "2147483647"},
        {{{S::Success, 2}, {S::Failed, 4}, {S::Success, 3}, {S::Pending, 1}}, S::Queued, "0.75", "5"},
        {{{S::PartialSuccess, 1}, {S::Running, 1}}, S::Running, "0.5", "0"},
        {{{S::PartialSuccess, 1}, {S::Success, 2}}, S::PartialSuccess, "1.0", "2"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM tasks");
        // The error and the input are not derived from the children, so they are filled here to
        // show that the refresh leaves them alone.
        insert(TaskBuilder("root", 1).role(TaskRole::GroupRoot).error("kept").input(JsonValue::parse(R"({"k":1})")));
        int index = 0;
        for (const auto& [status, points] : c.children) {
            insert(TaskBuilder(fmt::format("child-{}", index), 10 + index).parent("root").status(status).points(points));
            ++index;
        }
        ASSERT_TRUE(repository().refresh_parent_aggregate("root"));
        auto row = RawDb(path_).rows("SELECT status, progress, points_spent, error, input_json "
                                     "FROM tasks WHERE id = 'root'");
        // Stops the test when the root is missing, because the next line reads the first row.
        ASSERT_EQ(row.size(), 1u);
        EXPECT_THAT(row[0], ElementsAre(std::string(to_word(c.group)), c.progress, c.points, "kept", R"({"k":1})"))
            << "children " << index;
    }

    exec("DELETE FROM tasks");
    // An absent progress reveals a write, since dividing among no children would have to store
    // something in its place. An unknown root is accepted in the same way, as a success without
    // effect.
    insert(TaskBuilder("root", 1).role(TaskRole::GroupRoot).progress(std::nullopt));
    auto before = RawDb(path_).rows("SELECT * FROM tasks");
    ASSERT_TRUE(repository().refresh_parent_aggregate("root"));
    ASSERT_TRUE(repository().refresh_parent_aggregate("no-such-root"));
    EXPECT_EQ(RawDb(path_).rows("SELECT * FROM tasks"), before) << "no children: nothing is written";
}

TEST_F(TaskRepositoryTest, MarkQueuedWritesEveryTaskAndEachGroupOnceOrNothing) {
    // Group root-a has one finished child, one pending and one running. Group root-b has a single
    // child, and the last task has no group.
    insert(TaskBuilder("root-a", 1).role(TaskRole::GroupRoot).status(TaskStatus::Pending));
    insert(TaskBuilder("a1", 2).parent("root-a").status(TaskStatus::Success));
    insert(TaskBuilder("a2", 3).parent("root-a").status(TaskStatus::Pending));
    insert(TaskBuilder("a3", 4).parent("root-a").status(TaskStatus::Running).progress(0.5f).error("boom"));
    insert(TaskBuilder("root-b", 5).role(TaskRole::GroupRoot).status(TaskStatus::Pending));
    insert(TaskBuilder("b1", 6).parent("root-b").status(TaskStatus::Pending));
    insert(TaskBuilder("single", 7).status(TaskStatus::Running).progress(0.65f).error("stale"));
    // The list names a2 twice, includes an id that is not stored and mentions two children of the
    // same group. None of these may make the call fail.
    const std::vector<std::string> ids = {"a2", "a3", "b1", "single", "no-such-task", "a2"};
    auto statuses = [&] {
        return RawDb(path_).rows("SELECT id, status, progress, COALESCE(error, '-') FROM tasks ORDER BY created_at");
    };

    // Refuses a task that comes after a2, a3 and b1 in the list, so a call that committed row by
    // row would leave those three changed.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON tasks WHEN NEW.id = 'single' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto before = statuses();
    auto refused = repository().mark_queued(ids);
    // Without leading colons, testing names the helpers of this project's own namespace.
    // GoogleTest's matchers need the colons here.
    EXPECT_THAT(testing::error_text(refused), ::testing::HasSubstr("refused"));
    EXPECT_EQ(statuses(), before) << "one failing write keeps every other one out, the groups included";

    exec("DROP TRIGGER refuse");
    ASSERT_TRUE(repository().mark_queued(ids));
    // a1 was not in the list and stays successful. With one of three children ended, root-a gets
    // progress 1/3, and root-b with none ended gets 0. The running tasks lose their progress and
    // their errors.
    EXPECT_THAT(statuses(), ElementsAre(ElementsAre("root-a", "queued", "0.333333343267441", "-"),
                                        ElementsAre("a1", "success", "0.0", "-"),
                                        ElementsAre("a2", "queued", "0.0", "-"),
                                        ElementsAre("a3", "queued", "0.0", "-"),
                                        ElementsAre("root-b", "queued", "0.0", "-"),
                                        ElementsAre("b1", "queued", "0.0", "-"),
                                        ElementsAre("single", "queued", "0.0", "-")));
    // An empty list is a success, so callers need not check for it.
    ASSERT_TRUE(repository().mark_queued({}));
}

// New tasks stored and queued in one commit hold the rows of the two steps
// they stand for, insert_all and then mark_queued: a new group, a child added
// to a group that had ended, a task on its own.
TEST_F(TaskRepositoryTest, InsertAllQueuedStoresWhatInsertAllThenMarkQueuedStore) {
    // The new root goes in the list that is stored without being queued. A root takes its status
    // from its children instead.
    const std::vector<Task> stored{TaskBuilder("root-new", 10).role(TaskRole::GroupRoot)};
    // new-1 carries a progress and an error that queueing clears, so the single call has to clear
    // them as well to end with the same row. late-child joins a group that is already finished.
    const std::vector<Task> queued{
        TaskBuilder("new-1", 11).parent("root-new").points(3).progress(0.25f).error("stale"),
        TaskBuilder("new-2", 12).parent("root-new").input(JsonValue::parse(R"({"k":"v"})")),
        TaskBuilder("late-child", 13).parent("root-old").points(4),
        TaskBuilder("single", 14).cloud()};
    // Both roads and the refused write must begin from the same rows, or their results could not
    // be compared.
    auto start_from_an_ended_group = [&] {
        exec("DELETE FROM tasks");
        insert(TaskBuilder("root-old", 1).role(TaskRole::GroupRoot).status(TaskStatus::Success).progress(1.0f).points(5));
        insert(TaskBuilder("old-1", 2).parent("root-old").status(TaskStatus::Success).points(5));
    };
    // Every column; updated_at as whether the call set it, each road at its own time.
    auto rows = [&](std::int64_t since) {
        return RawDb(path_).rows(fmt::format(
            "SELECT id, product_type, product_version, product_name, file_path, points_spent, executor_type, status, "
            "input_json, output_json, progress, error, created_at, updated_at >= {}, cloud_result, parent_id, "
            "task_role FROM tasks ORDER BY created_at",
            since));
    };
    std::vector<std::string> queued_ids;
    for (const auto& task : queued) queued_ids.push_back(task.id);

    start_from_an_ended_group();
    // Taken before the writes, so a row stamped by them passes the test against it, while the
    // seeded rows keep the times they were given.
    auto since = platform::unix_millis();
    ASSERT_TRUE(repository().insert_all(stored));
    ASSERT_TRUE(repository().insert_all(queued));
    ASSERT_TRUE(repository().mark_queued(queued_ids));
    const auto in_two_steps = rows(since);
    // Two rows of the old group, the new root and the four queued tasks.
    ASSERT_EQ(in_two_steps.size(), 7u);
    // The row created at time 1 sorts first. The positions picked below are id, points, status,
    // progress and whether updated_at was renewed. One of two children has ended, which gives 0.5,
    // and the 4 points of late-child do not count while it is queued.
    const auto& old_root = in_two_steps[0];
    EXPECT_THAT((std::vector<std::string>{old_root[0], old_root[5], old_root[7], old_root[10], old_root[13]}),
                ElementsAre("root-old", "5", "queued", "0.5", "1"))
        << "the ended group follows its new child";

    start_from_an_ended_group();
    // Read again for the second road; the earlier value would also accept timestamps left from
    // before this start.
    since = platform::unix_millis();
    ASSERT_TRUE(repository().insert_all_queued(stored, queued));
    EXPECT_EQ(rows(since), in_two_steps);

    start_from_an_ended_group();
    const auto before = RawDb(path_).rows("SELECT * FROM tasks");
    // late-child is third in the queued list, after the new root and its two children, so the
    // refusal comes when part of the write could already be in place.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN NEW.id = 'late-child' "
         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    auto refused = repository().insert_all_queued(stored, queued);
    EXPECT_THAT(testing::error_text(refused), HasSubstr("database or disk is full"));
    // Every column of the seeded group is compared, so neither a new row nor a recomputed root-old
    // may remain.
    EXPECT_EQ(RawDb(path_).rows("SELECT * FROM tasks"), before) << "one refused row keeps the whole write out";
}

}  // namespace
}  // namespace vantro::infra::db
