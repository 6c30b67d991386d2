// The cloud road's tests share one fixture: a real database, the cloud
// double, a catalog of three products and a task with a usable token.
#pragma once

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/executor/cloud_executor.h"
#include "infra/db/db_test_support.h"
#include "platform/protected_token.h"
#include "support/cloud_catalog_double.h"
#include "support/cloud_double.h"
#include "support/file_contents.h"
#include "support/task_builder.h"

namespace vantro::core::executor::cloud_road_testing {

namespace fs = std::filesystem;
using infra::db::Database;
using infra::db::testing::TempDir;
using task::TaskStatus;
using vantro::testing::CloudAnswer;
using vantro::testing::CloudCatalogDouble;
using vantro::testing::CloudDouble;
using vantro::testing::RecordedRequest;
using vantro::testing::TaskBuilder;

// protected_token seals this text for the task's input; a request is expected to carry it unsealed
// after "Bearer ".
inline constexpr std::string_view kToken = "clear-token-5b1e";
inline constexpr std::string_view kDebitPath = "/points/cloud-task/debit";
inline constexpr std::string_view kRefundPath = "/points/cloud-task/refund";
// Differs from the cost of 7 in the tests' debit answer: a row that shows 12 was not touched, 7
// was charged, 0 was refused or refunded.
inline constexpr std::int32_t kEstimate = 12;

class CloudExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(infra::db::database_path(root_.path()));
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
        catalog_->put("cloud.product_set", false).put("cloud.upload_set", true).put("cloud.model_generate", false);
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // a test reads them. They are no real picture, so reading their dimensions fails, which
        // one test relies on.
        std::ofstream(image_path()) << "picture bytes";
    }

    // Needs the database that SetUp opened. The key folder is the one protected_token seals with;
    // a token sealed under another folder is refused.
    CloudRoadContext context() const {
        infra::config::AppConfig config;
        config.cloud_api_base_url = cloud_.base_url();
        return {task::TaskRepository(*database_), config, catalog_, keys_.path(), root_.path() / "local"};
    }
    task::TaskRepository tasks() const { return task::TaskRepository(*database_); }
    fs::path image_path() const { return root_.path() / "product.png"; }

    std::string protected_token() const {
        auto sealed = platform::protect_token(keys_.path(), kToken);
        // EXPECT instead of ASSERT, because ASSERT returns without a value and does not compile in
        // a function that returns one.
        EXPECT_TRUE(sealed) << sealed.message();
        return sealed ? *sealed : std::string();
    }

    // A queued cloud task of the product with a usable token and the estimate as its points.
    task::Task insert(std::string product_type, JsonValue input = JsonValue::object(),
                      std::optional<JsonValue> output = std::nullopt) {
        // A test that brings its own token, such as a broken one, keeps it.
        if (!input.contains("__cloudAccessToken")) input["__cloudAccessToken"] = protected_token();
        auto builder = TaskBuilder("task-1", 1).cloud().status(TaskStatus::Queued).points(kEstimate).input(input);
        if (output) builder.output(*output);
        task::Task task = builder;
        task.product_type = std::move(product_type);
        auto inserted = tasks().insert(task);
        EXPECT_TRUE(inserted) << inserted.message();
        // The copy as queued; what a run changes in the row is seen through stored().
        return task;
    }

    // As a worker runs it: taken from queued to running first (a task that
    // is no longer queued is handed over as it is).
    ExecutionOutcome run(const task::Task& task, std::stop_token stop = {}) {
        auto taken = tasks().start_running(task.id);
        EXPECT_TRUE(taken) << taken.message();
        return run_cloud_task(context(), task, std::move(stop));
    }

    // An absent row fails the test and gives an empty task, so the checks after it still have
    // something to read.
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

    // Declared before database_, so the database is destroyed first and its folder after it.
    TempDir root_;
    TempDir keys_;
    std::optional<Database> database_;
    CloudDouble cloud_;
    std::shared_ptr<CloudCatalogDouble> catalog_ = std::make_shared<CloudCatalogDouble>();
};

// insert uses the id task-1 each time, so a loop empties the table before the next round. Requests
// recorded by the double stay, and tests count them across rounds.
inline void clear_tasks(const fs::path& root) {
    infra::db::testing::RawDb(infra::db::database_path(root)).exec("DELETE FROM tasks");
}

}  // namespace vantro::core::executor::cloud_road_testing
