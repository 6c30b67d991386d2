// Preparing local products through the running application, as the page
// does it: the real executable in serve mode with a fresh data folder, its
// catalog from the cloud double, the runtime tree with the ComfyUI stand-in
// as its server (started, stopped and restarted by the runtime manager),
// files served from disk on loopback, a package index for Debian's pip, bare
// repositories cloned by Debian's git, and 7zz for the archives.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/db/database.h"
#include "infra/db/db_test_support.h"
#include "products/catalog_fixtures.h"
#include "support/preparation_app.h"

namespace vantro::api {
namespace {

namespace fs = std::filesystem;
namespace fx = products::fixtures;
using namespace std::chrono_literals;
using namespace testing::preparation_fixture;
using infra::db::testing::RawDb;
using testing::GitRepo;
using testing::PreparationApp;
using ::testing::Contains;

// The interrupted run carries two texts: this one as its message and single log line, the English
// one below as its error.
constexpr std::string_view kInterruptedMessage = "应用上次关闭时准备任务中断";
constexpr std::string_view kInterruptedError = "preparation interrupted by application shutdown";

// A run counts as completed only when the phase, the step counts and the running flag agree, so a
// record caught between two of these updates does not pass. The record must hold all four keys,
// because operator[] on a const json does not check for a missing one.
bool completed(const json& record) {
    return record["phase"] == "completed" && record["completedSteps"] == record["totalSteps"] &&
           !record["running"].get<bool>();
}

// The whole road of a new user: a package with a zipped workflow in a
// wrapper folder, two models (one in a sub-folder, one with its digest),
// Python packages with rembg (whose onnxruntime only the index has), two
// git nodes (one on a branch with requirements, one on a tag importing a
// package of the product), and a runtime environment.
TEST(PreparationRoad, ANewUserPreparesAProductAndTheRestartedServerLoadsItsNodes) {
    PreparationApp app;
    const fs::path wheels = app.folder() / "wheels";
    // The catalog below lists rembg and road-extra but neither onnxruntime nor nodedep. The first
    // is what rembg's module imports, the second is named only by the branch node's
    // requirements.txt, and the test later expects both in site-packages.
    app.index().add_package(wheels, {"onnxruntime", "1.23.2", "", "__version__ = '1.23.2'\n"});
    app.index().add_package(wheels, {"rembg", "2.0.67", "", "import onnxruntime\n"});
    app.index().add_package(wheels, {"road-extra", "1.0", "road_extra", "VALUE = 7\n"});
    app.index().add_package(wheels, {"nodedep", "1.0", "", "VALUE = 3\n"});

    // The one node in this workflow uses the class that the branch repository provides.
    const json workflow = {{"prompt", {{"1", {{"class_type", "RoadBranchNode"}, {"inputs", json::object()}}}}}};
    const fs::path zip_tree = app.folder() / "zip-tree";
    // The JSON sits one folder down in the archive under a name of its own. The test later reads
    // the same text from the package's workflow file, so neither the wrapper nor the name may
    // matter.
    testing::write_text_file(zip_tree / "road-wrapper/workspace.json", workflow.dump());
    testing::write_text_file(zip_tree / "road-wrapper/notes.txt", "kept beside the workflow");
    testing::pack_zip(zip_tree, app.folder() / "served/workflow.zip");
    app.files().serve_file("/workflow.zip", app.folder() / "served/workflow.zip");
    // Model contents come from a size and a second number, and equal arguments give equal bytes.
    // The different numbers here keep the two models from being mistaken for each other.
    const std::string sub_model = app.serve_bytes("/models/sub.safetensors", random_bytes(3 << 20, 1));
    const std::string digest_model = app.serve_bytes("/models/digest.bin", random_bytes(1 << 20, 2));

    // Main raises on import and only the stable branch holds a working node, so a clone that
    // stayed on the default branch would fail when the server loads it, not just in the commit
    // comparison.
    GitRepo branch_repo = app.repo("road-branch");
    branch_repo.commit({{"__init__.py", "raise ImportError('main is not the pinned branch')\n"}});
    branch_repo.branch("stable");
    const std::string branch_commit =
        branch_repo.commit({{"__init__.py", node_init("RoadBranchNode", "import nodedep")},
                            {"requirements.txt", "nodedep==1.0\n"}});
    GitRepo tag_repo = app.repo("road-tag");
    tag_repo.commit({{"__init__.py", node_init("RoadTagNode", "import road_extra")}});
    tag_repo.tag("v1.0");
    // The commit must be read before the next one is made. That later commit raises on import, so
    // checking out the tip of main instead of the tag would be noticed.
    const std::string tag_commit = tag_repo.head();
    tag_repo.commit({{"__init__.py", "raise ImportError('after the tag')\n"}});

    // The first model gives only an address, the second also the SHA-256 of the served bytes, so
    // both forms of source are exercised.
    json models = json::array(
        {{{"id", "m-sub"}, {"path", "checkpoints/road/sub.safetensors"}, {"sources", {direct(app.files().url("/models/sub.safetensors"))}}},
         {{"id", "m-digest"},
          {"path", "vae/digest.bin"},
          {"sources", {{{"type", "direct"}, {"value", app.files().url("/models/digest.bin")}, {"sha256", sha256_hex(digest_model)}}}}}});
    // Only the first node names a target folder. The second is expected under its id, which is why
    // the checks below look in RoadBranch and in road-tag.
    json nodes = json::array(
        {{{"id", "road-branch"}, {"targetDirName", "RoadBranch"}, {"nodeClasses", {"RoadBranchNode"}},
          {"sources", {app.git_source(branch_repo, "branch", "stable")}}},
         {{"id", "road-tag"}, {"nodeClasses", {"RoadTagNode"}}, {"sources", {app.git_source(tag_repo, "tag", "v1.0")}}}});
    // The third argument is the import name where it differs from the package name: road-extra is
    // imported as road_extra.
    json python = json::array({pip_package("rembg", "2.0.67"), pip_package("road-extra", "1.0", "road_extra")});
    // The placeholder in ROAD_CACHE must reach the server expanded: the test compares it with the
    // data folder's road-cache path.
    app.set_catalog({local_product("local.road", "pkg-road@1.0.0")},
                    {package_of("pkg-road", "local.road", dependencies(models, nodes, python),
                                {{"id", "wf-road"}, {"sourceEntry", "pkg-road"}, {"sources", {direct(app.files().url("/workflow.zip"))}}},
                                {{"ROAD_CACHE", "${dataRoot}/road-cache"}})});
    app.start();
    app.wait_for_runtime_ready();
    // Counted once the first server is ready, so that a larger count after the run can only come
    // from a later start.
    const auto runs_before = testing::standin_runs(app.runtime_root()).size();
    EXPECT_EQ(app.status("local.road")["status"], "not_ready");

    app.prepare("local.road");
    const json done = app.closed("local.road");
    ASSERT_TRUE(completed(done)) << done.dump();
    // Applying the runtime environment is logged but is not one of the counted steps.
    EXPECT_EQ(done["totalSteps"], 4) << "workflow, Python, models, nodes";
    EXPECT_EQ(done["message"], "pluginInstalled");
    EXPECT_TRUE(done["error"].is_null());
    // Log lines are a key, then a colon and its arguments. Ids installed together are joined with
    // a comma, while each verified node class has a line of its own as id|class. Only their
    // presence is checked, not their order.
    for (const std::string line : {"checkingMissingResources", "workflowInstalled:wf-road", "modelsInstalled:m-sub, m-digest",
                                   "shuttingDownComfyuiForNodes", "nodesInstalled:road-branch, road-tag",
                                   "runtimeEnvApplied:ROAD_CACHE", "nodeVerified:road-branch|RoadBranchNode",
                                   "nodeVerified:road-tag|RoadTagNode"})
        EXPECT_THAT(done["logs"], Contains(line)) << done.dump();

    EXPECT_EQ(testing::file_contents(app.workflow_file("pkg-road")), workflow.dump()) << "the wrapper folder is gone";
    EXPECT_EQ(testing::file_contents(app.models() / "checkpoints/road/sub.safetensors"), sub_model);
    EXPECT_EQ(testing::file_contents(app.models() / "vae/digest.bin"), digest_model);
    EXPECT_EQ(testing::checked_out_commit(app.custom_nodes() / "RoadBranch"), branch_commit);
    EXPECT_EQ(testing::checked_out_commit(app.custom_nodes() / "road-tag"), tag_commit);
    // Two of these modules come from the catalog's list, road_extra under its import name; the
    // other two are there only because something else needed them.
    for (const std::string module : {"onnxruntime", "rembg", "road_extra", "nodedep"})
        EXPECT_TRUE(fs::exists(app.site_packages() / module / "__init__.py")) << module;
    EXPECT_THAT(app.part_files(), ::testing::IsEmpty());

    const auto runs = testing::standin_runs(app.runtime_root());
    ASSERT_GT(runs.size(), runs_before) << "the server was restarted";
    // The last recorded start is the one after the run. A missing variable reads as an empty
    // string and fails the comparison instead of throwing.
    EXPECT_EQ(runs.back()["env"].value("ROAD_CACHE", ""), (app.data_root() / "road-cache").string());
    // Asks the running server itself, since files in the right folders would not show that the
    // nodes import.
    auto classes = app.server_node_classes();
    EXPECT_TRUE(classes.contains("RoadBranchNode") && classes.contains("RoadTagNode")) << ::testing::PrintToString(classes);

    const json status = app.status("local.road");
    EXPECT_EQ(status["status"], "ready") << status.dump();
    EXPECT_EQ(status["message"], "localReady");
    const json history = app.history("local.road");
    // Stops the test here on a wrong size, because the next lines index into the array.
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0]["runId"], done["runId"]);
    EXPECT_EQ(history[0]["phase"], "completed");
    EXPECT_EQ(app.history()[0]["runId"], done["runId"]) << "the history of all products holds it too";

    // Nothing is missing any more: a second run installs nothing and completes.
    const json again = app.prepare_until_closed("local.road");
    EXPECT_TRUE(completed(again)) << again.dump();
    // A run that finds nothing to install is still a run of its own, with a new id and its own
    // history row.
    EXPECT_NE(again["runId"], done["runId"]);
    EXPECT_EQ(app.history("local.road").size(), 2u);
}

TEST(PreparationRoad, BadPayloadsAndUnknownProductsGetTheirTexts) {
    PreparationApp app;
    app.set_catalog({json::parse(fx::product("cloud.only"))}, {});
    app.start();

    struct PayloadCase {
        std::string command;
        json arguments;
        std::string answer;
    };
    // The first three payloads fail while they are decoded, and the texts name the argument and
    // the command. The last one decodes and fails at the product lookup, so its text has no such
    // prefix. All four answer with status 400.
    const std::vector<PayloadCase> cases = {
        {"prepare_product", {{"payload", json::object()}},
         "invalid args `payload` for command `prepare_product`: missing field `productType`"},
        {"prepare_product", {{"payload", {{"productType", 5}}}},
         "invalid args `payload` for command `prepare_product`: invalid type: integer `5`, expected a string"},
        {"get_product_preparation_status", {{"payload", {{"productType", "cloud.only"}, {"lightweight", "true"}}}},
         "invalid args `payload` for command `get_product_preparation_status`: invalid type: string \"true\", expected a boolean"},
        {"get_product_preparation_status", PreparationApp::payload("nope"), "product not found: nope"},
    };
    for (const auto& payload_case : cases) {
        auto [status, answer] = app.call(payload_case.command, payload_case.arguments);
        EXPECT_EQ(status, 400) << payload_case.arguments.dump();
        EXPECT_EQ(answer, payload_case.answer) << payload_case.arguments.dump();
    }
    // Asking for the status of an unknown product just before must not have created a progress
    // record for it.
    EXPECT_TRUE(app.progress("nope").is_null()) << "never prepared";

    // Unlike the status command, preparing an unknown product is accepted, and the failure appears
    // in the run's record. The same text is the error and, behind its key, the last log line.
    const json unknown = app.prepare_until_closed("nope");
    EXPECT_EQ(unknown["phase"], "failed") << unknown.dump();
    EXPECT_EQ(unknown["error"], "product not found: nope");
    EXPECT_EQ(unknown["logs"].back(), "preparationFailedLog:product not found: nope");

    const json cloud = app.prepare_until_closed("cloud.only");
    EXPECT_TRUE(completed(cloud)) << "a cloud product's run closes at once: " << cloud.dump();
    EXPECT_TRUE(app.ok("cancel_prepare_product", PreparationApp::payload("cloud.only")).is_null());
    // The whole record is compared, so a late cancel may not even add a log line.
    EXPECT_EQ(app.progress("cloud.only"), cloud) << "a cancel without a running run changes nothing";
    // One row for the failed run of the unknown product and one for the cloud product: a run is
    // kept in the history even if its product does not exist.
    EXPECT_EQ(app.history().size(), 2u);
}

// How a cancel is set up: the product to prepare with one of its deliveries
// held, and how to tell that the run is inside it.
struct CancelCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    std::string name;
    // Called before the application starts, so that the catalog, the repositories and the held
    // deliveries are in place when it does.
    std::function<void(PreparationApp&)> arrange;
    // Called after the run was started. It must return only once the run has reached the held
    // point, otherwise the cancel could arrive before the work it is meant to interrupt.
    std::function<void(PreparationApp&)> wait_inside;
};

constexpr std::string_view kCancelProduct = "local.cancel";

// Builds a catalog with a single local product whose package holds the given dependencies. The
// workflow has no source, so its file is written here; without it the run would have a workflow
// that it cannot fetch.
void catalog_of_one(PreparationApp& app, const json& dependencies_json, const json& env = json::object()) {
    app.set_catalog({local_product(std::string(kCancelProduct), "pkg-cancel@1.0.0")},
                    {package_of("pkg-cancel", std::string(kCancelProduct), dependencies_json,
                                {{"id", "wf-cancel"}, {"sourceEntry", "pkg-cancel"}, {"sources", json::array()}}, env)});
    testing::write_text_file(app.workflow_file("pkg-cancel"), "{}");
}

// A model served from disk whose body stalls after its first MiB.
void stalled_model(PreparationApp& app, const std::string& name, const std::string& bytes) {
    // The path is kept in the application fixture because wait_for_stalled_delivery and
    // release_everything find the held delivery there.
    app.stalled_path = "/" + name;
    app.serve_bytes(app.stalled_path, bytes);
    // The bytes must be longer than this 1 MiB or the delivery would finish without stalling. The
    // callers pass between 2 and 4 MiB.
    app.files().stall_after(app.stalled_path, 1 << 20);
    catalog_of_one(app, dependencies(json::array({{{"id", name}, {"path", "checkpoints/" + name},
                                                   {"sources", {direct(app.files().url(app.stalled_path))}}}})));
}

// A node whose repository is served over git's plain http protocol, from
// its files, with the pack stalling after its first bytes.
void stalled_clone(PreparationApp& app, const std::string& name, const std::string& class_name, const std::string& blob) {
    GitRepo repo = app.repo(name);
    repo.commit({{"__init__.py", node_init(class_name)}, {"blob.bin", blob}});
    // Gathers all objects into one pack and drops the loose copies, so that the clone has to fetch
    // the one file that is going to stall.
    testing::run_git({"-C", repo.bare().string(), "repack", "-a", "-d", "--quiet"});
    // Plain http has no git process on the server side, so the client reads static lists of refs
    // and packs. They must be written after the repack, or they would name a pack that is gone.
    testing::run_git({"-C", repo.bare().string(), "update-server-info"});
    const std::string prefix = "/git/" + name + ".git";
    // Registers each file of the bare repository under the same relative path, which is the layout
    // git asks for, and remembers the pack's path on the way.
    for (const auto& entry : fs::recursive_directory_iterator(repo.bare())) {
        if (!entry.is_regular_file()) continue;
        const std::string path = prefix + "/" + entry.path().lexically_relative(repo.bare()).generic_string();
        app.files().serve_file(path, entry.path());
        if (entry.path().extension() == ".pack") app.stalled_path = path;
    }
    // Has to follow the loop, which is where the pack's path becomes known. The random blob hardly
    // compresses, so the pack is far longer than 64 bytes.
    app.files().stall_after(app.stalled_path, 64);
    json source = {{"type", "git"}, {"value", app.files().url(prefix)}, {"refType", "branch"}, {"ref", "main"}};
    catalog_of_one(app, dependencies(json::array(), json::array({{{"id", name}, {"nodeClasses", {class_name}},
                                                                  {"sources", {source}}}})));
}

// A failed ASSERT leaves only this helper. The calling test goes on with the failure recorded.
void wait_for_stalled_delivery(PreparationApp& app) { ASSERT_TRUE(app.files().wait_for_stall(app.stalled_path)); }

std::vector<CancelCase> cancel_cases() {
    return {
        {"DuringAModelDownload", [](PreparationApp& app) { stalled_model(app, "big.bin", random_bytes(4 << 20, 3)); },
         wait_for_stalled_delivery},
        {"DuringPip",
         [](PreparationApp& app) {
             app.index().add_package(app.folder() / "wheels", {"slow-pkg", "1.0", "slow_pkg", "VALUE = 1\n"});
             // The hold is set before the application starts, so pip's request for this package
             // waits however early it comes.
             app.index().hold("slow-pkg");
             catalog_of_one(app, dependencies(json::array(), json::array(),
                                              json::array({pip_package("slow-pkg", "1.0", "slow_pkg")})));
         },
         [](PreparationApp& app) { ASSERT_TRUE(app.index().wait_for_held_requests()); }},
        {"DuringASlowClone",
         [](PreparationApp& app) { stalled_clone(app, "slow-node", "SlowNode", random_bytes(1 << 20, 4)); },
         wait_for_stalled_delivery},
        {"BetweenTheThreadsOwnSteps",
         [](PreparationApp& app) {
             // Only a runtime environment: the installation ends at once and
             // the thread restarts the server, whose start is slow.
             catalog_of_one(app, dependencies(), {{"CANCEL_ENV", "1"}});
             // Written before the application starts, so it is in force when the run restarts the
             // server. The four seconds are the window in which the cancel has to land.
             testing::set_standin_behaviour(app.runtime_root(), {{"start_delay_ms", 4000}});
         },
         [](PreparationApp& app) {
             (void)app.progress_when(std::string(kCancelProduct),
                                     [](const json& record) { return record["message"] == "waitingRestart"; });
         }},
    };
}

// Lets every held delivery through and the server start quickly again.
void release_everything(PreparationApp& app) {
    // Called for every case, including those with pip or the slow server, in which no path was
    // ever stalled.
    if (!app.stalled_path.empty()) app.files().release(app.stalled_path);
    app.index().release();
    // An empty object takes the start delay away again.
    testing::set_standin_behaviour(app.runtime_root(), json::object());
}

class PreparationCancel : public ::testing::TestWithParam<CancelCase> {};

// Cancels a run at the point the case holds it, checks that the tree is as before, then lets go
// and runs the same product again. That second run shows that the canceled one left nothing that
// blocks a later one.
TEST_P(PreparationCancel, EndsCanceledWithNothingLeftAndTheNextRunCompletes) {
    const CancelCase& cancel_case = GetParam();
    PreparationApp app;
    cancel_case.arrange(app);
    app.start();
    app.wait_for_runtime_ready();
    // Taken after the runtime is ready, so files that the first start creates are not blamed on
    // the canceled run.
    const auto tree_before = app.installed_tree();
    const std::string product(kCancelProduct);

    app.prepare(product);
    cancel_case.wait_inside(app);
    EXPECT_TRUE(app.ok("cancel_prepare_product", PreparationApp::payload(product)).is_null());
    const json canceled = app.closed(product);
    EXPECT_EQ(canceled["phase"], "canceled") << canceled.dump();
    EXPECT_EQ(canceled["message"], "canceled");
    // A cancel is not a failure: the phase and the message say so, and the error stays null.
    EXPECT_TRUE(canceled["error"].is_null()) << canceled.dump();
    EXPECT_THAT(canceled["logs"], Contains("cancelRequestedShort"));
    // The request is logged when it arrives, and this line closes the log once the run has really
    // stopped.
    EXPECT_EQ(canceled["logs"].back(), "preparationCanceledLog");
    EXPECT_THAT(app.pip_and_git(), ::testing::IsEmpty()) << "the run's child processes end with it";
    EXPECT_THAT(app.part_files(), ::testing::IsEmpty());
    EXPECT_EQ(app.installed_tree(), tree_before) << "nothing is left under a final name or in staging";

    // Must come before the next run, which would otherwise hang at the same held delivery.
    release_everything(app);
    const json next = app.prepare_until_closed(product);
    EXPECT_TRUE(completed(next)) << next.dump();
    EXPECT_NE(next["runId"], canceled["runId"]);
    const json history = app.history(product);
    ASSERT_EQ(history.size(), 2u) << history.dump();
    // The newest run comes first, so the canceled one has moved to index 1.
    EXPECT_EQ(history[1]["phase"], "canceled") << history.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparationCancel, ::testing::ValuesIn(cancel_cases()),
                         [](const auto& test_case) { return test_case.param.name; });

TEST(PreparationRoad, TenSimultaneousStartsJoinOneRun) {
    PreparationApp app;
    const std::string bytes = random_bytes(2 << 20, 5);
    stalled_model(app, "one.bin", bytes);
    app.start();
    const std::string product(kCancelProduct);

    std::vector<std::future<std::pair<int, json>>> calls;
    // launch::async gives each call a thread of its own; the default policy could run them one
    // after another inside get(). The lambdas capture locals by reference, which holds because all
    // futures are collected below.
    for (int caller = 0; caller < 10; ++caller)
        calls.push_back(std::async(std::launch::async, [&] { return app.call("prepare_product", PreparationApp::payload(product)); }));
    for (auto& call : calls) {
        auto [status, answer] = call.get();
        EXPECT_EQ(status, 200) << answer.dump();
        // A caller that joins the running preparation gets the same empty answer as the one that
        // started it.
        EXPECT_TRUE(answer.is_null()) << answer.dump();
    }
    // The download cannot finish while it is held, so even the slowest of the ten calls found the
    // run still going. Without the stall a late call could have started a second run.
    wait_for_stalled_delivery(app);
    const std::string run_id = app.progress(product)["runId"];
    release_everything(app);
    const json done = app.closed(product);
    EXPECT_TRUE(completed(done)) << done.dump();
    EXPECT_EQ(done["runId"], run_id);
    EXPECT_EQ(app.history(product).size(), 1u) << "one run, one history row";
    // The held request is the same one that later completes: releasing it must not lead to a
    // second download.
    EXPECT_EQ(app.files().requests_to("/one.bin"), 1) << "one download";
    EXPECT_EQ(testing::file_contents(app.models() / "checkpoints/one.bin"), bytes);
}

// Both packages name the same model file and the same node folder, so two runs may be writing
// toward the same final names. The checks look at the contents afterwards and not at which run did
// the work.
TEST(PreparationRoad, TwoProductsSharingAModelAndANodePreparedAtOnceBothComplete) {
    PreparationApp app;
    const std::string model = app.serve_bytes("/shared.bin", random_bytes(2 << 20, 6));
    GitRepo repo = app.repo("shared-node");
    const std::string commit = repo.commit({{"__init__.py", node_init("SharedNode")}, {"data.txt", "whole"}});
    const json shared_model = {{"id", "shared"}, {"path", "checkpoints/shared.bin"}, {"sources", {direct(app.files().url("/shared.bin"))}}};
    const json shared_node = {{"id", "shared-node"}, {"targetDirName", "SharedNode"}, {"nodeClasses", {"SharedNode"}},
                              {"sources", {app.git_source(repo, "branch", "main")}}};
    std::vector<json> products;
    std::vector<json> packages;
    // The two products differ only in their names. Each has its own package and workflow file, and
    // the shared model and node objects are copied into both.
    for (const std::string name : {"first", "second"}) {
        products.push_back(local_product("local." + name, "pkg-" + name + "@1.0.0"));
        packages.push_back(package_of("pkg-" + name, "local." + name,
                                      dependencies(json::array({shared_model}), json::array({shared_node})),
                                      {{"id", "wf-" + name}, {"sourceEntry", "pkg-" + name}, {"sources", json::array()}}));
        testing::write_text_file(app.workflow_file("pkg-" + name), "{}");
    }
    app.set_catalog(products, packages);
    app.start();
    app.wait_for_runtime_ready();

    app.prepare("local.first");
    // Sent without waiting for the first run to close, so that the two can overlap.
    app.prepare("local.second");
    for (const std::string product : {"local.first", "local.second"}) {
        const json done = app.closed(product);
        EXPECT_TRUE(completed(done)) << product << ": " << done.dump();
    }
    EXPECT_EQ(testing::file_contents(app.models() / "checkpoints/shared.bin"), model);
    EXPECT_EQ(testing::checked_out_commit(app.custom_nodes() / "SharedNode"), commit);
    // A second file beside the module shows that the folder is a full checkout and not one that a
    // run abandoned or overwrote halfway.
    EXPECT_EQ(testing::file_contents(app.custom_nodes() / "SharedNode/data.txt"), "whole");
    EXPECT_THAT(app.part_files(), ::testing::IsEmpty());
    EXPECT_TRUE(app.server_node_classes().contains("SharedNode"));
}

// The application killed in the middle of a run: after the next start the
// run reads failed as interrupted, in memory and in both tables, and a new
// run installs what the killed one left unfinished.
struct CrashCase {
    std::string name;
    std::function<void(PreparationApp&)> arrange;
    // Looks at the final files after the second run, when the application is up again.
    std::function<void(const PreparationApp&)> check_installed;
};

std::vector<CrashCase> crash_cases() {
    return {
        {"DuringADownload", [](PreparationApp& app) { stalled_model(app, "crash.bin", random_bytes(3 << 20, 7)); },
         [](const PreparationApp& app) {
             // The expected bytes are made again from the same arguments as in the arrangement, so
             // the case needs no shared state.
             EXPECT_EQ(testing::file_contents(app.models() / "checkpoints/crash.bin"), random_bytes(3 << 20, 7));
         }},
        {"DuringAClone", [](PreparationApp& app) { stalled_clone(app, "crash-node", "CrashNode", random_bytes(1 << 20, 8)); },
         [](const PreparationApp& app) {
             // The node names no target folder, so it is installed under its id.
             EXPECT_EQ(testing::file_contents(app.custom_nodes() / "crash-node/blob.bin"), random_bytes(1 << 20, 8));
             EXPECT_TRUE(app.server_node_classes().contains("CrashNode"));
         }},
    };
}

class PreparationCrash : public ::testing::TestWithParam<CrashCase> {};

// Kills the application while a delivery is stalled, starts it on the same folders, reads the run
// from the progress command and the database, and then prepares the product again.
TEST_P(PreparationCrash, TheNextStartReadsTheRunInterruptedAndTheNextRunInstallsCleanly) {
    const CrashCase& crash_case = GetParam();
    PreparationApp app;
    crash_case.arrange(app);
    app.start();
    app.wait_for_runtime_ready();
    const std::string product(kCancelProduct);
    app.prepare(product);
    wait_for_stalled_delivery(app);
    // The id has to be read before the crash, to show that the record found afterwards is the same
    // run and not a new one.
    const std::string run_id = app.progress(product)["runId"];

    app.crash();
    // What the killed application ran on its own ends with it, as at a
    // reboot; left running it would go on writing into its staging folder.
    for (const auto& process : app.pip_and_git()) ::kill(std::stoi(process), SIGKILL);
    app.start();

    const json interrupted = app.progress(product);
    EXPECT_EQ(interrupted["runId"], run_id);
    EXPECT_FALSE(interrupted["running"].get<bool>());
    EXPECT_EQ(interrupted["phase"], "failed");
    EXPECT_EQ(interrupted["message"], kInterruptedMessage);
    EXPECT_EQ(interrupted["error"], kInterruptedError);
    // The lines the run had logged before the crash are not part of the record after it; the
    // interruption is the only entry.
    EXPECT_EQ(interrupted["logs"], json::array({kInterruptedMessage}));
    {
        // The block closes this separate connection before the next run writes to the database.
        RawDb raw(infra::db::database_path(app.app_root()));
        // Values come back as text, so a running flag that is off reads as "0". The jobs table is
        // looked up by product, the runs table below by run id.
        EXPECT_EQ(raw.rows("SELECT running, phase, message, error FROM preparation_jobs WHERE product_type = '" + product + "'"),
                  (RawDb::Rows{{"0", "failed", std::string(kInterruptedMessage), std::string(kInterruptedError)}}));
        EXPECT_EQ(raw.rows("SELECT running, phase, error FROM preparation_job_runs WHERE run_id = '" + run_id + "'"),
                  (RawDb::Rows{{"0", "failed", std::string(kInterruptedError)}}));
    }

    // The file server belongs to the test and outlived the crash, so its stall still applies until
    // it is lifted here.
    release_everything(app);
    const json next = app.prepare_until_closed(product);
    EXPECT_TRUE(completed(next)) << next.dump();
    EXPECT_THAT(app.part_files(), ::testing::IsEmpty());
    crash_case.check_installed(app);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparationCrash, ::testing::ValuesIn(crash_cases()),
                         [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace vantro::api
