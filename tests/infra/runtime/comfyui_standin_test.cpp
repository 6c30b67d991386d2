// The ComfyUI stand-in that the runtime manager starts loads the custom nodes
// of its tree as the server does, and reports their import failures through
// the manager route only when started with the manager option.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/comfyui/comfyui_client.h"
#include "infra/runtime/bootstrap.h"
#include "infra/runtime/runtime_manager.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempFolder;

// A node pack whose classes come from a module of the package, so the
// package's own relative imports must work.
void write_good_node(const fs::path& custom_nodes) {
    testing::write_text_file(custom_nodes / "good_pack/nodes.py",
                             "class GoodBlur:\n"
                             "    CATEGORY = 'image/filters'\n"
                             "    RETURN_TYPES = ('IMAGE',)\n"
                             "    FUNCTION = 'run'\n"
                             "    @classmethod\n"
                             "    def INPUT_TYPES(cls):\n"
                             "        return {'required': {'image': ('IMAGE',), 'radius': ('INT', {'default': 2})}}\n"
                             "class GoodSharpen(GoodBlur):\n"
                             "    pass\n");
    // GoodSharpen has no display name on purpose: a pack need not name every class it maps.
    testing::write_text_file(custom_nodes / "good_pack/__init__.py",
                             "from .nodes import GoodBlur, GoodSharpen\n"
                             "NODE_CLASS_MAPPINGS = {'GoodBlur': GoodBlur, 'GoodSharpen': GoodSharpen}\n"
                             "NODE_DISPLAY_NAME_MAPPINGS = {'GoodBlur': 'Good Blur'}\n");
}

void write_raising_node(const fs::path& custom_nodes) {
    // The import comes first and raises, so the mapping below it is never assigned and the server
    // has no BrokenNode to offer.
    testing::write_text_file(custom_nodes / "broken_pack/__init__.py",
                             "import module_nobody_installed\n"
                             "class BrokenNode:\n"
                             "    pass\n"
                             "NODE_CLASS_MAPPINGS = {'BrokenNode': BrokenNode}\n");
}

class ComfyuiStandin : public ::testing::Test {
protected:
    // The packs go in after the tree has been made, and before any start, since they are loaded
    // when the server starts. EXPECT is used because a constructor cannot contain a fatal
    // assertion.
    ComfyuiStandin() {
        testing::make_runtime_tree(folder / "runtime");
        EXPECT_TRUE(bootstrap::save_manifest(config.runtime,
                                             bootstrap::new_manifest(config.runtime, InstallMode::ManagedBundle, "x")));
        write_good_node(folder / "runtime/comfyui/custom_nodes");
        write_raising_node(folder / "runtime/comfyui/custom_nodes");
    }
    ~ComfyuiStandin() override {
        // Null when a test never got as far as `start`. The shutdown runs before the members are
        // destroyed, so the server has stopped by the time its folder is removed.
        if (manager) {
            EXPECT_TRUE(manager->shutdown());
        }
    }

    void start(const nlohmann::json& behaviour) {
        testing::set_standin_behaviour(folder / "runtime", behaviour);
        manager = std::make_unique<RuntimeManager>(config, build_health_client().value(), platform::Environment{});
        auto started = manager->ensure_started();
        ASSERT_TRUE(started) << started.message();
    }

    // Has three outcomes: an error when the request fails, an empty optional when the server does
    // not offer the route, and otherwise the JSON report. A new client is made per call, so it
    // also works after a restart.
    Result<std::optional<json::JsonValue>> import_failures() {
        auto client = comfyui::ComfyUiClient::create(config.comfyui_base_url);
        if (!client) return Error{client.message()};
        const std::vector<std::string> asked{"BrokenNode"};
        return client->import_fail_info_bulk(asked);
    }

    // The manager comes last and is therefore destroyed first, while the folder and the
    // configuration still exist.
    TempFolder folder;
    config::AppConfig config = testing::runtime_test_config(folder.path());
    std::unique_ptr<RuntimeManager> manager;
};

TEST_F(ComfyuiStandin, LoadsNodePacksAndLeavesOutThoseWhoseImportRaises) {
    // With an empty behaviour the help text does not offer the manager option, so the server is
    // started without it.
    start(nlohmann::json::object());
    auto classes = manager->object_info();
    ASSERT_TRUE(classes) << classes.message();
    EXPECT_TRUE(classes->contains("LoadImage")) << "the built-in classes stay";
    ASSERT_TRUE(classes->contains("GoodBlur"));
    EXPECT_TRUE(classes->contains("GoodSharpen"));
    EXPECT_EQ((*classes)["GoodBlur"]["display_name"], "Good Blur");
    EXPECT_EQ((*classes)["GoodBlur"]["python_module"], "custom_nodes.good_pack");
    // Two plain strings in braces make a JSON array, so the order of the inputs is compared as
    // well.
    EXPECT_EQ((*classes)["GoodBlur"]["input_order"]["required"], (json::JsonValue{"image", "radius"}));
    EXPECT_FALSE(classes->contains("BrokenNode"));

    // The import failure does not stop the server; it shows only in the log of its error output.
    const std::string errors = testing::file_contents(folder / "data/logs/comfyui.stderr.log");
    EXPECT_THAT(errors, HasSubstr("Traceback (most recent call last):"));
    EXPECT_THAT(errors, HasSubstr("ModuleNotFoundError: No module named 'module_nobody_installed'"));
    EXPECT_THAT(errors, HasSubstr("Cannot import " + (folder / "runtime/comfyui/custom_nodes/broken_pack").string() +
                                  " module for custom nodes"));
    // The leading `::` is needed: within this namespace plain `testing` is the project's own, not
    // GoogleTest's.
    EXPECT_THAT(errors, ::testing::Not(HasSubstr("good_pack")));

    auto report = import_failures();
    ASSERT_TRUE(report) << report.message();
    // The dereference looks at the inner optional; the line above has already checked that the
    // request itself succeeded.
    EXPECT_FALSE(*report) << "without the manager option the route answers 405";
}

TEST_F(ComfyuiStandin, TheManagerOptionReportsTheImportFailures) {
    start({{"help_flags", {"--enable-manager"}}});
    EXPECT_EQ(testing::standin_runs(folder / "runtime").at(0)["argv"].back(), "--enable-manager");

    auto report = import_failures();
    ASSERT_TRUE(report) << report.message();
    ASSERT_TRUE(*report);
    const auto& failures = **report;
    // The question named the class BrokenNode, yet the answer is keyed by the pack's folder. The
    // pack that loaded must not appear.
    ASSERT_EQ(failures.size(), 1u) << failures.dump();
    const auto& broken = failures.at("broken_pack");
    EXPECT_EQ(broken["path"], (folder / "runtime/comfyui/custom_nodes/broken_pack").string());
    EXPECT_EQ(broken["error"], "ModuleNotFoundError: No module named 'module_nobody_installed'");
    // The traceback quotes the source line that raised, while `error` holds only the closing line.
    EXPECT_THAT(broken["traceback"].get<std::string>(), HasSubstr("import module_nobody_installed"));

    // Nodes load anew at every start: once repaired, nothing is reported.
    testing::write_text_file(folder / "runtime/comfyui/custom_nodes/broken_pack/__init__.py",
                             "class BrokenNode:\n    pass\nNODE_CLASS_MAPPINGS = {'BrokenNode': BrokenNode}\n");
    auto restarted = manager->restart();
    ASSERT_TRUE(restarted) << restarted.message();
    // Makes sure the class list read next comes from the restarted server and not from an earlier
    // answer.
    manager->invalidate_object_info();
    auto classes = manager->object_info();
    ASSERT_TRUE(classes) << classes.message();
    EXPECT_TRUE(classes->contains("BrokenNode"));
    report = import_failures();
    ASSERT_TRUE(report) << report.message();
    ASSERT_TRUE(*report);
    // An empty object, unlike the empty optional of the test above: the route answered and had
    // nothing to report.
    EXPECT_EQ(**report, json::JsonValue::object());
}

}  // namespace
}  // namespace vantro::infra::runtime
