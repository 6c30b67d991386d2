/*
 * Runs whole synchronisation passes against a real database and an HTTP double of the cloud, and
 * checks what reaches the task rows, the library items and the refund endpoint. A typical test
 * stores tasks with sealed tokens, sets the record the cloud gives for each cloud id, runs a pass
 * and reads the rows back. Records and refusals have to be set before the pass that should see
 * them. Further tests cover the entry for a page, which picks its candidates from a list of ids,
 * and the loop that repeats passes until it is stopped.
 */
#include "core/cloud_sync/sync_pass.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/cloud_sync/sync_fixture.h"
#include "core/cloud_sync/task_claims.h"
#include "infra/json/json_writer.h"
#include "platform/protected_token.h"
#include "support/cloud_double.h"
#include "support/log_capture.h"

namespace vantro::core::cloud_sync {
namespace {

using testing::JsonValue;
using testing::TaskStatus;
using vantro::testing::TaskBuilder;

// The provider is compared without surrounding whitespace and without regard to case, but as a
// whole word: " FAL " counts and "fal-ai" does not. A provider that is no string, or an output
// that is no object, gives false rather than an error.
TEST(PageSyncCandidate, QueuedRunningOrPartialWithAProviderTheCloudCanBeAskedAbout) {
    struct Case {
        TaskStatus status;
        std::optional<JsonValue> output;
        bool candidate;
    };
    const Case cases[] = {
        {TaskStatus::Queued, JsonValue{{"provider", " FAL "}}, true},
        {TaskStatus::Running, JsonValue{{"provider", "dmxapi"}}, true},
        {TaskStatus::PartialSuccess, JsonValue{{"provider", "\tDmxApi\n"}}, true},
        {TaskStatus::Pending, JsonValue{{"provider", "fal"}}, false},
        {TaskStatus::Success, JsonValue{{"provider", "fal"}}, false},
        {TaskStatus::Failed, JsonValue{{"provider", "fal"}}, false},
        {TaskStatus::Running, JsonValue{{"provider", "fal-ai"}}, false},
        {TaskStatus::Running, JsonValue{{"provider", 1}}, false},
        {TaskStatus::Running, JsonValue{{"other", "fal"}}, false},
        {TaskStatus::Running, JsonValue::parse(R"(["fal"])"), false},
        {TaskStatus::Running, std::nullopt, false},
    };
    for (const auto& c : cases) {
        TaskBuilder task("task-1", 1);
        task.cloud().status(c.status);
        if (c.output) task.output(*c.output);
        EXPECT_EQ(is_page_sync_candidate(task), c.candidate)
            << infra::db::to_word(c.status) << " " << (c.output ? c.output->dump() : "no output");
    }
}

// The cloud's side of the batch query: each cloud task's current record, and
// the tokens it refuses.
class CloudTasks {
public:
    // The handler keeps a pointer to this object, which therefore has to be in place for every
    // request. The token is checked before the ids, so a refused one gets 401 whatever it asks
    // about.
    explicit CloudTasks(vantro::testing::CloudDouble& cloud) {
        cloud.route("POST", "/tasks/query", [this](const vantro::testing::RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            if (refused_.contains(request.header("Authorization").value_or("")))
                return vantro::testing::CloudAnswer::json(R"({"message":"Unauthorized"})", 401);
            JsonValue answer = JsonValue::array();
            const JsonValue asked = JsonValue::parse(request.body);
            // The answer follows the order of the ids asked, repeats included. An id without a
            // record is simply left out, so the caller has to match records by id and not by
            // position.
            for (const auto& id : asked.at("taskIds")) {
                if (auto record = records_.find(id.get<std::string>()); record != records_.end())
                    answer.push_back(record->second);
            }
            return vantro::testing::CloudAnswer::json(infra::json::write_value(answer));
        });
    }
    // A second report for the same cloud id replaces the first. extra is merged last, so it adds
    // keys such as errorMessage or output and would win over the four set here.
    void report(const std::string& cloud_task_id, const std::string& status, JsonValue extra = JsonValue::object()) {
        JsonValue record{{"id", cloud_task_id}, {"provider", "fal"}, {"providerTaskId", "p-" + cloud_task_id},
                         {"status", status}};
        record.update(extra);
        std::lock_guard lock(mutex_);
        records_[cloud_task_id] = record;
    }
    void refuse(const std::string& token) {
        std::lock_guard lock(mutex_);
        // Stored with its prefix, because the handler looks up the whole Authorization header.
        refused_.insert("Bearer " + token);
    }

private:
    std::mutex mutex_;
    std::map<std::string, JsonValue> records_;
    std::set<std::string> refused_;
};

class SyncPassTest : public testing::SyncFixture {
protected:
    // Hides the fixture's context() so that the passes here talk to the double. It is not virtual:
    // a call made inside SyncFixture itself would still get the default configuration.
    SyncContext context() const {
        SyncContext context = SyncFixture::context();
        context.config.cloud_api_base_url = cloud_.base_url();
        return context;
    }

    // Seals with the key folder that the passes get, since a pass has to open the token again to
    // send it as a bearer header.
    std::string sealed(const std::string& token) {
        auto protected_token = platform::protect_token(context().token_key_folder, token);
        EXPECT_TRUE(protected_token) << protected_token.message();
        return protected_token ? *protected_token : std::string();
    }

    // A submitted cloud task: its token sealed in its input, the cloud's id in its output.
    TaskBuilder cloud_task(const std::string& id, const std::string& token, const std::string& cloud_task_id,
                           std::int64_t updated_at = 1) {
        TaskBuilder task(id, updated_at);
        // Progress 0.4 is the mark to compare with: a row that still has it got no new progress
        // from the pass, while a cloud status of "running" raises it to 0.75.
        task.cloud()
            .status(TaskStatus::Running)
            .progress(0.4f)
            .input({{"prompt", "red bag"}, {"__cloudAccessToken", sealed(token)}})
            .output({{"cloudTaskId", cloud_task_id}, {"provider", "fal"}});
        return task;
    }

    // Takes the list as the caller saw it. The rows may have changed since, and some tests rely on
    // that gap.
    Status pass(const std::vector<task::Task>& listed) { return sync_cloud_tasks(context(), {}, listed); }
    // Lists and syncs in two separate steps, so overlapping calls can hold the same task in their
    // lists.
    Status pass_over_stored() {
        auto unfinished = tasks().list_unfinished_cloud();
        EXPECT_TRUE(unfinished) << unfinished.message();
        return pass(unfinished ? *unfinished : std::vector<task::Task>{});
    }

    std::vector<vantro::testing::RecordedRequest> queries() const { return cloud_.requests_to("POST", "/tasks/query"); }
    // Searches for the id as plain text in the body, so "task-1" would also count a refund of
    // "task-10". Ids in a test that counts refunds must not be prefixes of one another.
    std::size_t refunds_of(const std::string& task_id) const {
        std::size_t count = 0;
        for (const auto& request : cloud_.requests_to("POST", "/points/cloud-task/refund"))
            count += request.body.find(task_id) != std::string::npos ? 1 : 0;
        return count;
    }

    // Has to come before cloud_tasks_, whose constructor registers its route on it.
    vantro::testing::CloudDouble cloud_;
    CloudTasks cloud_tasks_{cloud_};
};

// The items are settled from the stored task, not from the list or the cloud: the finished local
// task gives the model item its success and the scene item its primaryPath, without a single
// request.
TEST_F(SyncPassTest, AnEmptyListAsksNothingButStillSettlesTheLibrary) {
    TaskBuilder local("task-local", 1);
    local.status(TaskStatus::Success).output({{"primaryPath", "/out/model.png"}});
    insert(local);
    insert_model("model-1", "task-local");
    insert_scene("scene-1", "task-local");

    ASSERT_TRUE(pass({}));

    EXPECT_TRUE(cloud_.requests().empty());
    EXPECT_EQ(model("model-1").status, testing::LibraryItemStatus::Success);
    EXPECT_EQ(scene("scene-1").image_path, "/out/model.png");
}

// Nine tasks lead to two queries. Groups go out in token order, so tok-a is first although tok-b
// is listed first; inside a group the ids keep the order of the list. The last five tasks lack a
// usable token or a cloud id, are finished or are local, so ct-9 is not asked about.
TEST_F(SyncPassTest, OneQueryPerTokenInTokenOrderHoldingOnlyTheTasksItMayAskAbout) {
    std::vector<task::Task> listed = {
        cloud_task("task-1", "tok-b", "ct-1"),
        cloud_task("task-2", "tok-a", "ct-2"),
        cloud_task("task-3", "tok-b", "ct-3"),
        cloud_task("task-4", "tok-b", "ct-1"),  // a repeated cloud id is asked again
        TaskBuilder("no-token", 1).cloud().status(TaskStatus::Running).output({{"cloudTaskId", "ct-9"}}),
        TaskBuilder("no-cloud-id", 1).cloud().status(TaskStatus::Running).input({{"__cloudAccessToken", sealed("tok-a")}}),
        TaskBuilder("not-sealed", 1).cloud().status(TaskStatus::Running).input({{"__cloudAccessToken", "tok-a"}}).output({{"cloudTaskId", "ct-9"}}),
        cloud_task("finished", "tok-a", "ct-9").status(TaskStatus::Success),
        cloud_task("local", "tok-a", "ct-9").build(),
    };
    // Everything else about this task qualifies, so the executor type alone has to keep it out.
    listed.back().executor_type = task::ExecutorType::Local;

    // No record was reported, so both answers are empty arrays. The pass still succeeds: an id the
    // cloud says nothing about is no error.
    ASSERT_TRUE(pass(listed));

    const auto sent = queries();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-a");
    EXPECT_EQ(JsonValue::parse(sent[0].body), JsonValue::parse(R"({"taskIds":["ct-2"]})"));
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-b");
    EXPECT_EQ(JsonValue::parse(sent[1].body), JsonValue::parse(R"({"taskIds":["ct-1","ct-3","ct-1"]})"));
}

// Status words are matched with their case: "running" sets 0.75, while "Running" and "processing"
// are taken as still unfinished and set 0.55. Failed and canceled leave the progress at 0.4 and
// send one refund.
TEST_F(SyncPassTest, EachCloudStatusMovesTheTaskAsItShould) {
    struct Case {
        const char* name;
        const char* status;
        JsonValue extra;
        TaskStatus expected;
        std::optional<float> progress;
        std::optional<std::string> error;
        std::size_t refunds;
        testing::LibraryItemStatus library;
        // Not always the same as the task's error. With no errorMessage the task gets a stock text
        // and the item none; an empty errorMessage is kept as an empty text in both; a canceled
        // task has no error while its item has a message.
        std::optional<std::string> library_message;
    };
    using testing::LibraryItemStatus;
    const Case cases[] = {
        {"running", "running", JsonValue::object(), TaskStatus::Running, 0.75f, std::nullopt, 0,
         LibraryItemStatus::Generating, std::nullopt},
        {"Running in another case", "Running", JsonValue::object(), TaskStatus::Running, 0.55f, std::nullopt, 0,
         LibraryItemStatus::Generating, std::nullopt},
        {"an unknown word", "processing", JsonValue::object(), TaskStatus::Running, 0.55f, std::nullopt, 0,
         LibraryItemStatus::Generating, std::nullopt},
        {"failed with a message", "failed", {{"errorMessage", "provider quota"}}, TaskStatus::Failed, 0.4f,
         "provider quota", 1, LibraryItemStatus::Failed, "provider quota"},
        {"failed without a message", "failed", JsonValue::object(), TaskStatus::Failed, 0.4f, "cloud task failed", 1,
         LibraryItemStatus::Failed, std::nullopt},
        {"failed with an empty message", "failed", {{"errorMessage", ""}}, TaskStatus::Failed, 0.4f, "", 1,
         LibraryItemStatus::Failed, ""},
        {"canceled", "canceled", JsonValue::object(), TaskStatus::Canceled, 0.4f, std::nullopt, 1,
         LibraryItemStatus::Failed, "任务已取消"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows and recorded requests pile up over the cases, so each case needs ids of its own for
        // its refund count to start from zero.
        const std::string id = "task-" + std::to_string(++row);
        const std::string cloud_id = "ct-" + std::to_string(row);
        insert(cloud_task(id, "tok-a", cloud_id));
        insert_model("model-" + id, id);
        cloud_tasks_.report(cloud_id, c.status, c.extra);

        ASSERT_TRUE(pass({stored(id)}));

        const task::Task task = stored(id);
        EXPECT_EQ(task.status, c.expected);
        EXPECT_EQ(task.progress, c.progress);
        EXPECT_EQ(task.error, c.error);
        EXPECT_EQ(refunds_of(id), c.refunds);
        EXPECT_EQ(model("model-" + id).status, c.library);
        EXPECT_EQ(model("model-" + id).error_message, c.library_message);
        if (c.expected == TaskStatus::Running) {
            EXPECT_EQ(task.output->at("cloudTaskId"), cloud_id);
            // The echo is the task's input without __cloudAccessToken, so the sealed token is not
            // copied into the output.
            EXPECT_EQ(task.output->at("echo"), (JsonValue{{"prompt", "red bag"}}));
        } else {
            // The failed and canceled roads keep the output the task had.
            EXPECT_EQ(task.output, (JsonValue{{"cloudTaskId", cloud_id}, {"provider", "fal"}}));
        }
    }
}

// The children have different tokens and are therefore moved by two separate queries. The root has
// neither token nor cloud id, so its step from Queued to Running can only come from its children.
TEST_F(SyncPassTest, AGroupRootFollowsItsChildrenMovedByOnePass) {
    insert(TaskBuilder("root", 1).role(task::TaskRole::GroupRoot).cloud().status(TaskStatus::Queued));
    insert(cloud_task("child-1", "tok-a", "ct-1").parent("root").status(TaskStatus::Queued));
    insert(cloud_task("child-2", "tok-b", "ct-2").parent("root").status(TaskStatus::Queued));
    cloud_tasks_.report("ct-1", "running");
    cloud_tasks_.report("ct-2", "failed");

    ASSERT_TRUE(pass_over_stored());

    EXPECT_EQ(stored("child-1").status, TaskStatus::Running);
    EXPECT_EQ(stored("child-2").status, TaskStatus::Failed);
    // Recomputed after both children moved: one running child keeps the group running.
    EXPECT_EQ(stored("root").status, TaskStatus::Running);
}

// Groups are tried in the order tok-a, tok-b, tok-c. The first two get 401 and their rows stay as
// they were, yet the third is still asked and its task moves to 0.75. Each refused group leaves
// one log line, and the pass as a whole reports failure.
TEST_F(SyncPassTest, ARefusedTokenGroupDoesNotKeepTheLaterGroupsWaiting) {
    insert(cloud_task("task-1", "tok-a", "ct-1"));
    insert(cloud_task("task-2", "tok-b", "ct-2"));
    insert(cloud_task("task-3", "tok-c", "ct-3"));
    for (const char* id : {"ct-1", "ct-2", "ct-3"}) cloud_tasks_.report(id, "running");
    cloud_tasks_.refuse("tok-a");
    cloud_tasks_.refuse("tok-b");
    vantro::testing::LogCapture log;

    auto passed = pass_over_stored();

    ASSERT_FALSE(passed);
    // The first group's error, once every group was tried.
    EXPECT_NE(passed.message().find("401"), std::string::npos) << passed.message();
    EXPECT_EQ(queries().size(), 3u);
    EXPECT_EQ(stored("task-1").progress, 0.4f);
    EXPECT_EQ(stored("task-3").progress, 0.75f);
    EXPECT_EQ(log.lines_with("cloud sync batch had errors (will retry next cycle): ").size(), 2u);
}

TEST_F(SyncPassTest, ATaskThatCannotBeWrittenDoesNotKeepTheRestOfItsGroupWaiting) {
    insert(cloud_task("task-1", "tok-a", "ct-1", 1));
    insert(cloud_task("task-2", "tok-a", "ct-2", 2));
    cloud_tasks_.report("ct-1", "running");
    cloud_tasks_.report("ct-2", "running");
    // The trigger belongs to the database schema, so it also stops updates made through database_,
    // although raw() is a connection of its own. Only task-1 is refused; task-2 comes from the
    // same query and must still be written before the error is returned.
    raw().exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON tasks WHEN NEW.id = 'task-1' "
        "BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END");

    auto passed = pass_over_stored();

    ASSERT_FALSE(passed);
    EXPECT_NE(passed.message().find("disk refused the write"), std::string::npos) << passed.message();
    EXPECT_EQ(stored("task-2").progress, 0.75f);
}

TEST_F(SyncPassTest, ATaskHeldByAnotherActorIsLeftToItAndTakenUpByTheNextPass) {
    insert(cloud_task("task-1", "tok-a", "ct-1"));
    cloud_tasks_.report("ct-1", "failed", {{"errorMessage", "gone"}});
    {
        // The claim lasts to the end of this block. The pass runs on the same thread, so it has to
        // skip a held task: waiting for the claim would never end. Skipping counts as success and
        // sends no refund, and the same call settles the task once the claim is gone.
        auto held = TaskClaim::try_claim("task-1");
        ASSERT_TRUE(held);
        ASSERT_TRUE(pass_over_stored());
        EXPECT_EQ(stored("task-1").status, TaskStatus::Running);
        EXPECT_EQ(refunds_of("task-1"), 0u);
    }
    ASSERT_TRUE(pass_over_stored());
    EXPECT_EQ(stored("task-1").status, TaskStatus::Failed);
    EXPECT_EQ(refunds_of("task-1"), 1u);
}

TEST_F(SyncPassTest, ATaskSettledSinceItWasListedIsLeftAlone) {
    insert(cloud_task("task-1", "tok-a", "ct-1"));
    // This copy still says Running when the row is already failed. The pass has to go by the row:
    // following the copy would replace the executor's error with the cloud's and send a refund.
    const task::Task listed = stored("task-1");
    ASSERT_TRUE(tasks().fail_task("task-1", "settled by the executor"));
    cloud_tasks_.report("ct-1", "failed", {{"errorMessage", "cloud says failed"}});

    ASSERT_TRUE(pass({listed}));

    EXPECT_EQ(stored("task-1").error, "settled by the executor");
    EXPECT_EQ(refunds_of("task-1"), 0u);
}

TEST_F(SyncPassTest, OverlappingPassesSettleATaskOnce) {
    constexpr int kTasks = 6;
    for (int index = 0; index < kTasks; ++index) {
        const std::string id = std::to_string(index);
        insert(cloud_task("task-" + id, "tok-a", "ct-" + id));
        cloud_tasks_.report("ct-" + id, "canceled");
    }
    std::vector<std::thread> passes;
    // All four passes may list the same six tasks. One that finds them held or already settled has
    // nothing left to do and must still return success.
    for (int index = 0; index < 4; ++index) passes.emplace_back([this] { EXPECT_TRUE(pass_over_stored()); });
    for (auto& running : passes) running.join();

    for (int index = 0; index < kTasks; ++index) {
        const std::string id = "task-" + std::to_string(index);
        EXPECT_EQ(stored(id).status, TaskStatus::Canceled) << id;
        // The refund count is the real check here: two passes settling the same task would leave
        // the same Canceled status but send two refunds.
        EXPECT_EQ(refunds_of(id), 1u) << id;
    }
}

TEST_F(SyncPassTest, AFinishedTaskWhoseFilesCannotBeSavedKeepsItsCloudResultAndIsRefundedOnce) {
    // A task with an output folder: its files must be downloaded, and the address answers 404.
    insert(cloud_task("task-1", "tok-a", "ct-1")
               .input({{"output_dir", (root_.path() / "out").string()}, {"__cloudAccessToken", sealed("tok-a")}}));
    insert_scene("scene-1", "task-1");
    // The braces make artifacts an array of one object. Its address points at the double, where
    // this test sets up no file.
    const JsonValue cloud_output{{"artifacts", {{{"type", "image"}, {"url", cloud_.origin() + "/files/gone.png"}}}}};
    cloud_tasks_.report("ct-1", "success", {{"output", cloud_output}});

    ASSERT_TRUE(pass_over_stored());

    const task::Task task = stored("task-1");
    EXPECT_EQ(task.status, TaskStatus::Failed);
    // The cloud's output is kept apart from the local outcome, so a failed task still holds what
    // the cloud delivered.
    EXPECT_EQ(task.cloud_result, cloud_output);
    EXPECT_EQ(refunds_of("task-1"), 1u);
    EXPECT_EQ(scene("scene-1").status, testing::LibraryItemStatus::Failed);
    // The wording of the error is left open; the item only has to repeat the task's.
    EXPECT_EQ(scene("scene-1").error_message, task.error);
}

class PageSyncTest : public SyncPassTest {};

// Seven names shrink to one cloud id. Blanks around a name are trimmed, the repeated name is asked
// about once, empty and unknown names are skipped, and the pending, "fal-ai" and finished tasks
// fail the candidate rule. task-unnamed would qualify but was not named. The returned list does
// not depend on the names: it holds all five stored tasks.
TEST_F(PageSyncTest, OnlyTheNamedCandidatesAreAskedAboutAndTheWholeListComesBack) {
    insert(cloud_task("task-fal", "tok-a", "ct-1"));
    insert(cloud_task("task-pending", "tok-a", "ct-2").status(TaskStatus::Pending));
    insert(cloud_task("task-other", "tok-a", "ct-3").output({{"cloudTaskId", "ct-3"}, {"provider", "fal-ai"}}));
    insert(cloud_task("task-done", "tok-a", "ct-4").status(TaskStatus::Success));
    insert(cloud_task("task-unnamed", "tok-a", "ct-5"));
    for (const char* id : {"ct-1", "ct-2", "ct-3", "ct-4", "ct-5"}) cloud_tasks_.report(id, "running");

    auto listed = sync_cloud_tasks_for_page(
        context(), {" task-fal ", "task-pending", "task-other", "task-done", "", "task-fal", "nobody"});

    ASSERT_TRUE(listed) << listed.message();
    EXPECT_EQ(listed->size(), 5u);
    ASSERT_EQ(queries().size(), 1u);
    EXPECT_EQ(JsonValue::parse(queries()[0].body), JsonValue::parse(R"({"taskIds":["ct-1"]})"));
}

// Having nothing to ask is no reason for an empty result: each call still returns the one stored
// task.
TEST_F(PageSyncTest, NoIdOrNoCandidateSendsNothing) {
    insert(cloud_task("task-pending", "tok-a", "ct-2").status(TaskStatus::Pending));
    for (const std::vector<std::string>& ids :
         {std::vector<std::string>{}, std::vector<std::string>{"  ", ""}, std::vector<std::string>{"task-pending"}}) {
        auto listed = sync_cloud_tasks_for_page(context(), ids);
        ASSERT_TRUE(listed) << listed.message();
        EXPECT_EQ(listed->size(), 1u);
    }
    EXPECT_TRUE(cloud_.requests().empty());
}

// Waits for what the loop does on its own thread, up to a generous limit.
template <class Predicate>
bool eventually(Predicate done) {
    // A steady clock, so a change of the system time can neither shorten nor stretch the limit.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(SyncPassTest, TheLoopLogsAFailedPassAndTriesAgain) {
    insert(cloud_task("task-1", "tok-a", "ct-1"));
    cloud_tasks_.report("ct-1", "running");
    cloud_tasks_.refuse("tok-a");
    vantro::testing::LogCapture log;
    std::stop_source stop;
    // The context is built here on the test's thread and moved into the lambda as a copy, so the
    // loop does not call back into the fixture.
    std::thread loop([&, context = context()] { run_sync_loop(context, std::chrono::milliseconds(20), stop.get_token()); });

    // A second query shows that the loop went on after a failed pass, and passes run one after
    // another, so the first failure has been logged by then. EXPECT rather than ASSERT matters:
    // returning early would destroy a joinable std::thread, which ends the process.
    EXPECT_TRUE(eventually([&] { return queries().size() >= 2; }));
    EXPECT_FALSE(log.lines_with("cloud task sync failed: ").empty());
    stop.request_stop();
    loop.join();
}

TEST_F(SyncPassTest, TheLoopsFirstPassNeedsNoWaitAndAStopEndsItsPause) {
    insert(cloud_task("task-1", "tok-a", "ct-1"));
    cloud_tasks_.report("ct-1", "running");
    std::stop_source stop;
    // A pause far longer than any test: only the stop can end it.
    std::thread loop([&, context = context()] { run_sync_loop(context, std::chrono::hours(1), stop.get_token()); });
    // The pause is an hour and eventually gives up after 20 seconds, so 0.75 can only come from a
    // pass made before any pause.
    EXPECT_TRUE(eventually([&] { return stored("task-1").progress == 0.75f; }));
    stop.request_stop();
    // This join returns in time only if the stop request wakes the pause. The single query counted
    // afterwards shows that waking up does not start another pass.
    loop.join();
    EXPECT_EQ(queries().size(), 1u);
}

}  // namespace
}  // namespace vantro::core::cloud_sync
