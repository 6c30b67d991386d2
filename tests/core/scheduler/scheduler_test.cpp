/*
 * Runs a real Scheduler over a database file in a temporary directory and checks what its workers
 * leave in the task rows, the library entries and the log. Most tests use gated executors: a run
 * enters the gate, is held until the test opens it, and then ends with the outcome set on the
 * gate. The usual path is to insert a row, enqueue its id, wait for the gate or for idle, and read
 * the row back. The gate is bound into the executors when a scheduler starts, so a test that wants
 * a fresh gate stops the scheduler, replaces the gate and only then starts again.
 */
#include "core/scheduler/scheduler.h"

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/executor/executor_registry.h"
#include "infra/db/db_test_support.h"
#include "support/gated_executor.h"
#include "support/cloud_catalog_double.h"
#include "support/local_catalog_double.h"
#include "support/task_builder.h"

namespace vantro::core::scheduler {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using executor::ExecutionOutcome;
using infra::db::Database;
using infra::db::testing::CapturedLog;
using infra::db::testing::RawDb;
using infra::db::testing::TempDir;
using task::JsonValue;
using task::Task;
using task::TaskRepository;
using task::TaskRole;
using task::TaskStatus;
using vantro::testing::Gate;
using vantro::testing::gated_executors;
using vantro::testing::TaskBuilder;

// Workers log on their own threads; waits until the line has arrived.
bool logged(const CapturedLog& log, const std::string& line) {
    // 2000 tries with a 10 ms sleep after each give a line at least 20 seconds to arrive. The
    // comparison is for the whole message, so a line that merely contains the text does not count.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        auto messages = log.messages();
        if (std::find(messages.begin(), messages.end(), line) != messages.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Fixture that owns one database, one gate and at most one scheduler per test. SetUp leaves
// scheduler_ empty, because each test picks its own worker count and often prepares rows before
// the workers exist.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
        gate_.emplace(tasks());
    }
    // Opens the gate before stopping, so that no run is still held there when the workers are
    // asked to end. GoogleTest calls this even after a fatal failure in SetUp or the test body,
    // hence the checks for members that were never filled.
    void TearDown() override {
        if (gate_) gate_->open_all();
        if (scheduler_) scheduler_->stop();
    }

    // Builds a new repository over the shared database on each call, so it may only be used once
    // SetUp has filled database_.
    TaskRepository tasks() const { return TaskRepository(*database_); }
    scheduler::WorkerLibraries libraries() const {
        return {infra::db::ModelLibraryRepository(*database_), infra::db::SceneLibraryRepository(*database_)};
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. The executors refer to
    // the gate held at this moment; replacing gate_ while this scheduler still runs would leave
    // them with a destroyed one.
    Scheduler& start(std::size_t workers) {
        auto started = Scheduler::start(tasks(), libraries(), workers, gated_executors(*gate_));
        EXPECT_TRUE(started) << started.message();
        scheduler_.emplace(std::move(started).value());
        return *scheduler_;
    }

    // A failed ASSERT in this helper returns from the helper only. The test is marked as failed
    // but its body goes on. The same holds for enqueue below.
    void insert(const Task& task) {
        auto inserted = tasks().insert(task);
        ASSERT_TRUE(inserted) << inserted.message();
    }

    void enqueue(std::string_view id) {
        auto queued = scheduler_->enqueue_task(id);
        ASSERT_TRUE(queued) << queued.message();
    }

    // Reads the row afresh, so it shows what the workers have written up to now. A failed query or
    // a missing row fails the test, and a default Task is returned so that the remaining
    // expectations can still run.
    Task stored(std::string_view id) {
        auto found = tasks().get(id);
        EXPECT_TRUE(found && found->has_value()) << id;
        return found && found->has_value() ? **found : Task{};
    }

    // Waits until every id sent so far has been run and its outcome recorded
    // (the workers record outcomes on their own threads).
    static bool idle(const Scheduler& scheduler) { return scheduler.wait_until_idle(std::chrono::seconds(20)); }
    bool idle() const { return idle(*scheduler_); }

    // The order of these members matters. path_ is computed from root_, and destruction runs in
    // reverse: the scheduler goes first, then the gate and the database its workers use, and the
    // directory last.
    TempDir root_;
    std::filesystem::path path_ = infra::db::database_path(root_.path());
    std::optional<Database> database_;
    std::optional<Gate> gate_;
    std::optional<Scheduler> scheduler_;
};

TEST_F(SchedulerTest, RunsNoMoreTasksAtOnceThanItHasWorkersAndCompletesThemAll) {
    start(3);
    for (int index = 0; index < 8; ++index) insert(TaskBuilder(fmt::format("task-{}", index), index));
    for (int index = 0; index < 8; ++index) enqueue(fmt::format("task-{}", index));

    // With the gate shut, three runs inside means that all three workers are taken and the other
    // five ids have to wait.
    ASSERT_TRUE(gate_->wait_for_inside(3));
    // A timeout of zero asks for the present state without waiting.
    EXPECT_FALSE(scheduler_->wait_until_idle(std::chrono::milliseconds(0))) << "three runs are held at the gate";
    // The last id sent is sure to be still waiting here: three of the eight are held at the gate,
    // and ids are taken in order.
    EXPECT_EQ(stored("task-7").status, TaskStatus::Queued);
    EXPECT_EQ(stored("task-7").progress, 0.0f);

    gate_->open_all();
    ASSERT_TRUE(idle());
    EXPECT_EQ(gate_->started().size(), 8u);
    for (int index = 0; index < 8; ++index) {
        std::string id = fmt::format("task-{}", index);
        Task done = stored(id);
        EXPECT_EQ(done.status, TaskStatus::Success) << id;
        EXPECT_EQ(done.progress, 1.0f);
        EXPECT_EQ(done.output, JsonValue({{"ran", id}}));
    }
    // Exactly 3 shows both that the limit held and that the workers did run side by side.
    EXPECT_EQ(gate_->most_inside_at_once(), 3u);
    EXPECT_EQ(gate_->workers(), (std::set<std::size_t>{0, 1, 2}));
    EXPECT_EQ(scheduler_->worker_count(), 3u);
    auto started = gate_->started();
    ASSERT_EQ(started.size(), 8u);
    // Only the set of the first three is compared. Three workers take task-0 to task-2 at nearly
    // the same time and may reach the gate in any order.
    EXPECT_THAT(std::vector<std::string>(started.begin(), started.begin() + 3),
                UnorderedElementsAre("task-0", "task-1", "task-2"))
        << "ids are taken in the order they were sent";
}

TEST_F(SchedulerTest, RecordsEachOutcomeAndRecomputesTheGroup) {
    struct Case {
        std::string id;
        std::function<ExecutionOutcome(const Task&)> outcome;
        TaskStatus status;
        float progress;
        std::optional<std::string> error;
    };
    // A run that does not succeed keeps the 0.10 the row got when the run began. A released run
    // records nothing more, so its row stays Running, and an exception from an executor is
    // recorded as a failure with the exception's text.
    const std::vector<Case> cases{
        {"done", [](const Task&) { return ExecutionOutcome::completed(JsonValue{{"primaryPath", "p.png"}}); },
         TaskStatus::Success, 1.0f, std::nullopt},
        {"broken", [](const Task&) { return ExecutionOutcome::failed("comfyui unreachable"); }, TaskStatus::Failed,
         0.10f, "comfyui unreachable"},
        {"stopped", [](const Task&) { return ExecutionOutcome::canceled(); }, TaskStatus::Canceled, 0.10f,
         std::nullopt},
        {"released", [](const Task&) { return ExecutionOutcome::released(); }, TaskStatus::Running, 0.10f,
         std::nullopt},
        {"threw", [](const Task&) -> ExecutionOutcome { throw std::runtime_error("executor threw"); },
         TaskStatus::Failed, 0.10f, "executor threw"},
    };
    insert(TaskBuilder("root", 0).role(TaskRole::GroupRoot));
    start(1);
    gate_->open_all();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        // The gate holds one outcome function for all runs, so each case sets it before sending
        // its id and waits for idle before the next case replaces it.
        gate_->set_outcome(c.outcome);
        insert(TaskBuilder(c.id, static_cast<std::int64_t>(index + 1)).parent("root"));
        enqueue(c.id);
        ASSERT_TRUE(idle()) << c.id;
        Task recorded = stored(c.id);
        EXPECT_EQ(recorded.status, c.status) << c.id;
        EXPECT_EQ(recorded.progress, c.progress) << c.id;
        EXPECT_EQ(recorded.error, c.error) << c.id;
    }
    // Recorded children: success, failed, canceled, running (released), failed.
    Task root = stored("root");
    // The released child is still Running, which keeps the root from settling although the other
    // four children have ended.
    EXPECT_EQ(root.status, TaskStatus::Running);
    // Four of the five children have ended, and 4 / 5 = 0.8. Averaging the children's own progress
    // would give (1.0 + 4 * 0.10) / 5 = 0.28 instead.
    EXPECT_EQ(root.progress, 0.8f);
}

TEST_F(SchedulerTest, AFailureOrCancellationSettlesTheLibraryEntriesWaitingForTheTask) {
    const auto libraries = this->libraries();
    // last_task_id is what ties an entry to a task. It is a plain id here: the entries are
    // inserted before the tasks they name exist.
    auto entry = [](std::string id, std::string task_id) {
        infra::db::ModelLibraryItem item;
        item.id = std::move(id);
        item.name = item.id;
        item.form_input = JsonValue::object();
        item.last_task_id = std::move(task_id);
        return item;
    };
    ASSERT_TRUE(libraries.models.insert(entry("model-of-broken", "broken")));
    ASSERT_TRUE(libraries.models.insert(entry("model-of-done", "done")));
    infra::db::SceneLibraryItem scene;
    scene.id = "scene-of-stopped";
    scene.name = "scene";
    scene.form_input = JsonValue::object();
    scene.last_task_id = "stopped";
    ASSERT_TRUE(libraries.scenes.insert(scene));

    start(1);
    gate_->open_all();
    // The outcome is chosen by task id, so all three tasks can be queued together without waiting
    // for idle between them.
    gate_->set_outcome([](const Task& task) {
        if (task.id == "broken") return ExecutionOutcome::failed("comfyui unreachable");
        if (task.id == "stopped") return ExecutionOutcome::canceled();
        return ExecutionOutcome::completed(JsonValue{{"ran", task.id}});
    });
    for (const char* id : {"broken", "stopped", "done"}) {
        insert(TaskBuilder(id, 1));
        enqueue(id);
    }
    ASSERT_TRUE(idle());
    auto model = libraries.models.get("model-of-broken");
    // The result has two layers: the first check is that the query worked, the second that it
    // found a row.
    ASSERT_TRUE(model && *model);
    EXPECT_EQ((*model)->status, infra::db::LibraryItemStatus::Failed);
    EXPECT_EQ((*model)->error_message, "comfyui unreachable");
    auto canceled = libraries.scenes.get("scene-of-stopped");
    ASSERT_TRUE(canceled && *canceled);
    // A library entry ends as Failed for a canceled task too; only the message tells the two cases
    // apart.
    EXPECT_EQ((*canceled)->status, infra::db::LibraryItemStatus::Failed);
    EXPECT_EQ((*canceled)->error_message, "任务已取消");
    auto untouched = libraries.models.get("model-of-done");
    ASSERT_TRUE(untouched && *untouched);
    EXPECT_EQ((*untouched)->status, infra::db::LibraryItemStatus::Generating) << "a success is left to the sweep";
}

TEST_F(SchedulerTest, SkipsTasksThatFinishedWhileQueuedAndFailsTasksOfAnExecutorNotInThisBuild) {
    CapturedLog log;
    start(1);
    // Holds the only worker at the gate, so the second task is certain to be still queued when it
    // is canceled.
    insert(TaskBuilder("blocker", 1));
    insert(TaskBuilder("canceled-while-queued", 2));
    enqueue("blocker");
    ASSERT_TRUE(gate_->wait_for_inside(1));
    enqueue("canceled-while-queued");
    ASSERT_TRUE(task::cancel_task(tasks(), "canceled-while-queued"));
    gate_->open_all();
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored("blocker").status, TaskStatus::Success);
    EXPECT_TRUE(logged(log, "scheduler worker 0 skipped task canceled-while-queued because status is canceled"));
    EXPECT_EQ(stored("canceled-while-queued").status, TaskStatus::Canceled);
    // The canceled id was taken from the queue but never reached an executor.
    EXPECT_THAT(gate_->started(), ElementsAre("blocker"));

    // The scheduler of this build: both executors run, and each fails its
    // first check (no input image; no access token).
    scheduler_->stop();
    // This scheduler is a local and not scheduler_, so TearDown does not stop it and the test does
    // so itself at the end. The fixture's scheduler was stopped first, which leaves these workers
    // alone with the database.
    auto built_in = Scheduler::start(
        tasks(), libraries(), 2,
        executor::builtin_executors({tasks(), {}, std::make_shared<vantro::testing::LocalCatalogDouble>(),
                                     std::make_shared<vantro::testing::CloudCatalogDouble>(), root_.path() / "keys",
                                     root_.path() / "local"}));
    ASSERT_TRUE(built_in) << built_in.message();
    insert(TaskBuilder("local-task", 3));
    insert(TaskBuilder("cloud-task", 4).cloud());
    ASSERT_TRUE(built_in->enqueue_task("local-task"));
    ASSERT_TRUE(built_in->enqueue_task("cloud-task"));
    ASSERT_TRUE(idle(*built_in));
    EXPECT_EQ(stored("local-task").status, TaskStatus::Failed);
    EXPECT_EQ(stored("cloud-task").status, TaskStatus::Failed);
    EXPECT_EQ(stored("local-task").error, "task input.image is missing");
    EXPECT_EQ(stored("cloud-task").error, "cloud task is missing access token");
    EXPECT_EQ(stored("cloud-task").progress, 0.0f) << "failed before it ran: progress stays at 0";
    EXPECT_TRUE(executor::executors_not_in_this_build().empty());
    built_in->stop();
}

TEST_F(SchedulerTest, ARunningTaskCannotBeCanceledAndRunsToItsEnd) {
    start(2);
    insert(TaskBuilder("busy", 1));
    enqueue("busy");
    // Once the run is inside the gate its row is already Running, so the cancel below cannot
    // arrive early and be accepted for a queued task.
    ASSERT_TRUE(gate_->wait_for_inside(1));
    auto canceled = task::cancel_task(tasks(), "busy");
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.message(), "running task cannot be canceled in V1");
    EXPECT_EQ(stored("busy").status, TaskStatus::Running);
    gate_->open("busy");
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored("busy").status, TaskStatus::Success);
}

// Every worker busy and cancels landing while the workers pick the tasks up:
// a cancel that was answered "canceled" is never run, and every task that
// did run ran to its end.
TEST_F(SchedulerTest, ACancelAcceptedWhileTheWorkersPickUpIsNeverRun) {
    constexpr int kTasks = 300;
    constexpr int kCancelers = 4;
    start(5);
    gate_->open_all();
    // The ids are padded to three digits, and all rows exist before the batch is sent, so both
    // workers and cancelers find every id.
    for (int index = 0; index < kTasks; ++index) insert(TaskBuilder(fmt::format("task-{:03}", index), index));
    std::vector<std::string> ids;
    for (int index = 0; index < kTasks; ++index) ids.push_back(fmt::format("task-{:03}", index));
    ASSERT_TRUE(scheduler_->enqueue_tasks(ids));

    // Oldest first, as the page cancels a selection, from several threads.
    std::mutex accepted_mutex;
    std::set<std::string> accepted;
    std::vector<std::thread> cancelers;
    for (int canceler = 0; canceler < kCancelers; ++canceler) {
        cancelers.emplace_back([&, canceler] {
            // Each thread strides through its own share, so no id is canceled by two threads.
            // Canceler 1 takes 1, 5, 9 and so on up to 297, which is 75 of the 300 tasks.
            for (int index = canceler; index < kTasks; index += kCancelers) {
                const std::string& id = ids[static_cast<std::size_t>(index)];
                // A refusal is expected here: a worker was faster and the task is running or has
                // ended. Only accepted cancels are held against the scheduler.
                if (!task::cancel_task(tasks(), id)) continue;
                // What the cancel command answers with: the task as read back.
                auto answered = task::get_task(tasks(), id);
                if (!answered || !*answered || (*answered)->status != TaskStatus::Canceled) continue;
                std::lock_guard lock(accepted_mutex);
                accepted.insert(id);
            }
        });
    }
    // After the joins no thread touches the accepted set any more, so it is read below without the
    // mutex.
    for (auto& canceler : cancelers) canceler.join();
    ASSERT_TRUE(idle());

    const auto started = gate_->started();
    const std::set<std::string> ran(started.begin(), started.end());
    std::vector<std::string> lost;
    for (const auto& id : accepted) {
        // An accepted cancel is lost if the task ran all the same, or if a worker wrote another
        // status over the canceled one.
        if (ran.contains(id) || stored(id).status != TaskStatus::Canceled) lost.push_back(id);
    }
    EXPECT_THAT(lost, ::testing::IsEmpty()) << lost.size() << " of " << accepted.size() << " accepted cancels were lost";
    for (const auto& id : ids) {
        const TaskStatus status = stored(id).status;
        EXPECT_TRUE(status == TaskStatus::Success || status == TaskStatus::Canceled) << id;
        // Checks both directions: a task that ran must have succeeded, and one that shows success
        // must have run.
        EXPECT_EQ(status == TaskStatus::Success, ran.contains(id)) << id << ": ran and succeeded, or neither";
    }
    EXPECT_FALSE(gate_->one_task_ran_twice_at_once());
}

// Someone else ended the task while it ran (written straight into the row,
// as no command cancels a running task): the run's outcome is dropped, its
// saved files removed, and the row keeps what was written there.
TEST_F(SchedulerTest, AnOutcomeForATaskNoLongerRunningIsDroppedWithItsFiles) {
    const std::filesystem::path saved = root_.path() / "saved.png";
    start(1);
    gate_->open_all();
    gate_->set_outcome([&](const Task& task) {
        // Executed within the run itself, so the row is already canceled when the worker comes to
        // record the outcome returned below.
        RawDb(path_).exec(fmt::format("UPDATE tasks SET status = 'canceled' WHERE id = '{}'", task.id));
        if (task.id == "failing") return ExecutionOutcome::failed("comfyui unreachable");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the outcome names it.
        std::ofstream(saved) << "png";
        return ExecutionOutcome::completed(JsonValue{{"primaryPath", saved.string()}, {"savedPaths", {saved.string()}}});
    });
    for (const char* id : {"completing", "failing"}) {
        insert(TaskBuilder(id, 1));
        enqueue(id);
        ASSERT_TRUE(idle()) << id;
        Task kept = stored(id);
        EXPECT_EQ(kept.status, TaskStatus::Canceled) << id;
        // The progress written when the run began stays; neither the 1.0 of a success nor an
        // output or error is added to the row.
        EXPECT_EQ(kept.progress, 0.10f) << id;
        EXPECT_FALSE(kept.output) << id;
        EXPECT_FALSE(kept.error) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(saved)) << "nothing points at the saved file any more";
}

// The database's disk fills while runs end (the connection's page limit
// stands in for it, and each outcome holds more than the pages the file has
// left): the outcome is tried again and recorded once there is room, without
// a restart, and the log keeps why a run failed. A task someone else ended
// meanwhile keeps their status, and a stop ends the waiting.
TEST_F(SchedulerTest, AnOutcomeTheDatabaseRefusedIsRecordedOnceThereIsRoomAgain) {
    CapturedLog log;
    // The limit belongs to the connection, so it is set through the session of the database the
    // workers share. The session is let go on return; a run that kept it would be holding it when
    // its outcome is to be written.
    auto limit_pages = [this](std::int64_t pages) {
        auto session = database_->lock();
        ASSERT_TRUE(session) << session.message();
        auto set = session->connection().execute_batch(fmt::format("PRAGMA max_page_count = {}", pages));
        ASSERT_TRUE(set) << set.message();
    };
    // Never below the pages the file holds: 1 means "full as it is now".
    constexpr std::int64_t kFull = 1;
    // This is 2^30 - 1 pages, far more than the test can fill.
    constexpr std::int64_t kRoomAgain = 1073741823;
    const std::string filler(256 * 1024, 'x');
    const std::filesystem::path saved = root_.path() / "saved.png";
    // Writes the file anew for each run, at the same path each time, and returns an outcome large
    // enough to need new pages.
    auto completed = [&] {
        std::ofstream(saved) << "png";
        return ExecutionOutcome::completed(
            JsonValue{{"primaryPath", saved.string()}, {"savedPaths", {saved.string()}}, {"filler", filler}});
    };
    struct Case {
        std::string id;
        std::function<ExecutionOutcome()> outcome;
        std::string refusal;  // the log of the first refused write holds it
        bool ended_meanwhile;
        TaskStatus status;
    };
    const std::vector<Case> cases{
        {"completing", completed, "scheduler worker 0: failed to complete task completing: database or disk is full",
         false, TaskStatus::Success},
        {"failing", [&] { return ExecutionOutcome::failed("comfyui unreachable " + filler); },
         "scheduler worker 0: failed to mark task failing as failed: database or disk is full; "
         "the run failed with: comfyui unreachable",
         false, TaskStatus::Failed},
        {"ended-meanwhile", completed,
         "scheduler worker 0: failed to complete task ended-meanwhile: database or disk is full", true,
         TaskStatus::Canceled},
    };
    start(1);
    gate_->open_all();
    // Each task in a group of its own, and no row deleted: freed pages would
    // make room for the next outcome.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.id);
        gate_->set_outcome([&](const Task&) {
            // The limit drops only inside the run. Inserting the rows, queueing the id and marking
            // the task Running all write to the database and must get through, so that the outcome
            // is the first write refused.
            limit_pages(kFull);
            return c.outcome();
        });
        const std::string root = "root-" + c.id;
        const auto created = static_cast<std::int64_t>(index + 1);
        insert(TaskBuilder(root, created).role(TaskRole::GroupRoot));
        insert(TaskBuilder(c.id, created).parent(root));
        enqueue(c.id);
        // Waits for the refusal before going on. Making room sooner could let the first write
        // succeed, and the retry would not be tested.
        ASSERT_TRUE(log.wait_for_message_with(c.refusal));
        EXPECT_EQ(stored(c.id).status, TaskStatus::Running);
        // This write has to land while the database is still full; once there is room, the retry
        // could record a success before it.
        if (c.ended_meanwhile)
            RawDb(path_).exec(fmt::format("UPDATE tasks SET status = 'canceled' WHERE id = '{}'", c.id));
        limit_pages(kRoomAgain);
        ASSERT_TRUE(idle());
        Task recorded = stored(c.id);
        EXPECT_EQ(recorded.status, c.status);
        // The direct update touches the child's row alone, so the root is not compared in that
        // case.
        if (!c.ended_meanwhile) {
            EXPECT_EQ(stored(root).status, c.status) << "the group follows its one child";
        }
        switch (c.status) {
            case TaskStatus::Success:
                ASSERT_TRUE(recorded.output);
                EXPECT_EQ((*recorded.output)["filler"], filler);
                EXPECT_TRUE(std::filesystem::exists(saved));
                break;
            case TaskStatus::Failed:
                EXPECT_EQ(recorded.error, "comfyui unreachable " + filler);
                break;
            // The canceled case. Its run had written the file again at the path the first case
            // left in place, so its absence shows that this run's file was removed.
            default:
                EXPECT_FALSE(recorded.output);
                EXPECT_FALSE(std::filesystem::exists(saved)) << "nothing points at the saved file any more";
        }
    }

    // Still full when the scheduler stops: the worker stops waiting, and the
    // task, still running, runs again at the next start.
    gate_->set_outcome([&](const Task&) {
        limit_pages(kFull);
        return completed();
    });
    insert(TaskBuilder("stopped-while-full", 10));
    enqueue("stopped-while-full");
    ASSERT_TRUE(log.wait_for_message_with("failed to complete task stopped-while-full: database or disk is full"));
    scheduler_->stop();
    EXPECT_TRUE(log.wait_for_message_with(
        "scheduler worker 0 left task stopped-while-full for the next start: the scheduler is stopping"));
    // No outcome was written, so the row still counts as unfinished, and the next start can find
    // it.
    EXPECT_EQ(stored("stopped-while-full").status, TaskStatus::Running);

    // Room has to come back before the restart, since resuming writes the task's row again.
    limit_pages(kRoomAgain);
    // The new gate carries no outcome function, so the rerun ends in the default success and does
    // not fill the database again.
    gate_.emplace(tasks());
    gate_->open_all();
    start(1);
    ASSERT_TRUE(scheduler_->resume_incomplete_tasks());
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored("stopped-while-full").status, TaskStatus::Success);
}

TEST_F(SchedulerTest, ATaskQueuedTwiceNeverRunsOnTwoWorkersAtOnce) {
    start(4);
    insert(TaskBuilder("twice", 1));
    insert(TaskBuilder("waiting-twice", 2));

    // Queued again while it runs: the second entry waits for the first run.
    enqueue("twice");
    ASSERT_TRUE(gate_->wait_for_inside(1));
    // Set while the first run is held, so this is the outcome that run ends with. A success would
    // leave the waiting entry nothing to do, and the second run checked below would not happen.
    gate_->set_outcome([](const Task&) { return ExecutionOutcome::failed("first run failed"); });
    enqueue("twice");
    enqueue("twice");
    gate_->open("twice");
    ASSERT_TRUE(gate_->wait_for_finished(1));
    // The task had failed when the waiting entry was looked at again, so it
    // ran once more, after the first run.
    ASSERT_TRUE(gate_->wait_for_inside(1));
    // An empty function brings back the default success for the second run. That run is held at
    // the gate again, so it needs an open of its own.
    gate_->set_outcome({});
    gate_->open("twice");
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored("twice").status, TaskStatus::Success);
    EXPECT_THAT(gate_->started(), ElementsAre("twice", "twice")) << "the two entries sent while it ran made one run";
    // Four workers were started, so three were free during the first run and could have taken the
    // entry sent meanwhile.
    EXPECT_EQ(gate_->most_inside_at_once(), 1u) << "idle workers did not pick the second entry";

    // Queued twice before any worker took it: one entry, one run.
    scheduler_->stop();
    gate_.emplace(tasks());
    start(1);
    insert(TaskBuilder("blocker", 0));
    // With the only worker held by this task, both sends below are made before anyone can take the
    // id.
    enqueue("blocker");
    ASSERT_TRUE(gate_->wait_for_inside(1));
    enqueue("waiting-twice");
    enqueue("waiting-twice");
    gate_->open_all();
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored("waiting-twice").status, TaskStatus::Success);
    EXPECT_THAT(gate_->started(), ElementsAre("blocker", "waiting-twice"));
    EXPECT_FALSE(gate_->one_task_ran_twice_at_once());
}

TEST_F(SchedulerTest, ManyProducersAndWorkersNeverRunOneIdTwiceAtOnce) {
    start(6);
    gate_->open_all();
    for (int index = 0; index < 20; ++index) insert(TaskBuilder(fmt::format("task-{}", index), index));
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 4; ++producer) {
        producers.emplace_back([this] {
            for (int round = 0; round < 5; ++round) {
                // 4 producers * 5 rounds * 20 ids make 400 sends for 20 tasks, many of them for an
                // id that is queued, running or done. The results are ignored because only the
                // final state is checked.
                for (int index = 0; index < 20; ++index) (void)scheduler_->enqueue_task(fmt::format("task-{}", index));
            }
        });
    }
    // Idle covers only ids already sent, so all producers must be finished before the wait.
    for (auto& producer : producers) producer.join();
    ASSERT_TRUE(idle());
    for (int index = 0; index < 20; ++index)
        EXPECT_EQ(stored(fmt::format("task-{}", index)).status, TaskStatus::Success) << index;
    scheduler_->stop();
    EXPECT_FALSE(gate_->one_task_ran_twice_at_once());
}

TEST_F(SchedulerTest, StartUpResumesUnfinishedTasksOldestFirstButNeverAGroupRoot) {
    // The rows are inserted out of order on purpose: the order of the runs must follow the second
    // argument (1, 2, 3, 4) and not the order of insertion.
    insert(TaskBuilder("was-running", 3).status(TaskStatus::Running).progress(0.65f).error("stale"));
    insert(TaskBuilder("was-queued", 1).status(TaskStatus::Queued).cloud());
    insert(TaskBuilder("was-pending", 2).status(TaskStatus::Pending));
    insert(TaskBuilder("root", 0).role(TaskRole::GroupRoot).status(TaskStatus::Running));
    insert(TaskBuilder("child", 4).parent("root").status(TaskStatus::Queued));
    insert(TaskBuilder("done", 5).status(TaskStatus::Success));
    insert(TaskBuilder("gave-up", 6).status(TaskStatus::Failed));

    start(1);
    auto resumed = scheduler_->resume_incomplete_tasks();
    ASSERT_TRUE(resumed) << resumed.message();
    // The gate is still shut and the only worker is held by an older task, so this row can be seen
    // as resuming left it: queued again, with the 0.65 and the stale error cleared.
    Task requeued = stored("was-running");
    EXPECT_EQ(requeued.status, TaskStatus::Queued);
    EXPECT_EQ(requeued.progress, 0.0f);
    EXPECT_FALSE(requeued.error);

    gate_->open_all();
    ASSERT_TRUE(idle());
    EXPECT_THAT(gate_->started(), ElementsAre("was-queued", "was-pending", "was-running", "child"));
    EXPECT_EQ(stored("child").status, TaskStatus::Success);
    // The root itself never ran; it became Success because its only child did.
    EXPECT_EQ(stored("root").status, TaskStatus::Success);
}

TEST_F(SchedulerTest, StopEndsTheRunsAndLeavesUnfinishedTasksForTheNextStart) {
    start(2);
    for (int index = 0; index < 4; ++index) insert(TaskBuilder(fmt::format("task-{}", index), index));
    for (int index = 0; index < 4; ++index) enqueue(fmt::format("task-{}", index));
    ASSERT_TRUE(gate_->wait_for_inside(2));

    scheduler_->stop();  // the running executors are asked to stop, the workers end
    EXPECT_EQ(stored("task-0").status, TaskStatus::Running) << "an interrupted run records nothing";
    EXPECT_EQ(stored("task-3").status, TaskStatus::Queued);
    // The closed queue refuses the id with an error. The row of task-3 stays unfinished, so the
    // next start still picks it up.
    auto late = scheduler_->enqueue_task("task-3");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.message(), "failed to enqueue task: sending on a closed channel");
    EXPECT_FALSE(scheduler_->wait_until_idle(std::chrono::seconds(20))) << "stopped with ids still queued";
    scheduler_->stop();  // a second stop does nothing

    // The next start runs all four again.
    gate_.emplace(tasks());
    start(2);
    gate_->open_all();
    // Takes up the two interrupted tasks, whose rows still say Running, as well as the two that
    // were only queued.
    ASSERT_TRUE(scheduler_->resume_incomplete_tasks());
    ASSERT_TRUE(idle());
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ(stored(fmt::format("task-{}", index)).status, TaskStatus::Success) << index;
}

TEST_F(SchedulerTest, AWorkerWhoseExecutorsCannotBeBuiltEndsAndTheOthersGoOn) {
    CapturedLog log;
    // Fails for worker 0 and hands every other worker to the usual gated executors.
    // Scheduler::start still succeeds, so the failure shows up only in the log.
    auto flaky = [this](std::size_t worker) -> Result<executor::WorkerExecutors> {
        if (worker == 0) return fail("comfyui client: bad base url");
        return gated_executors(*gate_)(worker);
    };
    auto started = Scheduler::start(tasks(), libraries(), 2, flaky);
    ASSERT_TRUE(started) << started.message();
    scheduler_.emplace(std::move(started).value());
    gate_->open_all();
    insert(TaskBuilder("task-1", 1));
    // An unknown id is accepted when sent. The worker that takes it finds no row, logs that and
    // goes on to the next id.
    enqueue("no-such-task");
    enqueue("task-1");
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored("task-1").status, TaskStatus::Success);
    EXPECT_EQ(gate_->workers(), (std::set<std::size_t>{1}));
    EXPECT_THAT(gate_->started(), ElementsAre("task-1"));
    EXPECT_TRUE(logged(log, "scheduler worker 0 failed to initialize executor: comfyui client: bad base url"));
    EXPECT_TRUE(logged(log, "scheduler worker 1: task no-such-task not found"));
}

TEST_F(SchedulerTest, ABatchGoesToTheWorkersInOrderAndAnIdInItTwiceRunsOnce) {
    insert(TaskBuilder("root", 0).role(TaskRole::GroupRoot));
    // All three children share the same number, so the order of the runs can only come from the
    // batch.
    for (const char* id : {"child-1", "child-2", "child-3"}) insert(TaskBuilder(id, 1).parent("root"));
    start(1);
    const std::vector<std::string> batch = {"child-1", "child-2", "child-3", "child-2"};
    auto queued = scheduler_->enqueue_tasks(batch);
    ASSERT_TRUE(queued) << queued.message();
    // child-1 is left out because the worker may already have taken it and marked it Running.
    for (const char* id : {"child-2", "child-3"}) EXPECT_EQ(stored(id).status, TaskStatus::Queued) << id;

    gate_->open_all();
    ASSERT_TRUE(idle());
    // The second child-2 joins the entry already waiting and does not move it: it keeps its place
    // before child-3.
    EXPECT_THAT(gate_->started(), ElementsAre("child-1", "child-2", "child-3"));
    EXPECT_EQ(stored("root").status, TaskStatus::Success);

    scheduler_->stop();
    insert(TaskBuilder("late", 2));
    const std::vector<std::string> late = {"late"};
    EXPECT_EQ(scheduler_->enqueue_tasks(late).message(), "failed to enqueue task: sending on a closed channel");
    EXPECT_EQ(stored("late").status, TaskStatus::Queued) << "left for the next start";
}

}  // namespace
}  // namespace vantro::core::scheduler
