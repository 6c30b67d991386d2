/*
 * Starts real application states on temporary APPDATA folders and checks what a start and a
 * release do with what they find. Each test first prepares the surroundings, such as a stored
 * setting, prompts in a ComfyUI double, an installed runtime that never comes up or files left by
 * killed writers, and only then calls AppState::create, because the state reads them as it starts.
 * Afterwards it looks at the outside effects: worker count, server queue, live threads and
 * processes, and files on disk.
 */
#include "app_state/app_state.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "infra/config/paths.h"
#include "infra/db/db_test_support.h"
#include "core/executor/run_leftovers.h"
#include "infra/runtime/bootstrap.h"
#include "platform/user_folders.h"
#include "support/comfyui_double.h"
#include "support/image_fixtures.h"
#include "support/killed_writer.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::app_state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantro::testing::ScopedEnvironment;
using vantro::testing::TempFolder;

// Cloud settings that let the runtime start and never reach the network.
class QuietCloud final : public infra::runtime::RuntimeEnvSource {
public:
    Result<bool> runtime_setup_skip_guide() const override { return false; }
    // With neither a download address nor a checksum there is nothing to fetch a runtime bundle
    // from.
    Result<std::optional<std::string>> runtime_bundle_download_url() const override { return std::nullopt; }
    Result<std::optional<std::string>> runtime_bundle_sha256() const override { return std::nullopt; }
    // Reports the settings as already cached, and the fetch below succeeds without doing anything,
    // so the start is not held up.
    Result<bool> has_cached_runtime_env_configs() const override { return true; }
    Status fetch_runtime_env_configs() const override { return ok(); }
    Result<platform::Environment> cloud_env_overrides() const override {
        return platform::Environment{};
    }
    Result<platform::Environment> package_runtime_env_overrides() const override {
        return platform::Environment{};
    }
};

TEST(AppStateScheduler, StartsAsManyWorkersAsTheSettingSaysAndFiveOtherwise) {
    struct Case {
        std::optional<std::string> stored;
        std::size_t workers;
    };
    // Blanks around a number are accepted, so " 2 " gives 2. Zero, a negative number, text and an
    // absent row all fall back to 5.
    const Case cases[] = {{"3", 3}, {" 2 ", 2}, {"0", 5}, {"abc", 5}, {"-1", 5}, {std::nullopt, 5}};
    for (const auto& c : cases) {
        TempFolder folder;
        ScopedEnvironment appdata("APPDATA", (folder / "appdata").string());
        const auto path = infra::db::database_path(infra::config::app_root());
        // Opening the database once creates its tables, so that the setting can be written before
        // the application's first start.
        ASSERT_TRUE(infra::db::Database::open(path));
        infra::db::testing::RawDb raw(path);
        // The row is deleted first, so the insert cannot collide with an existing key and the last
        // case really has no setting.
        raw.exec("DELETE FROM system_settings WHERE key = 'scheduler.max_concurrency'");
        if (c.stored)
            raw.exec("INSERT INTO system_settings (key, value) VALUES ('scheduler.max_concurrency', '" + *c.stored + "')");

        auto state = AppState::create();
        ASSERT_TRUE(state) << state.message();
        EXPECT_EQ((*state)->scheduler().worker_count(), c.workers) << c.stored.value_or("<absent>");
        (*state)->shutdown();
        (*state)->shutdown();  // a second call does nothing
    }
}

// A kill left prompts of its runs waiting in a ComfyUI server that another
// program uses too; nobody waits for those after the restart.
TEST(AppStateStart, EndsThePromptsThatRunsCutOffByTheLastExitLeftInComfyUi) {
    TempFolder folder;
    ScopedEnvironment appdata("APPDATA", (folder / "appdata").string());
    vantro::testing::ComfyUiDouble comfy(folder / "comfyui");
    // Points the application at the double; it must be set before the state is created.
    ScopedEnvironment address("COMFYUI_BASE_URL", comfy.base_url());
    vantro::testing::write_png(comfy.input_folder() / "in.png", 4, 4, {10, 20, 30});
    // With an hour per run neither prompt can finish during the test, so one can leave the queue
    // only by being deleted.
    comfy.set_run_delay(1h);
    auto client = infra::comfyui::ComfyUiClient::create(comfy.base_url());
    ASSERT_TRUE(client);
    const vantro::testing::Json prompt{
        {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "in.png"}}}}},
        {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"1", 0}}, {"filename_prefix", "p/x"}}}}}};
    // The two prompts have the same content and differ only in the client id, which marks the
    // first as belonging to a run of this application.
    auto cut_off = client->submit_prompt(prompt, core::executor::prompt_client_id("killed-run", "task-1"));
    auto foreign = client->submit_prompt(prompt);
    ASSERT_TRUE(cut_off && foreign);

    auto state = AppState::create();
    ASSERT_TRUE(state) << state.message();
    // The start may return before the prompt is gone, so the test waits up to 30 seconds for it.
    EXPECT_TRUE(comfy.wait_until_out_of_queue(cut_off->prompt_id, 30s));
    (*state)->shutdown();
    // The other program's prompt must still be waiting after both the start and the shutdown.
    EXPECT_EQ(comfy.pending_prompts(), std::vector<std::string>{foreign->prompt_id});
    EXPECT_TRUE(comfy.finished_prompts().empty()) << "the cut-off prompt was deleted, not run";
}

// An installed runtime whose server never comes up within the start's long
// time limit keeps the bootstrap thread (and a retry queued behind it) busy
// while the state is released, again and again: the release must stop and
// wait for every runtime thread, so none is left writing events into a
// folder, an environment or a process that is going away.
TEST(AppStateRuntimeThreads, ReleasingTheStateWaitsForEveryRuntimeThread) {
    TempFolder folder;
    ScopedEnvironment appdata("APPDATA", (folder / "appdata").string());
    const fs::path runtime_root = folder / "runtime";
    const auto config = testing::runtime_test_config(folder.path());
    const std::uint16_t port = config.runtime.comfyui_port;
    testing::make_runtime_tree(runtime_root);
    // The manifest makes the runtime count as installed, so the start goes straight to launching
    // the server.
    ASSERT_TRUE(infra::runtime::bootstrap::save_manifest(
        config.runtime, infra::runtime::bootstrap::new_manifest(config.runtime, infra::runtime::InstallMode::ManagedBundle, "x")));
    testing::set_standin_behaviour(runtime_root, {{"start_delay_ms", 600000}});
    const nlohmann::json file = {{"comfyui_base_url", "http://127.0.0.1:" + std::to_string(port)},
                                 {"runtime",
                                  {{"runtime_root", config.runtime.runtime_root},
                                   {"data_root", config.runtime.data_root},
                                   {"comfyui_port", port},
                                   {"startup_timeout_ms", 600000},
                                   {"healthcheck_interval_ms", 100},
                                   {"startup_retry_backoff_ms", 100},
                                   {"monitor_interval_ms", 1000}}}};
    // The state reads its settings from this file, so the file repeats the folders and the port
    // for which the runtime tree and the manifest were made.
    testing::write_text_file(infra::config::app_root() / ".local/app_config.json", file.dump());
    AppStateOverrides overrides;
    overrides.env_source = std::make_shared<QuietCloud>();

    for (std::size_t round = 1; round <= 3; ++round) {
        // A weak pointer does not keep the manager alive, and it is declared outside the block so
        // that it can be asked after the release.
        std::weak_ptr<infra::runtime::RuntimeManager> runtime;
        {
            auto state = AppState::create(overrides);
            ASSERT_TRUE(state) << state.message();
            runtime = (*state)->runtime();
            // Runs add up over the rounds, so round 2 waits for a second entry. Releasing before
            // the server was launched would miss the busy bootstrap thread that the test is about.
            ASSERT_TRUE(testing::wait_until([&] { return testing::standin_runs(runtime_root).size() >= round; }, 60s))
                << "the bootstrap starts the server";
            (*state)->runtime_setup().spawn_runtime_env_refresh();
        }
        // No shutdown is called; leaving the block has to be enough. A thread that still held a
        // shared pointer would keep the manager from expiring.
        EXPECT_TRUE(runtime.expired()) << "round " << round << ": a runtime thread still holds the manager";
    }
    // A server that outlived its state is a failure, and it is also killed here so that it does
    // not linger after the test run.
    for (const auto& run : testing::standin_runs(runtime_root)) {
        const auto pid = run["pid"].get<pid_t>();
        if (!testing::process_alive(pid)) continue;
        ADD_FAILURE() << "process " << pid << " left behind";
        ::kill(pid, SIGKILL);
    }
}

// Writers killed while their files were staged leave them in the folders
// the application writes; a start removes them there, and nothing else: not
// names of the same look, and not a staged file in a folder that is not the
// application's (a merchant's output folder is its tasks' to clear).
TEST(AppStateStart, RemovesWhatKilledWritersLeftStagedInTheApplicationsFolders) {
    TempFolder folder;
    ScopedEnvironment appdata("APPDATA", (folder / "appdata").string());
    const fs::path app_root = infra::config::app_root();
    const fs::path workspace = folder / "workspace";
    const fs::path data_root = infra::config::resolve_data_root(infra::config::AppConfig::defaults().runtime);
    const fs::path merchant = folder / "merchant";
    // The folders must exist before the writers below can be killed while staging files in them.
    for (const auto& made : {workspace / "products" / "shoe", data_root / "cache", merchant, platform::user_folder()})
        fs::create_directories(made);
    {
        // The workspace is stored as a setting, which is how the start learns of it; the block
        // closes the database again before that start.
        auto database = infra::db::Database::open(infra::db::database_path(app_root));
        ASSERT_TRUE(database) << database.message();
        ASSERT_TRUE(infra::db::SettingsRepository(*database).set_workspace_root(workspace.string()));
    }
    // A staged name is a dot, the full file name, a twelve-character tag, ".part" and the file's
    // extension once more. The first two are left by processes that were really killed; the other
    // two are only named here and written just below.
    const std::vector<fs::path> leftovers{
        workspace / "products" / "shoe" / testing::staged_by_a_killed_process(workspace / "products" / "shoe" / "main.png"),
        data_root / "cache" / testing::staged_by_a_killed_process(data_root / "cache" / "product-catalog.json"),
        infra::config::local_folder(app_root) / ".app_config.json.0123456789ab.part.json",
        platform::user_folder() / ".token.key.0123456789ab.part.key",
    };
    testing::write_text_file(leftovers[2], "{");
    testing::write_text_file(leftovers[3], "");
    // Each of the first three breaks one rule of the name: capital letters in the tag, an
    // extension other than that of main.png, no leading dot. The last has a proper staged name but
    // lies outside the application's folders.
    const std::vector<fs::path> kept{
        workspace / "products" / "shoe" / ".main.png.0123456789AB.part.png",
        workspace / ".main.png.0123456789ab.part.jpg",
        data_root / "cache" / "product-catalog.json.0123456789ab.part.json",
        merchant / testing::staged_by_a_killed_process(merchant / "shoe.png"),
    };
    for (const auto& path : kept) {
        // The merchant's file already exists, left by its killed writer, and is not overwritten.
        if (!fs::exists(path)) testing::write_text_file(path, "the merchant's");
    }

    auto state = AppState::create();
    ASSERT_TRUE(state) << state.message();
    (*state)->shutdown();
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace vantro::app_state
