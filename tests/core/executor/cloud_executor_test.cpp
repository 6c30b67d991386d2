#include "core/executor/cloud_executor.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/cloud_sync/task_claims.h"
#include "infra/db/db_test_support.h"
#include "platform/protected_token.h"
#include "support/cloud_catalog_double.h"
#include "support/cloud_double.h"
#include "support/image_fixtures.h"
#include "support/task_builder.h"

namespace vantro::core::executor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using infra::db::Database;
using infra::db::testing::TempDir;
using task::TaskStatus;
using vantro::testing::CloudAnswer;
using vantro::testing::CloudCatalogDouble;
using vantro::testing::CloudDouble;
using vantro::testing::RecordedRequest;
using vantro::testing::TaskBuilder;

constexpr std::string_view kToken = "clear-token-5b1e";
constexpr std::string_view kDebitPath = "/points/cloud-task/debit";
constexpr std::string_view kRefundPath = "/points/cloud-task/refund";
constexpr std::int32_t kEstimate = 12;

class CloudExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(infra::db::database_path(root_.path()));
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
        catalog_->put("cloud.product_set", false).put("cloud.upload_set", true).put("cloud.model_generate", false);
        std::ofstream(image_path()) << "picture bytes";
    }

    CloudRoadContext context() const {
        infra::config::AppConfig config;
        config.cloud_api_base_url = cloud_.base_url();
        return {task::TaskRepository(*database_), config, catalog_, keys_.path(), root_.path() / "local"};
    }
    task::TaskRepository tasks() const { return task::TaskRepository(*database_); }
    fs::path image_path() const { return root_.path() / "product.png"; }

    std::string protected_token() const {
        auto sealed = platform::protect_token(keys_.path(), kToken);
        EXPECT_TRUE(sealed) << sealed.message();
        return sealed ? *sealed : std::string();
    }

    // A queued cloud task of the product with a usable token and the estimate as its points.
    task::Task insert(std::string product_type, JsonValue input = JsonValue::object(),
                      std::optional<JsonValue> output = std::nullopt) {
        if (!input.contains("__cloudAccessToken")) input["__cloudAccessToken"] = protected_token();
        auto builder = TaskBuilder("task-1", 1).cloud().status(TaskStatus::Queued).points(kEstimate).input(input);
        if (output) builder.output(*output);
        task::Task task = builder;
        task.product_type = std::move(product_type);
        auto inserted = tasks().insert(task);
        EXPECT_TRUE(inserted) << inserted.message();
        return task;
    }

    ExecutionOutcome run(const task::Task& task, std::stop_token stop = {}) {
        return run_cloud_task(context(), task, std::move(stop));
    }

    task::Task stored() const {
        auto found = tasks().get("task-1");
        EXPECT_TRUE(found && found->has_value());
        return found && found->has_value() ? **found : task::Task{};
    }

    std::vector<RecordedRequest> to(std::string_view path) const { return cloud_.requests_to("POST", std::string(path)); }

    void expect_refunded_once(std::string_view body = R"({"clientTaskId":"task-1"})") const {
        auto refunds = to(kRefundPath);
        ASSERT_EQ(refunds.size(), 1u);
        EXPECT_EQ(refunds[0].body, body);
        EXPECT_EQ(refunds[0].header("Authorization"), "Bearer " + std::string(kToken));
        const task::Task after = stored();
        EXPECT_EQ(after.input["__cloudPointsDebited"], false);
        EXPECT_EQ(after.points_spent, 0);
    }

    TempDir root_;
    TempDir keys_;
    std::optional<Database> database_;
    CloudDouble cloud_;
    std::shared_ptr<CloudCatalogDouble> catalog_ = std::make_shared<CloudCatalogDouble>();
};

TEST_F(CloudExecutorTest, WithoutAUsableTokenNothingIsWrittenOrSent) {
    TempDir other_keys;
    auto foreign = platform::protect_token(other_keys.path(), kToken);
    ASSERT_TRUE(foreign);
    for (const JsonValue& token : {JsonValue(42), JsonValue(*foreign), JsonValue(std::string(kToken))}) {
        infra::db::testing::RawDb(infra::db::database_path(root_.path())).exec("DELETE FROM tasks");
        auto task = insert("cloud.product_set", {{"__cloudAccessToken", token}});
        auto outcome = run(task);
        ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Failed) << token.dump();
        EXPECT_EQ(outcome.error(), "cloud task is missing access token");
        EXPECT_EQ(stored().status, TaskStatus::Queued);
        EXPECT_EQ(stored().progress, 0.0f);
    }
    infra::db::testing::RawDb(infra::db::database_path(root_.path())).exec("DELETE FROM tasks");
    auto missing = insert("cloud.product_set");
    infra::db::testing::RawDb(infra::db::database_path(root_.path())).exec("UPDATE tasks SET input_json = '{}'");
    EXPECT_EQ(run(missing).error(), "cloud task is missing access token");
    EXPECT_THAT(cloud_.requests(), IsEmpty());
}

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
        infra::db::testing::RawDb(infra::db::database_path(root_.path())).exec("DELETE FROM tasks");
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

TEST_F(CloudExecutorTest, ARefusedDebitShowsNoPointsSpentAndRefundsNothing) {
    for (const auto& answer : {CloudAnswer::json(R"({"message":"  "})", 409), CloudAnswer::status_only(402, "{}")}) {
        infra::db::testing::RawDb(infra::db::database_path(root_.path())).exec("DELETE FROM tasks");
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
        auto held = cloud_sync::TaskClaim::try_claim("task-1");
        ASSERT_TRUE(held);
        EXPECT_EQ(run(task).kind(), ExecutionOutcome::Kind::Released);
        EXPECT_EQ(stored().status, TaskStatus::Queued);
    }
    ASSERT_TRUE(tasks().complete_task("task-1", JsonValue{{"done", true}}, std::nullopt));
    EXPECT_EQ(run(task).kind(), ExecutionOutcome::Kind::Released) << "finished since the worker loaded it";
    EXPECT_EQ(stored().status, TaskStatus::Success);
    EXPECT_THAT(cloud_.requests(), IsEmpty());
}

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

TEST_F(CloudExecutorTest, AStopBeforeTheDebitChargesNothing) {
    auto task = insert("cloud.product_set");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(run(task, stop.get_token()).kind(), ExecutionOutcome::Kind::Interrupted);
    EXPECT_THAT(cloud_.requests(), IsEmpty());
}

}  // namespace
}  // namespace vantro::core::executor
