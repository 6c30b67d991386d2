// The runtime commands against a whole application state: a new user
// downloads the runtime bundle from a loopback address, starts it, sees it
// running, reads its logs, kills its process and watches it come back.
#include "api/runtime.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "api/settings.h"
#include "app_state/app_state.h"
#include "infra/runtime/bootstrap.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::api::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using infra::runtime::RuntimeState;
using testing::TempFolder;

// Answers in place of the cloud with fixed values, and each call succeeds. Only the download
// address and the checksum can vary, through the public fields.
class CloudSettings final : public infra::runtime::RuntimeEnvSource {
public:
    // Filled in before the application state is created. Left empty, it makes a download request
    // fail with app_state_runtime_download_url_missing, which the second test relies on.
    std::optional<std::string> url;
    // Neither test sets it, so the bundle is downloaded with no checksum supplied by the cloud.
    std::optional<std::string> sha256;
    Result<bool> runtime_setup_skip_guide() const override { return false; }
    Result<std::optional<std::string>> runtime_bundle_download_url() const override { return url; }
    Result<std::optional<std::string>> runtime_bundle_sha256() const override { return sha256; }
    Result<bool> has_cached_runtime_env_configs() const override { return true; }
    Status fetch_runtime_env_configs() const override { return ok(); }
    Result<platform::Environment> cloud_env_overrides() const override {
        // A marker to follow: the first test finds it in the environment of the started server,
        // the second in the runtime's overrides after a refresh.
        return platform::Environment{{"VANTRO_CLOUD_OVERRIDE", "from-cloud"}};
    }
    Result<platform::Environment> package_runtime_env_overrides() const override {
        return platform::Environment{};
    }
};

// Owns one whole application state in its own folder. The order of the members matters: appdata
// and root are initialised from folder, so folder comes first, and because members are destroyed
// in reverse, the state goes before the environment setting and the folder it uses.
struct Application {
    TempFolder folder;
    testing::ScopedEnvironment appdata{"APPDATA", (folder / "appdata").string()};
    // A free port is chosen for each application, so the tests do not depend on a fixed one being
    // unused.
    std::uint16_t port = testing::free_tcp_port();
    fs::path root = folder / "appdata/com.quorvel.ai";
    std::shared_ptr<CloudSettings> cloud = std::make_shared<CloudSettings>();
    std::shared_ptr<app_state::AppState> state;

    explicit Application(std::optional<std::string> bundle_url) {
        cloud->url = std::move(bundle_url);
        // The port has to agree in two places: with port 40123 the address ends in ":40123" and
        // comfyui_port is 40123. The short intervals and the cooldown of 0 let the restart after
        // the kill happen well within the 60 seconds that status_when allows.
        nlohmann::json config = {{"comfyui_base_url", "http://127.0.0.1:" + std::to_string(port)},
                                 {"runtime",
                                  {{"comfyui_port", port},
                                   {"startup_timeout_ms", 20000},
                                   {"healthcheck_interval_ms", 100},
                                   {"startup_retry_backoff_ms", 100},
                                   {"restart_cooldown_ms", 0},
                                   {"monitor_interval_ms", 1000}}}};
        // The file must exist before AppState::create runs, or the state would be built without
        // these values.
        testing::write_text_file(root / ".local/app_config.json", config.dump());
        app_state::AppStateOverrides overrides;
        overrides.env_source = cloud;
        auto created = app_state::AppState::create(overrides);
        // A constructor cannot use ASSERT macros, since they return a value-less result from the
        // function, so a failure is thrown and ends the test. The destructor does not run then,
        // but the members already built are still destroyed.
        if (!created) throw std::runtime_error(created.message());
        state = std::move(created).value();
    }
    ~Application() {
        // Stops the runtime even when an ASSERT has left the test early. The state is null if the
        // test has already released it.
        if (state) state->shutdown_runtime();
    }
    fs::path runtime_root() const { return root / ".local/runtime"; }

    // Polls until the predicate accepts a status or the limit passes, and returns the last status
    // read either way. A caller therefore has to check the state again; after a timeout the result
    // is whatever was seen last, which makes the failure message useful.
    infra::runtime::RuntimeStatus status_when(const std::function<bool(const infra::runtime::RuntimeStatus&)>& wanted,
                                              std::chrono::seconds limit = 60s) {
        std::optional<infra::runtime::RuntimeStatus> last;
        testing::wait_until(
            [&] {
                auto status = get_runtime_status(*state);
                // A failed read counts as not yet, and leaves the previous status in place.
                if (!status) return false;
                last = *status;
                return wanted(*status);
            },
            limit);
        // The default status is returned only if no read succeeded within the limit.
        return last.value_or(infra::runtime::RuntimeStatus{});
    }
};

TEST(RuntimeCommands, ANewUserInstallsStartsWatchesAndRecoversTheRuntime) {
    // Declared before the server and the application, so the bundle file outlives both of them.
    TempFolder fixtures;
    testing::make_runtime_tree(fixtures / "tree/quorvel-runtime-linux-x86_64");
    testing::pack_7z(fixtures / "tree", fixtures / "bundle.7z");
    testing::FixtureServer server;
    server.serve_file("/runtime/bundle.7z", fixtures / "bundle.7z");

    Application app(server.url("/runtime/bundle.7z"));
    auto setup = get_runtime_setup_state(*app.state);
    ASSERT_TRUE(setup) << setup.message();
    EXPECT_TRUE(setup->needs_prompt);
    EXPECT_FALSE(setup->installed);
    EXPECT_EQ(setup->download_url, server.url("/runtime/bundle.7z"));
    // Before any download is requested the phase is "idle", not an error.
    EXPECT_EQ(get_runtime_bundle_download_progress(*app.state)->phase, "idle");

    ASSERT_TRUE(start_runtime_bundle_download(*app.state));
    // Asked again at once, while the first download still counts as under way, the command refuses
    // instead of starting a second one.
    EXPECT_EQ(start_runtime_bundle_download(*app.state).message(), "runtime_bundle_already_in_progress");
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto phase = get_runtime_bundle_download_progress(*app.state)->phase;
            // "failed" ends the wait too, so a broken download is reported with its error straight
            // away and not after 120 seconds.
            return phase == "completed" || phase == "failed";
        },
        120s));
    auto progress = get_runtime_bundle_download_progress(*app.state).value();
    ASSERT_EQ(progress.phase, "completed") << progress.error.value_or("");
    EXPECT_TRUE(get_runtime_setup_state(*app.state)->installed);

    ASSERT_TRUE(retry_runtime_start(*app.state));
    // Ready alone is not enough: the server must also be managed, because the test goes on to read
    // its managed pid and kill it.
    auto running = app.status_when([](const auto& status) { return status.state == RuntimeState::Ready && status.managed; });
    ASSERT_EQ(running.state, RuntimeState::Ready) << running.message.value_or("-");
    EXPECT_EQ(running.install_mode, infra::runtime::InstallMode::ManagedBundle);
    // Kept so that the replacement can be told from the process killed below.
    const pid_t first = *app.state->runtime()->managed_pid();
    EXPECT_EQ(testing::standin_runs(app.runtime_root()).back()["env"]["VANTRO_CLOUD_OVERRIDE"], "from-cloud")
        << "the cloud's settings reach the server's environment";

    auto logs = get_runtime_logs(*app.state);
    ASSERT_TRUE(logs) << logs.message();
    EXPECT_NE(logs->stdout_tail.find("standin ComfyUI starting"), std::string::npos);
    EXPECT_EQ(logs->stdout_path, (app.root / ".local/data/logs/comfyui.stdout.log").string());

    // SIGKILL cannot be caught, so the server ends without any chance to shut down in order.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    auto recovered = app.status_when([&](const auto& status) {
        auto pid = app.state->runtime()->managed_pid();
        // Ready may still be the status from before the kill. The restart count and a pid
        // different from the first rule that out, and the pid is tested for presence before it is
        // read.
        return status.state == RuntimeState::Ready && status.restart_count >= 1 && pid && *pid != first;
    });
    EXPECT_EQ(recovered.state, RuntimeState::Ready) << recovered.message.value_or("-");
    EXPECT_GE(recovered.restart_count, 1u);
    auto events = get_runtime_events(*app.state);
    ASSERT_TRUE(events) << events.message();
    EXPECT_TRUE(std::any_of(events->begin(), events->end(), [](const auto& event) { return event.kind == "runtime_auto_restart"; }));

    app.state->shutdown_runtime();
    // Counted after the runtime has stopped but before the state shuts down, so a start slipping
    // in between the two raises the second count.
    const auto runs_at_shutdown = testing::standin_runs(app.runtime_root()).size();
    // The state's shutdown returns once it has joined every thread that could
    // start the server again (the monitor, the retry, the bootstrap), and a
    // start under way stops and waits for the child it launched before its
    // thread ends: what the stand-in has recorded by then is all it ever will.
    app.state->shutdown();
    EXPECT_EQ(testing::standin_runs(app.runtime_root()).size(), runs_at_shutdown) << "nothing is started after the shutdown";
    // Goes through every recorded run, the killed one included, and not just the latest.
    for (const auto& run : testing::standin_runs(app.runtime_root()))
        EXPECT_FALSE(testing::process_alive(run["pid"].get<pid_t>())) << "process " << run["pid"] << " left behind";
    // Releasing the state here makes the destructor skip its own shutdown.
    app.state.reset();
}

TEST(RuntimeCommands, SkippingTheSetupWithoutARuntimeKeepsItFromStarting) {
    // With no address from the cloud there is nothing to download, which the request further down
    // depends on.
    Application app(std::nullopt);
    auto skipped = set_runtime_setup_skipped(*app.state, {true});
    ASSERT_TRUE(skipped) << skipped.message();
    EXPECT_TRUE(skipped->skipped);
    EXPECT_FALSE(skipped->needs_prompt);
    auto status = get_runtime_status(*app.state).value();
    EXPECT_EQ(status.state, RuntimeState::Skipped);
    EXPECT_EQ(status.bootstrap_step, infra::runtime::BootstrapStep::NotInstalled);
    EXPECT_EQ(status.message, "未安装本地 AI 引擎，可从顶栏下载安装");
    // The flag follows the stored setting: skipping raises it here, and the download request below
    // lowers both.
    EXPECT_TRUE(app.state->runtime()->autostart_suppressed.load());

    // The request fails for want of an address, yet it has already withdrawn the skip, as the next
    // two checks show.
    EXPECT_EQ(start_runtime_bundle_download(*app.state).message(), "app_state_runtime_download_url_missing");
    EXPECT_FALSE(app.state->settings().get_runtime_setup_skipped().value()) << "the setting is cleared even so";
    EXPECT_FALSE(app.state->runtime()->autostart_suppressed.load());

    auto refreshed = refresh_runtime_env_configs(*app.state);
    ASSERT_TRUE(refreshed) << refreshed.message();
    // The overrides are waited for, since they may arrive after the refresh has returned.
    EXPECT_TRUE(testing::wait_until(
        [&] { return app.state->runtime()->env_overrides().contains("VANTRO_CLOUD_OVERRIDE"); }, 10s))
        << "the refresh hands the cloud's settings to the next start";
    EXPECT_EQ(get_ffmpeg_windows_setup_progress(*app.state)->phase, "");
    ASSERT_TRUE(start_ffmpeg_windows_bundle_install(*app.state));
    // Read with no wait, so the phase must already be "completed" when the install call returns.
    EXPECT_EQ(get_ffmpeg_windows_setup_progress(*app.state)->phase, "completed") << "Debian's ffmpeg answers";

    EXPECT_EQ(settings::set_workspace_directory(*app.state, {"   "}).message(), "app_state_workspace_path_empty");
    // The outer blanks are cut and the missing folders ws and ws/new are created. fs::canonical
    // below throws for a path that does not exist, so it also proves the creation.
    auto stored = settings::set_workspace_directory(*app.state, {"  " + (app.folder / "ws/new").string() + " "});
    ASSERT_TRUE(stored) << stored.message();
    EXPECT_EQ(*stored, fs::canonical(app.folder / "ws/new").string());
    EXPECT_EQ(settings::get_workspace_directory(*app.state).value(), *stored);
    testing::write_text_file(app.folder / "file", "x");
    // A regular file stands where a parent folder is needed, so creation must fail. rfind with
    // position 0 can match only at the start, and the rest of the message is left open.
    EXPECT_EQ(settings::set_workspace_directory(*app.state, {(app.folder / "file/sub").string()}).message().rfind(
                  "app_state_cannot_create_workspace:", 0),
              0u);
}

}  // namespace
}  // namespace vantro::api::runtime
