#include "core/preparation/verification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/preparation/custom_nodes.h"
#include "core/preparation/runtime_product_fixture.h"
#include "support/comfyui_double.h"
#include "support/git_repos.h"

namespace vantro::core::preparation {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::node_of;

TEST(CustomNodeLoadFailedKey, JoinsItsFourPartsWithBars) {
    EXPECT_EQ(custom_node_load_failed_key("kj", "A, B", "/d/logs/comfyui.stderr.log", R"({"kj":null})"),
              R"(customNodeLoadFailed:kj|A, B|/d/logs/comfyui.stderr.log|{"kj":null})");
    // An empty fourth part still keeps its bar. The tests below rely on this when they expect a
    // message that ends in "|" because there was no diagnosis.
    EXPECT_EQ(custom_node_load_failed_key("kj", "A", "/l", ""), "customNodeLoadFailed:kj|A|/l|");
}

// Publishing is a helper rather than part of the set-up because some tests need a different
// catalog. Every test gets a RuntimeProduct of its own, so logs and node folders do not carry
// over.
class NodeVerification : public ::testing::Test {
protected:
    // Node "a" registers all it declares, "b" one of its two, "c" declares nothing.
    void publish_three_nodes() {
        auto package = testing::package_of("pk", "local.p");
        package.dependencies.custom_nodes = {node_of("a", {"AlphaNode"}), node_of("b", {"BetaOne", "BetaTwo"}),
                                             node_of("c", {})};
        package.dependencies.custom_nodes[1].target_dir_name = "beta_pack";
        product.publish({testing::local_product("local.p", "pk@1")}, {package});
        product.write_node("a", {"AlphaNode"});
        // Written under the target_dir_name set above, not under the id "b". Failure keys name the
        // id, while the manager's report is keyed by the folder, so the two differ on purpose.
        // BetaTwo is left out, which makes it the one missing class.
        product.write_node("beta_pack", {"BetaOne"});
    }

    testing::RuntimeProduct product;
};

TEST_F(NodeVerification, TheFirstNodeMissingClassesFailsWithItsOwnMissingClassesAndNoDiagnosis) {
    publish_three_nodes();
    product.start_runtime();
    auto run = product.open_run("local.p");

    auto verified = verify_custom_nodes(run);
    ASSERT_FALSE(verified);
    // Node a declares AlphaNode and has it, so the check moves on. Node b declares BetaOne and
    // BetaTwo but registers BetaOne alone, which leaves BetaTwo as the second part of the key.
    EXPECT_EQ(verified.message(), "customNodeLoadFailed:b|BetaTwo|" + product.error_log().string() + "|")
        << "a server without the manager extension answers 405: no diagnosis";
    const auto logs = product.logs("local.p");
    EXPECT_THAT(logs, Contains("nodeVerified:a|AlphaNode"));
    // Lines are matched by prefix, one at a time, because Contains with a full string would
    // overlook a line with a different tail. Node c also stands behind the failing b here; the
    // test with a and c alone shows that a node without classes adds no line even when nothing
    // fails before it.
    for (const auto& line : logs) {
        EXPECT_THAT(line, Not(StartsWith("nodeVerified:b")));
        EXPECT_THAT(line, Not(StartsWith("nodeVerified:c"))) << "a node without classes is not verified";
        EXPECT_THAT(line, Not(StartsWith("installPythonForMissingClasses:"))) << "no Python package to install";
    }
    EXPECT_TRUE(product.runtime().managed_pid()) << "verification leaves the runtime running";
}

TEST_F(NodeVerification, TheManagerDiagnosisOfAFailedImportEndsTheKey) {
    publish_three_nodes();
    // Replaces the pack that publish_three_nodes wrote, and must do so before the start. The
    // failing import keeps the whole pack from registering, so both classes are missing although
    // the pack now lists both.
    product.write_node("beta_pack", {"BetaOne", "BetaTwo"}, "import package_nobody_installed");
    product.start_runtime({{"help_flags", {"--enable-manager"}}});
    auto run = product.open_run("local.p");

    auto verified = verify_custom_nodes(run);
    ASSERT_FALSE(verified);
    const std::string prefix = "customNodeLoadFailed:b|BetaOne, BetaTwo|" + product.error_log().string() + "|";
    // This has to be an ASSERT: substr throws when the message is shorter than the prefix, which
    // would hide the real message.
    ASSERT_THAT(verified.message(), StartsWith(prefix));
    const std::string diagnosis = verified.message().substr(prefix.size());
    auto report = nlohmann::json::parse(diagnosis);
    // dump() without an indent writes no spaces or line breaks, so an unchanged round trip proves
    // the compact form. The default nlohmann object sorts its keys, so the key order is fixed as
    // well.
    EXPECT_EQ(report.dump(), diagnosis) << "written as compact JSON";
    EXPECT_EQ(report["beta_pack"]["error"], "ModuleNotFoundError: No module named 'package_nobody_installed'");
    EXPECT_THAT(testing::file_contents(product.error_log()), HasSubstr("import package_nobody_installed"))
        << "the server's traceback is in the log the key names";
}

TEST_F(NodeVerification, EachDiagnosisReplyOfTheManagerRoute) {
    using testing::ComfyEndpoint;
    using testing::InjectedFailure;
    testing::TempFolder server_folder;
    testing::ComfyUiDouble server(server_folder / "comfyui");
    server.add_node_class("AlphaNode");
    server.add_node_class("BetaOne");
    product.serve_from(server.base_url(), server.port());
    publish_three_nodes();
    const std::string prefix = "customNodeLoadFailed:b|BetaTwo|" + product.error_log().string() + "|";

    // An empty manager means that the server has no such route; a failure takes the place of the
    // normal answer. A null report, a 405 and a 500 all end in an empty diagnosis, whereas a 200
    // whose body cannot be decoded replaces the whole key with a decoding error.
    const struct {
        std::string name;
        std::optional<nlohmann::json> manager;
        std::optional<InjectedFailure> failure;
        std::string error;
    } cases[] = {
        {"a report", nlohmann::json{{"beta_pack", {{"msg", "No module named 'cv2'"}}}}, std::nullopt,
         prefix + R"({"beta_pack":{"msg":"No module named 'cv2'"}})"},
        {"a null report", nlohmann::json(nullptr), std::nullopt, prefix},
        {"no manager: 405", std::nullopt, std::nullopt, prefix},
        {"a server error", nlohmann::json::object(), InjectedFailure{500, "boom"}, prefix},
        {"a reply that is not JSON", nlohmann::json::object(),
         InjectedFailure{200, "<html>", "application/json", false},
         "failed to decode ComfyUI manager import_fail_info_bulk: "},
    };
    const auto run = product.open_run("local.p");
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        // Both settings are written in each round, empty ones included, so that a failure injected
        // for one case does not reach the next.
        server.set_manager_answer(expected.manager);
        server.set_failure(ComfyEndpoint::ImportFailInfo, expected.failure);
        auto verified = verify_custom_nodes(run);
        ASSERT_FALSE(verified);
        // The decoding error goes on with the JSON parser's own wording, so its start is compared;
        // a key is compared in full.
        if (expected.error.starts_with("customNodeLoadFailed:")) {
            EXPECT_EQ(verified.message(), expected.error);
        } else {
            EXPECT_THAT(verified.message(), StartsWith(expected.error));
        }
        // BetaOne belongs to the same pack but has loaded, so it must not appear in the request.
        EXPECT_EQ(nlohmann::json::parse(server.requests_to("/v2/customnode/import_fail_info_bulk").back().body),
                  (nlohmann::json{{"cnr_list", {"BetaTwo"}}}))
            << "asked for the missing classes only";
    }
}

TEST_F(NodeVerification, ACloudProductOrAPackageWhoseNodesAllLoadPasses) {
    auto package = testing::package_of("pk", "local.p");
    package.dependencies.custom_nodes = {node_of("a", {"AlphaNode"}), node_of("c", {})};
    product.publish({testing::local_product("local.p", "pk@1"), testing::cloud_product("cloud.p")}, {package});

    auto cloud = product.open_run("cloud.p");
    // Nothing has been started yet. A local product in this state fails with "ComfyUI is not
    // healthy", so passing here shows that a cloud product returns before the server is asked.
    EXPECT_TRUE(verify_custom_nodes(cloud)) << "the runtime is not even running";
    auto cloud_repair = repair_missing_nodes(cloud);
    ASSERT_TRUE(cloud_repair) << cloud_repair.message();
    // The repair result has two levels: the outer one tells whether it failed, the inner bool
    // whether nodes were reinstalled. False therefore means success with nothing to do.
    EXPECT_FALSE(*cloud_repair);
    EXPECT_EQ(product.logs("cloud.p"), std::vector<std::string>{"queuedWaiting"});

    product.write_node("a", {"AlphaNode"});
    product.start_runtime();
    auto run = product.open_run("local.p");
    auto verified = verify_custom_nodes(run);
    ASSERT_TRUE(verified) << verified.message();
    // The full list is compared, so it also proves that node c passed without a line of its own.
    EXPECT_EQ(product.logs("local.p"), (std::vector<std::string>{"queuedWaiting", "nodeVerified:a|AlphaNode"}));
}

TEST_F(NodeVerification, LookUpsAndAStoppedRuntimeFailWithTheirTexts) {
    auto package = testing::package_of("pk", "local.p");
    package.dependencies.custom_nodes = {node_of("a", {"AlphaNode"})};
    product.publish({testing::local_product("local.p", "pk@1"), testing::local_product("local.noref", std::nullopt),
                     testing::local_product("local.gone", "gone@1")},
                    {package});
    // The cases fail one stage later each time: the product, its package reference, the package
    // itself, then the running server.
    const struct {
        std::string product_type;
        std::string error;
    } cases[] = {
        {"local.none", "product not found: local.none"},
        {"local.noref", "local task is missing productPackageRef: local.noref"},
        {"local.gone", "product package not found: gone@1"},
        {"local.p", "ComfyUI is not healthy"},  // the runtime was never started
    };
    for (const auto& expected : cases) {
        auto run = product.open_run(expected.product_type);
        auto verified = verify_custom_nodes(run);
        ASSERT_FALSE(verified) << expected.product_type;
        EXPECT_EQ(verified.message(), expected.error);
        // Repair makes the same look-ups as verification and must report them in the same words.
        auto repaired = repair_missing_nodes(run);
        ASSERT_FALSE(repaired) << expected.product_type;
        EXPECT_EQ(repaired.message(), expected.error);
    }
}

// A node pack served from a bare git repository the test made, installed
// into the runtime the way a preparation installs it.
class NodeRepair : public ::testing::Test {
protected:
    NodeRepair() {
        repo.commit({{"__init__.py", kPackSource}});
        auto package = testing::package_of("pk", "local.p");
        auto pack = node_of("pack", {"PackNode"});
        products::DownloadSource source;
        source.type = "git";
        source.value = testing::AppRootGitFolder::source_value(repo);
        source.ref_type = "branch";
        source.ref = "main";
        // This is the pack's sole source, so deleting the repository leaves a repair with nothing
        // to fall back on.
        pack.sources = {source};
        package.dependencies.custom_nodes = {node_of("steady", {"SteadyNode"}), pack};
        product.publish({testing::local_product("local.p", "pk@1")}, {package});
        // "steady" goes straight to disk and has no source. "pack" is not written here; the tests
        // put it in place themselves.
        product.write_node("steady", {"SteadyNode"});
    }

    std::filesystem::path installed_init() const { return product.custom_nodes() / "pack" / "__init__.py"; }

    // The restart of the preparation thread: stop, then start the server again.
    void restart(const RunContext& run) const {
        // A repair leaves the runtime held for installing, so the hold is released before the
        // server is started again. A failed ASSERT in here ends this helper and not the test that
        // called it.
        run.release_runtime();
        ASSERT_TRUE(product.runtime().shutdown());
        auto started = product.runtime().ensure_started();
        ASSERT_TRUE(started) << started.message();
    }

    static constexpr const char* kPackSource =
        "class PackNode:\n    RETURN_TYPES = ('IMAGE',)\nNODE_CLASS_MAPPINGS = {'PackNode': PackNode}\n";
    // Declaration order matters: repo is made from repositories, and both must exist when the
    // constructor body commits and publishes.
    testing::AppRootGitFolder repositories;
    testing::GitRepo repo = repositories.make("pack");
    testing::RuntimeProduct product;
};

TEST_F(NodeRepair, ANodeDamagedAfterItsInstallIsReinstalledFromItsSource) {
    auto run = product.open_run("local.p");
    const std::vector<products::CustomNodeDependency> nodes =
        product.manager().catalog().find_product_package("pk@1")->dependencies.custom_nodes;
    auto installed = install_custom_nodes(run, nodes, {"pack"});
    ASSERT_TRUE(installed) << installed.message();
    product.start_runtime();
    auto nothing_to_do = repair_missing_nodes(run);
    ASSERT_TRUE(nothing_to_do) << nothing_to_do.message();
    EXPECT_FALSE(*nothing_to_do);
    EXPECT_TRUE(product.runtime().managed_pid()) << "with nothing missing the runtime keeps running";

    // The running server has already imported the intact pack, so the damage is noticed after the
    // restart below.
    testing::write_text_file(installed_init(), "raise RuntimeError('damaged on disk')\n");
    restart(run);
    auto verified = verify_custom_nodes(run);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "customNodeLoadFailed:pack|PackNode|" + product.error_log().string() + "|");
    EXPECT_THAT(testing::file_contents(product.error_log()), HasSubstr("RuntimeError: damaged on disk"));

    // Repair asks the live server which classes are missing, so it is called while the runtime is
    // still up, and stops it itself.
    auto repaired = repair_missing_nodes(run);
    ASSERT_TRUE(repaired) << repaired.message();
    EXPECT_TRUE(*repaired);
    EXPECT_FALSE(product.runtime().managed_pid()) << "repair leaves the runtime stopped for the caller's restart";
    EXPECT_TRUE(product.runtime().held_for_installing()) << "and held, so nothing restarts it meanwhile";
    EXPECT_EQ(testing::file_contents(installed_init()), kPackSource);
    EXPECT_THAT(testing::file_contents(product.custom_nodes() / "steady/__init__.py"), HasSubstr("SteadyNode"))
        << "a node that loaded is left as it is";
    auto logs = product.logs("local.p");
    EXPECT_THAT(logs, Contains("repairingMissingNodes:pack"));
    EXPECT_THAT(logs, Contains("nodesRepaired:pack"));

    restart(run);
    auto reverified = verify_custom_nodes(run);
    ASSERT_TRUE(reverified) << reverified.message();
    EXPECT_THAT(product.logs("local.p"), Contains("nodeVerified:pack|PackNode"));
}

TEST_F(NodeRepair, ARepairWhoseSourceIsGoneFailsAndLeavesTheRuntimeStopped) {
    auto run = product.open_run("local.p");
    // The pack loads without an error but registers another class. That counts as missing too,
    // because the declared names are what is compared.
    product.write_node("pack", {"SomethingElse"});
    product.start_runtime();
    std::filesystem::remove_all(repo.bare());

    auto repaired = repair_missing_nodes(run);
    ASSERT_FALSE(repaired);
    EXPECT_THAT(repaired.message(), HasSubstr("pack"));
    EXPECT_FALSE(product.runtime().managed_pid());
    // The old folder is not put back when the reinstall fails, so the pack that was there before
    // is lost.
    EXPECT_FALSE(std::filesystem::exists(product.custom_nodes() / "pack")) << "no source worked: the folder is gone";
    EXPECT_TRUE(std::filesystem::exists(product.custom_nodes() / "steady"));
    EXPECT_THAT(product.logs("local.p"), Contains("repairingMissingNodes:pack"));
    EXPECT_THAT(product.logs("local.p"), Not(Contains("nodesRepaired:pack")));
}

}  // namespace
}  // namespace vantro::core::preparation
