// The installation sequence: the steps the plan counts, and how a run ends
// when there is little to install, against a real manager (its database on
// disk), a catalog read from the cloud double and the runtime tree with its
// interpreter.
#include "core/preparation/installation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/db/database.h"
#include "products/catalog_fixtures.h"
#include "products/catalog_service.h"
#include "support/cloud_double.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
namespace fx = products::fixtures;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// One row gives the gaps of a plan as input and, in the last three fields, what count_steps must
// derive from them. The name only labels a failure.
struct StepCase {
    std::string name;
    bool workflow_missing;
    std::vector<std::string> missing_python;
    std::size_t listed_python;  // the package's Python packages, importable or not
    std::vector<std::string> missing_models;
    std::vector<std::string> missing_nodes;
    std::uint32_t steps;
    bool python_alone;
    bool python_before_nodes;
};

// A kind of part counts once however many items it holds, so "everything" with two nodes gives 4:
// workflow, Python, models, nodes. Listed Python alone adds nothing, but beside a missing node it
// adds a step even when importable: one listed package and n1 give 2.
TEST(InstallPlan, CountsOneStepPerPartToInstall) {
    const std::vector<StepCase> cases = {
        {"nothing missing", false, {}, 0, {}, {}, 0, false, false},
        {"nothing missing, Python listed", false, {}, 2, {}, {}, 0, false, false},
        {"workflow only", true, {}, 0, {}, {}, 1, false, false},
        {"Python only", false, {"rembg"}, 1, {}, {}, 1, true, false},
        {"models only", false, {}, 0, {"m1", "m2"}, {}, 1, false, false},
        {"nodes without Python", false, {}, 0, {}, {"n1"}, 1, false, false},
        {"nodes, Python listed but importable", false, {}, 1, {}, {"n1"}, 2, false, true},
        {"nodes and missing Python", false, {"rembg"}, 1, {}, {"n1"}, 2, false, true},
        {"everything", true, {"rembg"}, 2, {"m1"}, {"n1", "n2"}, 4, false, true},
        {"everything but nodes", true, {"rembg"}, 1, {"m1"}, {}, 3, true, false},
    };
    for (const auto& step_case : cases) {
        PackageInstallPlan plan;
        plan.workflow_missing = step_case.workflow_missing;
        plan.missing_python_packages = step_case.missing_python;
        // The entries stay blank because the table varies only how many packages are listed; the
        // missing ones are named separately in missing_python_packages.
        plan.package.dependencies.python_packages.resize(step_case.listed_python);
        plan.missing_models = step_case.missing_models;
        plan.missing_custom_nodes = step_case.missing_nodes;
        count_steps(plan);
        EXPECT_EQ(plan.step_count, step_case.steps) << step_case.name;
        // The two flags exclude each other in the table: missing Python is installed alone when no
        // node is missing, and before the nodes otherwise.
        EXPECT_EQ(plan.install_python_alone, step_case.python_alone) << step_case.name;
        EXPECT_EQ(plan.install_python_before_nodes, step_case.python_before_nodes) << step_case.name;
    }
}

// A manager over a real database, a catalog from the cloud double and a
// runtime tree whose numerical stack passes its check; the server is not started.
class Installation : public ::testing::Test {
protected:
    // The order matters: the cloud double gets its settings and catalog before the service fetches
    // them, and the runtime tree and configuration exist before the manager is built on them.
    void SetUp() override {
        testing::make_runtime_tree(folder_ / "runtime");
        config_ = testing::runtime_test_config(folder_.path());
        config_.cloud_api_base_url = cloud_.base_url();
        // CLOUD_OFF is disabled and must not reach the runtime. SHARED is also set by pkg-env
        // below, so its final value shows which source wins.
        cloud_.set_runtime_env_configs(
            R"([{"scopeType":"global","scopeRef":"","envKey":"CLOUD_ON","valueTemplate":"${runtimeRoot}/x","enabled":true,"updatedAt":1},)"
            R"({"scopeType":"global","scopeRef":"","envKey":"CLOUD_OFF","valueTemplate":"off","enabled":false,"updatedAt":1},)"
            R"({"scopeType":"global","scopeRef":"","envKey":"SHARED","valueTemplate":"from-cloud","enabled":true,"updatedAt":1}])");
        // Each product leads prepare_product down another path: an environment to apply, nothing
        // to install, a package that is not in the catalog, no package reference, a missing
        // workflow, and a product that is not local.
        cloud_.set_catalog(fx::catalog(
            {fx::product("local.env", {{"executionMode", "\"local\""}, {"productPackageRef", "\"pkg-env@1\""}}),
             fx::product("local.plain", {{"executionMode", "\"local\""}, {"productPackageRef", "\"pkg-plain@1\""}}),
             fx::product("local.unpacked", {{"executionMode", "\"local\""}, {"productPackageRef", "\"pkg-none@1\""}}),
             fx::product("local.noref", {{"executionMode", "\"local\""}}),
             fx::product("local.workflow", {{"executionMode", "\"local\""}, {"productPackageRef", "\"pkg-wf@1\""}}),
             fx::product("cloud.only")},
            {fx::package("pkg-env", "1", "local.env",
                         {{"runtime", R"({"kind":"comfyui","env":{"SHARED":"pkg","PKG_DATA":"${dataRoot}/cache"}})"}}),
             fx::package("pkg-plain", "1", "local.plain"), fx::package("pkg-wf", "1", "local.workflow")}));
        catalog_ = products::ProductCatalogService::create(config_);
        ASSERT_TRUE(catalog_->sync_catalog_from_cloud(std::nullopt));
        ASSERT_TRUE(catalog_->fetch_runtime_env_configs());
        auto database = infra::db::Database::open(folder_ / "app.db");
        ASSERT_TRUE(database) << database.message();
        // The test keeps its own share of the runtime, so it can read the overrides from the same
        // object the manager works with.
        runtime_ = std::make_shared<infra::runtime::RuntimeManager>(
            config_, infra::runtime::build_health_client().value(), platform::Environment{});
        manager_.emplace(PreparationManager::create(*catalog_, config_, *database, runtime_));
        // The installed workflows of the packages that hold nothing to install.
        for (const std::string entry : {"pkg-env", "pkg-plain"})
            testing::write_text_file(folder_ / "data/product-packages" / entry / "workspace.json", "{}");
    }

    // EXPECT is used because the ASSERT macros need a function returning void. The stop token is
    // fetched after open_run so that it belongs to the run just opened.
    RunContext open(const std::string& product_type) {
        EXPECT_TRUE(manager_->open_run(product_type, "queuedWaiting"));
        return RunContext{*manager_, product_type, manager_->run_stop_token(product_type)};
    }
    // A missing record reads as a default one, so the checks that follow fail on its values
    // instead of dereferencing an empty optional.
    PreparationProgress record(const std::string& product_type) const {
        return manager_->get_progress(product_type).value_or(PreparationProgress{});
    }

    // Members are destroyed in reverse order: the manager goes first, then the runtime and the
    // catalog, and the folder holding their files goes last.
    testing::TempFolder folder_;
    testing::CloudDouble cloud_;
    infra::config::AppConfig config_;
    std::optional<products::ProductCatalogService> catalog_;
    std::shared_ptr<infra::runtime::RuntimeManager> runtime_;
    std::optional<PreparationManager> manager_;
};

// An empty plan counts 0 steps, yet the closed record must read 1 of 1, so the total does not fall
// to zero. The workspace.json written by SetUp is what leaves this package with nothing to
// install.
TEST_F(Installation, ARunWithNothingToInstallClosesCompletedWithItsOneStepDone) {
    RunContext run = open("local.plain");
    const std::string opened_id = record("local.plain").run_id;

    auto restart = prepare_product(run);
    ASSERT_TRUE(restart) << restart.message();
    // The result has two layers: whether the preparation succeeded, and inside it whether the
    // runtime has to restart.
    EXPECT_FALSE(*restart);
    PreparationProgress closed = record("local.plain");
    EXPECT_FALSE(closed.running);
    EXPECT_EQ(closed.phase, PreparationPhase::Completed);
    EXPECT_EQ(closed.completed_steps, 1u) << "a completed run shows every step done";
    EXPECT_EQ(closed.total_steps, 1u);
    EXPECT_EQ(closed.run_id, opened_id) << "the plan's record keeps the run the command opened";
    ASSERT_FALSE(closed.logs.empty());
    EXPECT_EQ(closed.logs.front(), "checkingMissingResources");
    EXPECT_EQ(closed.logs.back(), "pluginInstalled");
    auto history = manager_->repository().list_runs(std::string_view("local.plain"));
    ASSERT_TRUE(history) << history.message();
    ASSERT_EQ(history->size(), 1u) << "one run, one history row";
    EXPECT_EQ(history->front().phase, PreparationPhase::Completed);
}

TEST_F(Installation, ARuntimeEnvironmentIsHandedToTheRuntimeAndEndsTheRunWaitingForARestart) {
    RunContext run = open("local.env");

    auto restart = prepare_product(run);
    ASSERT_TRUE(restart) << restart.message();
    EXPECT_TRUE(*restart);
    PreparationProgress waiting = record("local.env");
    // The run stays open although prepare_product has returned, because the restart is still to
    // come; closing the record here would report the product ready too early.
    EXPECT_TRUE(waiting.running);
    EXPECT_EQ(waiting.phase, PreparationPhase::RestartRuntime);
    EXPECT_EQ(waiting.message, "waitingRestart");
    EXPECT_THAT(waiting.logs, ::testing::Contains("runtimeEnvApplied:CLOUD_ON, PKG_DATA, SHARED"));

    // The expected paths come from the test's own folder: "${runtimeRoot}/x" must become the
    // runtime folder followed by "/x", and "${dataRoot}/cache" the data folder followed by
    // "/cache".
    const std::string runtime_root = (folder_ / "runtime").string();
    const std::string data_root = (folder_ / "data").string();
    EXPECT_THAT(runtime_->env_overrides(),
                UnorderedElementsAre(Pair("CLOUD_ON", runtime_root + "/x"), Pair("PKG_DATA", data_root + "/cache"),
                                     Pair("SHARED", "pkg")))
        << "enabled cloud settings expanded, the package's values over them";
}

TEST_F(Installation, ACancelMadeWhileThePlanIsWorkedOutEndsTheRunBeforeAnyStep) {
    RunContext run = open("local.workflow");
    // The flag is raised before prepare_product starts, so the outcome does not depend on timing.
    manager_->cancel("local.workflow");

    auto restart = prepare_product(run);
    ASSERT_FALSE(restart);
    EXPECT_EQ(restart.message(), "preparation canceled");
    // prepare_product only returns the cancel text. The record stays as cancel() left it until
    // run_and_record closes it.
    EXPECT_EQ(record("local.workflow").message, "cancelRequested") << "the cancel is not lost; the thread records it";
    EXPECT_FALSE(fs::exists(folder_ / "data/product-packages/pkg-wf")) << "the workflow step never ran";
}

// The plan is built by hand and passed straight to install_product_package, so the check under
// test is the one made there and not the earlier one in prepare_product.
TEST_F(Installation, ACancelBetweenStepsEndsTheInstallationAtTheNextStep) {
    RunContext run = open("local.workflow");
    PackageInstallPlan plan;
    plan.product_type = "local.workflow";
    plan.package = catalog_->find_product_package("pkg-wf@1").value();
    plan.workflow_missing = true;
    // The counts derive from the missing parts, so this call has to follow the assignments above;
    // here it yields one step.
    count_steps(plan);
    manager_->cancel("local.workflow");

    auto restart = install_product_package(run, plan);
    ASSERT_FALSE(restart);
    EXPECT_EQ(restart.message(), "preparation canceled");
    EXPECT_FALSE(fs::exists(folder_ / "data/product-packages/pkg-wf"));
}

TEST_F(Installation, ProductsThatCannotBePreparedAreReportedAndLeaveTheRecordToTheThread) {
    struct LookupCase {
        std::string product_type;
        std::string error;
    };
    // The three lookups fail at successive points: no such product, a local product without a
    // reference, and a reference to a package the catalog does not hold.
    const std::vector<LookupCase> cases = {
        {"local.missing", "product not found: local.missing"},
        {"local.noref", "local task is missing productPackageRef: local.noref"},
        {"local.unpacked", "product package not found: pkg-none@1"},
    };
    for (const auto& lookup : cases) {
        RunContext run = open(lookup.product_type);
        auto restart = prepare_product(run);
        ASSERT_FALSE(restart) << lookup.product_type;
        EXPECT_EQ(restart.message(), lookup.error);
        PreparationProgress left = record(lookup.product_type);
        EXPECT_TRUE(left.running) << lookup.product_type;
        // The single line is the one open_run wrote, which shows that the failure came before any
        // progress was recorded.
        EXPECT_THAT(left.logs, ElementsAre("queuedWaiting")) << lookup.product_type;
        // Closes the run with the returned error, the part that falls to the thread once
        // prepare_product has failed.
        manager_->run_and_record(lookup.product_type, restart.message());
    }

    RunContext cloud = open("cloud.only");
    auto restart = prepare_product(cloud);
    ASSERT_TRUE(restart) << restart.message();
    EXPECT_FALSE(*restart) << "a cloud product installs nothing";
    EXPECT_THAT(record("cloud.only").logs, ElementsAre("queuedWaiting"));
}

}  // namespace
}  // namespace vantro::core::preparation
