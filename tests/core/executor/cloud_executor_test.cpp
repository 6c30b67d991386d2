/*
 * Runs cloud tasks that end before the cloud has created anything, and checks what they leave
 * behind. A test inserts a queued task, has it executed, then compares the outcome, the row and
 * the requests the double recorded. The order under test is token, checks of product and files,
 * debit, create; progress and points in the row show how far a run came. Claims are kept by task
 * id outside the fixture, so an outcome that lives on blocks the next run of task-1.
 */
#include "core/executor/cloud_executor.h"

#include "core/cloud_sync/task_claims.h"
#include "core/executor/cloud_executor_fixture.h"

namespace vantro::core::executor {
namespace {

using namespace cloud_road_testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Three tokens that cannot be used: one that is no text, one sealed under another key folder, and
// the clear text itself, refused although it is the right one. Progress stays 0, so not even the
// started mark is written.
TEST_F(CloudExecutorTest, WithoutAUsableTokenNothingIsWrittenOrSent) {
    TempDir other_keys;
    auto foreign = platform::protect_token(other_keys.path(), kToken);
    ASSERT_TRUE(foreign);
    for (const JsonValue& token : {JsonValue(42), JsonValue(*foreign), JsonValue(std::string(kToken))}) {
        clear_tasks(root_.path());
        auto task = insert("cloud.product_set", {{"__cloudAccessToken", token}});
        auto outcome = run(task);
        ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Failed) << token.dump();
        EXPECT_EQ(outcome.error(), "cloud task is missing access token");
        EXPECT_EQ(stored().status, TaskStatus::Running) << "as the worker took it";
        EXPECT_EQ(stored().progress, 0.0f);
    }
    clear_tasks(root_.path());
    auto missing = insert("cloud.product_set");
    // insert put a usable token into both the row and the returned copy, and just the row loses it
    // here. The error shows that the token is read from the row.
    infra::db::testing::RawDb(infra::db::database_path(root_.path())).exec("UPDATE tasks SET input_json = '{}'");
    EXPECT_EQ(run(missing).error(), "cloud task is missing access token");
    EXPECT_THAT(cloud_.requests(), IsEmpty());
}

// The started progress shows that the token was accepted, the untouched estimate that the debit
// was not reached. In the last case the image file holds plain text, so fitting a replacement to
// it fails on its dimensions.
TEST_F(CloudExecutorTest, ChecksBeforeTheDebitChargeNothing) {
    struct Case {
        std::string product_type;
        JsonValue input;
        std::string error;
    };
    const std::string missing = (root_.path() / "gone.png").string();
    const std::vector<Case> cases{
        {"cloud.unknown", JsonValue::object(), "product not found: cloud.unknown"},
        {"cloud.upload_set", {{"image", missing}}, "input image does not exist: " + missing},
        {"cloud.upload_set", JsonValue::object(), "cloud.upload_set requires input.image or reference_image path"},
        {"cloud.upload_set", {{"image", image_path().string()}, {"replacement_image", image_path().string()}},
         "failed to read base image dimensions " + image_path().string()},
    };
    for (const auto& c : cases) {
        clear_tasks(root_.path());
        auto task = insert(c.product_type, c.input);
        auto outcome = run(task);
        ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Failed) << c.error;
        EXPECT_THAT(outcome.error(), HasSubstr(c.error));
        EXPECT_EQ(stored().status, TaskStatus::Running);
        EXPECT_EQ(stored().progress, kCloudProgressStarted);
        EXPECT_EQ(stored().points_spent, kEstimate) << "no debit was tried";
    }
    EXPECT_THAT(cloud_.requests(), IsEmpty()) << "no debit, no refund, no create";
}

// A 409 with a blank message gets a fixed text, a 402 gets its status and body. Both are clear
// refusals: nothing was taken, so the estimate of 12 becomes 0 and no refund follows.
TEST_F(CloudExecutorTest, ARefusedDebitShowsNoPointsSpentAndRefundsNothing) {
    for (const auto& answer : {CloudAnswer::json(R"({"message":"  "})", 409), CloudAnswer::status_only(402, "{}")}) {
        clear_tasks(root_.path());
        auto task = insert("cloud.product_set", {{"style", "s"}});
        cloud_.queue("POST", std::string(kDebitPath), {answer});
        auto outcome = run(task);
        ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Failed);
        EXPECT_EQ(outcome.error(), answer.status == 409 ? "积分余额不足。" : "cloud points debit failed: 402 Payment Required {}");
        EXPECT_EQ(stored().points_spent, 0);
        EXPECT_FALSE(stored().input.contains("__cloudPointsDebited"));
    }
    EXPECT_THAT(to(kRefundPath), IsEmpty());
    EXPECT_THAT(to("/tasks"), IsEmpty());
}

// A 502 leaves open whether the charge was made, so a refund is sent, unlike after a refusal. Both
// bodies must name the same trimmed cycle, "cyc". The model key is trimmed as modelKey but stays "
// m-1 " in billingFactors.
TEST_F(CloudExecutorTest, ADebitWhoseAnswerWasLostIsRefundedForItsCycle) {
    auto task = insert("cloud.product_set", {{"model_key", " m-1 "}, {"__cloudPointsLedgerCycle", " cyc "}});
    cloud_.queue("POST", std::string(kDebitPath), {CloudAnswer::status_only(502, "gateway")});
    auto outcome = run(task);
    ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error(), "cloud points debit failed: 502 Bad Gateway gateway");
    auto debits = to(kDebitPath);
    ASSERT_EQ(debits.size(), 1u);
    EXPECT_EQ(debits[0].body, R"({"billingFactors":{"model_key":" m-1 "},"clientTaskId":"task-1",)"
                              R"("ledgerCycleId":"cyc","modelKey":"m-1","productType":"cloud.product_set"})");
    expect_refunded_once(R"({"clientTaskId":"task-1","ledgerCycleId":"cyc"})");
    EXPECT_THAT(to("/tasks"), IsEmpty());
}

TEST_F(CloudExecutorTest, ATaskSomeoneElseHoldsOrFinishedIsLeftAlone) {
    auto task = insert("cloud.product_set");
    {
        // The block ends the claim, so the second run is stopped by the finished row and not by
        // the claim.
        auto held = cloud_sync::TaskClaim::try_claim("task-1");
        ASSERT_TRUE(held);
        EXPECT_EQ(run(task).kind(), ExecutionOutcome::Kind::Released);
        EXPECT_EQ(stored().status, TaskStatus::Running) << "as the worker took it";
    }
    ASSERT_TRUE(tasks().complete_task("task-1", JsonValue{{"done", true}}, std::nullopt));
    EXPECT_EQ(run(task).kind(), ExecutionOutcome::Kind::Released) << "finished since the worker loaded it";
    EXPECT_EQ(stored().status, TaskStatus::Success);
    EXPECT_THAT(cloud_.requests(), IsEmpty());
}

TEST_F(CloudExecutorTest, ATaskCanceledBeforeTheWorkerTookItIsNeverDebited) {
    auto task = insert("cloud.product_set");
    ASSERT_TRUE(task::cancel_task(tasks(), "task-1"));
    EXPECT_EQ(run(task).kind(), ExecutionOutcome::Kind::Released);
    EXPECT_THAT(cloud_.requests(), IsEmpty());
    EXPECT_EQ(stored().status, TaskStatus::Canceled);
    EXPECT_EQ(stored().points_spent, kEstimate);

    // Handed over without being taken: the first write finds it not running.
    infra::db::testing::RawDb(infra::db::database_path(root_.path())).exec("UPDATE tasks SET status = 'queued'");
    // Called directly, since run() would make the task running first. The canceled row above gave
    // Released; a queued one gives Failed.
    auto untaken = run_cloud_task(context(), task);
    ASSERT_EQ(untaken.kind(), ExecutionOutcome::Kind::Failed);
    EXPECT_EQ(untaken.error(), "task task-1 is no longer running");
    EXPECT_THAT(cloud_.requests(), IsEmpty()) << "nothing debited, nothing created";
}

// The outcome carries the claim, and the inner block ends its life. Until then nobody else can
// claim the task and act on a row whose result is still unwritten.
TEST_F(CloudExecutorTest, TheClaimIsHeldUntilTheOutcomeGoes) {
    auto task = insert("cloud.product_set");
    cloud_.queue("POST", std::string(kDebitPath), {CloudAnswer::json(R"({"message":"no"})", 409)});
    {
        auto outcome = run(task);
        EXPECT_EQ(outcome.kind(), ExecutionOutcome::Kind::Failed);
        EXPECT_FALSE(cloud_sync::TaskClaim::try_claim("task-1")) << "the worker has not recorded it yet";
    }
    EXPECT_TRUE(cloud_sync::TaskClaim::try_claim("task-1"));
}

// The stop is asked for before the run starts, and it gives a kind of its own, neither Failed nor
// Canceled.
TEST_F(CloudExecutorTest, AStopBeforeTheDebitChargesNothing) {
    auto task = insert("cloud.product_set");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(run(task, stop.get_token()).kind(), ExecutionOutcome::Kind::Interrupted);
    EXPECT_THAT(cloud_.requests(), IsEmpty());
}

}  // namespace
}  // namespace vantro::core::executor
