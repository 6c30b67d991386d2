/*
 * Checks how product_status turns a product's catalog entry, the files on disk and a runtime
 * status into a state, a message and lists of what is missing. publish_products declares a fixed
 * catalog, install_everything lays down the files of its full package, and a case then alters
 * those files, opens a run or starts the runtime before it asks. Publishing comes first, because
 * it creates the manager that answers. The runtime status is an argument, so a test takes it after
 * the start it wants to see. The last test needs no product and covers the JSON form of the
 * record.
 */
#include "core/preparation/readiness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/preparation/runtime_product_fixture.h"
#include "infra/json/record.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::node_of;

// The path is relative to the runtime's comfyui/models folder, where install_everything writes the
// matching file.
products::ModelDependency model_of(std::string id, std::string path) {
    products::ModelDependency model;
    model.id = std::move(id);
    model.path = std::move(path);
    return model;
}

// The id is the name looked for in the interpreter: "json" is part of Python's standard library,
// so it is found although no test installs it.
products::PythonPackageDependency python_of(std::string id) {
    products::PythonPackageDependency python;
    python.id = std::move(id);
    python.install_strategy = "pip";
    python.version = "1.0";
    return python;
}

// A package of two nodes (one of two classes), two models and one Python
// package that the runtime's interpreter imports; one that lacks everything;
// a local product without a package, and a cloud product.
void publish_products(testing::RuntimeProduct& product) {
    auto package = testing::package_of("pk", "local.p");
    package.dependencies.custom_nodes = {node_of("a", {"AlphaNode"}), node_of("b", {"BetaOne", "BetaTwo"})};
    package.dependencies.models = {model_of("m1", "checkpoints/one.safetensors"), model_of("m2", "two.bin")};
    package.dependencies.python_packages = {python_of("json")};
    // No test writes files for this package, so its workflow, node x and Python package are all
    // missing. It declares no models, which is why the longest message below has no model reason.
    auto bare = testing::package_of("bare", "local.bare");
    bare.dependencies.custom_nodes = {node_of("x", {})};
    bare.dependencies.python_packages = {python_of("package_nobody_installed")};
    // Two entries are there to fail: local.noref has no package reference, and local.gone refers
    // to gone@1, which is not among the packages published.
    product.publish({testing::local_product("local.p", "pk@1"), testing::local_product("local.bare", "bare@1"),
                     testing::local_product("local.noref", std::nullopt),
                     testing::local_product("local.gone", "gone@1"), testing::cloud_product("cloud.p")},
                    {package, bare});
}

// Writes files for package pk only. The workflow folder wf-pk is the source entry that package_of
// derives from the id, and tiny contents are enough, since the cases expect these pieces to count
// as present.
void install_everything(const testing::RuntimeProduct& product) {
    testing::write_text_file(product.folder() / "data/product-packages/wf-pk/workspace.json", "{}");
    product.write_node("a", {"AlphaNode"});
    product.write_node("b", {"BetaOne", "BetaTwo"});
    testing::write_text_file(product.runtime_root() / "comfyui/models/checkpoints/one.safetensors", "1");
    testing::write_text_file(product.runtime_root() / "comfyui/models/two.bin", "2");
}

TEST(ProductReadiness, ReasonsFollowWhatIsMissing) {
    using Product = testing::RuntimeProduct;
    // The fields after the message default to "nothing missing", so a row spells out only the gaps
    // it expects.
    struct Case {
        std::string name;
        std::string product_type;
        // Runs after the catalog is published and before the runtime may start, so it can both
        // change files and open a run on the manager.
        std::function<void(Product&)> arrange;
        bool runtime_started;
        ProductPreparationState status;
        std::string message;
        bool missing_runtime = false;
        bool missing_workflow = false;
        Strings models{};
        Strings nodes{};
        Strings python{};
    };
    const Case cases[] = {
        {"cloud", "cloud.p", [](Product&) {}, false, ProductPreparationState::Ready, "cloudNoLocalRuntime"},
        {"a run of the product is going on", "local.p", [](Product& p) { p.open_run("local.p"); }, false,
         ProductPreparationState::Preparing, "queuedWaiting"},
        {"all installed, runtime stopped: an existing folder is enough", "local.p",
         [](Product& p) {
             install_everything(p);
             // Drops BetaTwo, which the package declares. With the runtime stopped this goes
             // unreported, because only the folder is looked at; the same files with a running
             // server give the missing node b two rows below.
             p.write_node("b", {"BetaOne"});
         },
         false, ProductPreparationState::NotReady, "notReadyReasons:reasonRuntimeNotReady", true},
        {"all installed and running", "local.p", [](Product& p) { install_everything(p); }, true,
         ProductPreparationState::Ready, "localReady"},
        {"a declared class the server lacks", "local.p",
         [](Product& p) {
             install_everything(p);
             // Overwrites the node's file before the server starts, so BetaOne is registered and
             // BetaTwo is not. One absent class is enough to report the node, by its id b and not
             // by the class name.
             p.write_node("b", {"BetaOne"});
         },
         true, ProductPreparationState::NotReady, "notReadyReasons:reasonMissingNodes:b", false, false, {}, {"b"}},
        {"two models and the workflow missing", "local.p",
         [](Product& p) {
             install_everything(p);
             // The node folders stay, so just two reasons remain. Reasons are joined with "|" and
             // the ids within one reason with ", ", as in "reasonMissingModels:m1, m2".
             fs::remove_all(p.folder() / "data/product-packages");
             fs::remove_all(p.runtime_root() / "comfyui/models");
         },
         true, ProductPreparationState::NotReady, "notReadyReasons:reasonWorkflowMissing|reasonMissingModels:m1, m2",
         false, true, {"m1", "m2"}},
        {"every reason, in order", "local.bare", [](Product&) {}, false, ProductPreparationState::NotReady,
         "notReadyReasons:reasonRuntimeNotReady|reasonWorkflowMissing|reasonMissingNodes:x|"
         "reasonMissingPython:package_nobody_installed",
         true, true, {}, {"x"}, {"package_nobody_installed"}},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        // A new product for each row keeps files, runs and a started server from leaking into the
        // next one.
        Product product;
        publish_products(product);
        expected.arrange(product);
        if (expected.runtime_started) product.start_runtime();
        const auto runtime_status = product.runtime().status();
        // Confirms the premise of the row; otherwise a server that failed to start would show up
        // as a puzzling difference in the reasons.
        ASSERT_EQ(runtime_status.state == infra::runtime::RuntimeState::Ready, expected.runtime_started);

        auto status = product_status(product.manager(), expected.product_type, runtime_status, false);
        ASSERT_TRUE(status) << status.message();
        EXPECT_EQ(status->status, expected.status);
        EXPECT_EQ(status->message, expected.message);
        EXPECT_EQ(status->missing_runtime, expected.missing_runtime);
        EXPECT_EQ(status->missing_workflow, expected.missing_workflow);
        EXPECT_EQ(status->missing_models, expected.models);
        EXPECT_EQ(status->missing_custom_nodes, expected.nodes);
        EXPECT_EQ(status->missing_python_packages, expected.python);
        EXPECT_EQ(status->execution_mode, expected.product_type == "cloud.p" ? "cloud" : "local");
        auto lightweight = product_status(product.manager(), expected.product_type, runtime_status, true);
        ASSERT_TRUE(lightweight);
        EXPECT_EQ(*lightweight, *status) << "the lightweight flag changes nothing";
    }
}

// Everything is installed and the server is running, so the absent status is the sole cause of the
// reason. It shows that product_status goes by its argument and does not ask the runtime itself.
TEST(ProductReadiness, AMissingRuntimeStatusCountsAsNotReady) {
    testing::RuntimeProduct product;
    publish_products(product);
    install_everything(product);
    product.start_runtime();
    auto status = product_status(product.manager(), "local.p", std::nullopt, false);
    ASSERT_TRUE(status) << status.message();
    EXPECT_EQ(status->message, "notReadyReasons:reasonRuntimeNotReady");
    EXPECT_TRUE(status->missing_runtime);
}

TEST(ProductReadiness, OnlyTheLookUpsFail) {
    testing::RuntimeProduct product;
    publish_products(product);
    // The last error names the package reference, gone@1, while the other two name the product
    // type.
    const std::pair<std::string, std::string> cases[] = {
        {"local.none", "product not found: local.none"},
        {"local.noref", "local task is missing productPackageRef: local.noref"},
        {"local.gone", "product package not found: gone@1"},
    };
    for (const auto& [product_type, error] : cases) {
        auto status = product_status(product.manager(), product_type, product.runtime().status(), false);
        ASSERT_FALSE(status) << product_type;
        EXPECT_EQ(status.message(), error);
    }
    // The same product failed just above for want of a package reference. An open run now gives
    // Preparing, which pins the order of the two checks.
    product.open_run("local.noref");
    auto running = product_status(product.manager(), "local.noref", product.runtime().status(), false);
    ASSERT_TRUE(running) << "a running preparation answers before the package is looked up: " << running.message();
    EXPECT_EQ(running->status, ProductPreparationState::Preparing);
}

TEST(ProductReadiness, TheRecordWritesEveryKeyInItsOrder) {
    // Fields left unset show their defaults in the text: the state is not_ready, the package
    // reference null, the flags false and the other lists empty arrays, not left out.
    ProductPreparationStatus status;
    status.product_type = "p";
    status.execution_mode = "local";
    status.message = "m";
    status.missing_models = {"m1"};
    EXPECT_EQ(infra::json::write_text(status),
              R"({"productType":"p","executionMode":"local","status":"not_ready","message":"m",)"
              R"("productPackageRef":null,"missingRuntime":false,"missingWorkflow":false,"missingModels":["m1"],)"
              R"("missingCustomNodes":[],"missingPythonPackages":[]})");
    const std::pair<ProductPreparationState, std::string> words[] = {
        {ProductPreparationState::NotReady, "not_ready"}, {ProductPreparationState::Preparing, "preparing"},
        {ProductPreparationState::Ready, "ready"},        {ProductPreparationState::Outdated, "outdated"},
        {ProductPreparationState::Broken, "broken"},
    };
    for (const auto& [state, word] : words) {
        status.status = state;
        // The key and both quotes are part of the search, so "ready" cannot match inside
        // "not_ready".
        EXPECT_THAT(infra::json::write_text(status), ::testing::HasSubstr("\"status\":\"" + word + "\""));
    }
}

}  // namespace
}  // namespace vantro::core::preparation
