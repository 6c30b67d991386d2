#include "infra/runtime/runtime_manager.h"

#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "infra/runtime/bootstrap.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

// Each manager gets its own health client. The overrides are environment variables for the server
// process and default to none.
std::unique_ptr<RuntimeManager> manager_for(const config::AppConfig& config, platform::Environment overrides = {}) {
    return std::make_unique<RuntimeManager>(config, build_health_client().value(), std::move(overrides));
}

// A runtime installed under `folder` as the bundle installer leaves it.
config::AppConfig installed_runtime(const TempFolder& folder) {
    auto config = testing::runtime_test_config(folder.path());
    testing::make_runtime_tree(folder / "runtime");
    EXPECT_TRUE(bootstrap::save_manifest(config.runtime, bootstrap::new_manifest(config.runtime, InstallMode::ManagedBundle, "x")));
    return config;
}

std::vector<pid_t> started_pids(const TempFolder& folder) {
    std::vector<pid_t> pids;
    for (const auto& run : testing::standin_runs(folder / "runtime")) pids.push_back(run["pid"].get<pid_t>());
    return pids;
}

void expect_all_ended(const TempFolder& folder) {
    for (pid_t pid : started_pids(folder)) EXPECT_FALSE(testing::process_alive(pid)) << "process " << pid << " left behind";
}

TEST(RuntimeManager, StatusWritesRecordTransitionsAndEvents) {
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    auto manager = manager_for(config);
    EXPECT_EQ(manager->status().message, "本地引擎等待初始化");
    EXPECT_EQ(manager->status().logs_dir, (folder / "data/logs").string());

    // Five calls give four events: the second repeats the state and step of the first and differs
    // just in its message, which updates the status but adds no event. A missing message is logged
    // as a dash.
    manager->set_status(RuntimeState::Preparing, BootstrapStep::EnsuringRuntime, Health::Unhealthy, Management::Unmanaged, "a");
    manager->set_status(RuntimeState::Preparing, BootstrapStep::EnsuringRuntime, Health::Unhealthy, Management::Unmanaged, "b");
    manager->set_status(RuntimeState::Preparing, BootstrapStep::StartingProcess, Health::Unhealthy, Management::Unmanaged, std::nullopt);
    manager->set_status(RuntimeState::Skipped, BootstrapStep::NotInstalled, Health::Unhealthy, Management::Unmanaged, "s");
    manager->set_status(RuntimeState::Failed, BootstrapStep::Failed, Health::Unhealthy, Management::Unmanaged, "f");
    auto events = manager->events();
    ASSERT_EQ(events.size(), 4u) << "the same state and step again appends nothing";
    EXPECT_EQ(events[0].message, "runtime_state=preparing bootstrap_step=ensuring_runtime message=a");
    EXPECT_EQ(events[1].message, "runtime_state=preparing bootstrap_step=starting_process message=-");
    // The level follows the state: preparing is a warning, skipped is information and failed is an
    // error.
    EXPECT_EQ(events[0].level, RuntimeEventLevel::Warn);
    EXPECT_EQ(events[2].level, RuntimeEventLevel::Info);
    EXPECT_EQ(events[3].level, RuntimeEventLevel::Error);
    EXPECT_EQ(manager->status().message, "f");

    // Four events exist already, so 100 more make 104. Memory keeps the last 100, which pushes out
    // exactly those four and leaves "0" at the front, while the file has 104 lines.
    for (int index = 0; index < 100; ++index) ASSERT_TRUE(manager->append_event(RuntimeEventLevel::Info, "k", std::to_string(index)));
    events = manager->events();
    ASSERT_EQ(events.size(), 100u);
    EXPECT_EQ(events.front().message, "0") << "the oldest fall out of memory";
    const std::string log_text = testing::file_contents(manager->events_log_path());
    EXPECT_EQ(std::count(log_text.begin(), log_text.end(), '\n'), 104) << "the file keeps every event";

    fs::create_directories(folder / "runtime");
    ASSERT_TRUE(bootstrap::save_manifest(config.runtime, bootstrap::new_manifest(config.runtime, InstallMode::ManagedBundle, "b")));
    // Setting a status also reads the manifest, even when state and step stay the same. That is
    // how the version reaches the status here.
    manager->set_status(RuntimeState::Failed, BootstrapStep::Failed, Health::Unhealthy, Management::Unmanaged, "g");
    EXPECT_EQ(manager->status().runtime_version, "0.1.0");
    testing::write_text_file(bootstrap::manifest_path(config.runtime), "{broken");
    manager->set_status(RuntimeState::Failed, BootstrapStep::Failed, Health::Unhealthy, Management::Unmanaged, "h");
    EXPECT_EQ(manager->status().install_mode, InstallMode::ManagedBundle) << "a corrupt manifest keeps what was known";
    // A removed manifest is not the same as a broken one: removal clears the version, while
    // unreadable text leaves the earlier values standing.
    fs::remove(bootstrap::manifest_path(config.runtime));
    manager->set_status(RuntimeState::Failed, BootstrapStep::Failed, Health::Unhealthy, Management::Unmanaged, "i");
    EXPECT_FALSE(manager->status().runtime_version);
}

// The refresh reads the manifest as it is on disk at every call, however it
// was changed since the call before: replaced beside its name with the same
// size, rewritten in place with its size and modification time kept,
// broken, removed.
TEST(RuntimeManager, RefreshReportsTheManifestAsItIsNow) {
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    // With automatic restart on, a refresh could try to bring up a server. Here it should do no
    // more than report.
    config.runtime.auto_restart_on_unhealthy = false;
    auto manager = manager_for(config);
    const fs::path path = bootstrap::manifest_path(config.runtime);
    // Versions in this test have the same length, such as 0.1.0 and 0.2.0, so that the manifest
    // files come out equal in size.
    const auto manifest_of = [&](const std::string& version, InstallMode mode) {
        RuntimeManifest manifest = bootstrap::new_manifest(config.runtime, mode, "b");
        manifest.runtime_version = version;
        return manifest;
    };
    const auto version_now = [&] {
        auto refreshed = manager->refresh_status();
        EXPECT_TRUE(refreshed) << refreshed.message();
        // A failed refresh gives a marker text instead of an empty value. Otherwise it would look
        // the same as a missing manifest and the first and last checks could pass wrongly.
        return refreshed ? refreshed->runtime_version : std::optional<std::string>{"(refresh failed)"};
    };

    EXPECT_EQ(version_now(), std::nullopt) << "no manifest yet";
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(bootstrap::save_manifest(config.runtime, manifest_of("0.1.0", InstallMode::ManagedBundle)));
    EXPECT_EQ(version_now(), "0.1.0");
    EXPECT_EQ(version_now(), "0.1.0") << "asked again, unchanged";

    ASSERT_TRUE(bootstrap::save_manifest(config.runtime, manifest_of("0.2.0", InstallMode::ManagedBundle)));
    EXPECT_EQ(version_now(), "0.2.0") << "replaced with one of the same size";

    // Size and time are taken before the rewrite so that both can be compared or put back
    // afterwards. A reader that relied on them to notice a change would still report 0.2.0.
    const auto modified = fs::last_write_time(path);
    const auto size = fs::file_size(path);
    // The stream is a temporary and closes at the end of this statement. The bytes are thus on
    // file before the modification time is set back; a later flush would change it again.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << bootstrap::manifest_text(manifest_of("0.3.0", InstallMode::ManagedBundle));
    fs::last_write_time(path, modified);
    // This guards the test itself: if the sizes differed, the next check would no longer prove
    // that the content was read.
    ASSERT_EQ(fs::file_size(path), size);
    auto rewritten = manager->refresh_status();
    ASSERT_TRUE(rewritten) << rewritten.message();
    EXPECT_EQ(rewritten->runtime_version, "0.3.0") << "rewritten in place, size and modification time kept";
    EXPECT_EQ(rewritten->install_mode, InstallMode::ManagedBundle);

    // Unlike set_status, which keeps the old values, a refresh returns the parse error together
    // with the path of the manifest.
    testing::write_text_file(path, "{broken");
    auto broken = manager->refresh_status();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.message().find("failed to parse runtime manifest " + path.string()), std::string::npos)
        << broken.message();

    // Saving over the broken file must be enough to recover, and the install mode has to follow
    // the file as the version does.
    ASSERT_TRUE(bootstrap::save_manifest(config.runtime, manifest_of("0.4.0", InstallMode::ExternalOverrides)));
    auto external = manager->refresh_status();
    ASSERT_TRUE(external) << external.message();
    EXPECT_EQ(external->runtime_version, "0.4.0");
    EXPECT_EQ(external->install_mode, InstallMode::ExternalOverrides);

    fs::remove(path);
    EXPECT_EQ(version_now(), std::nullopt) << "removed";
}

TEST(RuntimeManager, UnwritableLogsFolderKeepsTheEventInMemory) {
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    // The logs folder lies below data, so a plain file of that name makes creating it fail. The
    // caller gets the error and the event is still listed.
    testing::write_text_file(folder / "data", "a file where the data folder should be");
    auto manager = manager_for(config);
    auto appended = manager->append_event(RuntimeEventLevel::Warn, "k", "m");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.message().rfind("failed to create runtime logs dir: ", 0), 0u);
    EXPECT_EQ(manager->events().size(), 1u);
}

TEST(RuntimeManager, StartsWatchesAndRestartsTheServerAfterACrash) {
    TempFolder folder;
    auto config = installed_runtime(folder);
    testing::set_standin_behaviour(folder / "runtime", {{"help_flags", {"--enable-manager"}}});
    {
        // One override is a new variable and the other is one that Python itself reads. Both must
        // reach the server process with the values given here.
        auto manager = manager_for(config, {{"VANTRO_TEST_OVERRIDE", "yes"}, {"PYTHONNOUSERSITE", "1"}});
        ASSERT_TRUE(manager->ensure_started());
        auto status = manager->status();
        EXPECT_EQ(status.state, RuntimeState::Ready);
        EXPECT_TRUE(status.managed);
        EXPECT_EQ(status.message, "本地 ComfyUI 已由应用托管启动");
        EXPECT_EQ(status.install_mode, InstallMode::ManagedBundle);

        auto runs = testing::standin_runs(folder / "runtime");
        // One record is expected after the start, so the argument and environment checks below
        // refer to the only launch so far.
        ASSERT_EQ(runs.size(), 1u);
        const std::string port = std::to_string(config.runtime.comfyui_port);
        EXPECT_EQ(runs[0]["argv"], nlohmann::json({"--listen", "127.0.0.1", "--port", port, "--cpu", "--enable-manager"}));
        EXPECT_EQ(runs[0]["env"]["VANTRO_TEST_OVERRIDE"], "yes");
        EXPECT_EQ(runs[0]["env"]["PYTHONNOUSERSITE"], "1");
        // The server must run in its own folder, not in the directory of the test process.
        EXPECT_EQ(runs[0]["cwd"], (folder / "runtime/comfyui").string());
        EXPECT_NE(testing::file_contents(folder / "data/logs/comfyui.stdout.log").find("standin ComfyUI starting"), std::string::npos);

        auto classes = manager->object_info();
        ASSERT_TRUE(classes) << classes.message();
        EXPECT_TRUE(classes->contains("LoadImage"));

        // The pid is kept for the comparison after the restart, since managed_pid() will then name
        // another process.
        const pid_t first = *manager->managed_pid();
        ASSERT_EQ(::kill(first, SIGKILL), 0);
        // The refresh must not come before the health check fails, or it would find a healthy
        // server and have no reason to restart it.
        ASSERT_TRUE(testing::wait_until([&] { return !manager->is_healthy(); }, 120s));
        // The refresh does the whole recovery before it returns: it counts the attempt, launches a
        // new server and waits until it is ready. That is why the state is already Ready here.
        auto refreshed = manager->refresh_status();
        ASSERT_TRUE(refreshed) << refreshed.message();
        EXPECT_EQ(refreshed->state, RuntimeState::Ready) << refreshed->message.value_or("-");
        EXPECT_EQ(refreshed->restart_count, 1u);
        EXPECT_TRUE(refreshed->last_restart_attempt_at);
        EXPECT_NE(*manager->managed_pid(), first);
        auto events = manager->events();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const RuntimeEvent& event) {
            return event.kind == "runtime_auto_restart" && event.level == RuntimeEventLevel::Warn &&
                   event.message == "detected unhealthy managed runtime and started automatic recovery";
        }));
        // The restart must leave nothing of the old server behind, not even as a process that has
        // ended but was not collected.
        EXPECT_FALSE(testing::process_alive(first));

        // After a shutdown there is no managed pid any more, and both launches, the killed one and
        // its replacement, have to be gone.
        ASSERT_TRUE(manager->shutdown());
        EXPECT_FALSE(manager->managed_pid());
        expect_all_ended(folder);
    }
}

TEST(RuntimeManager, AServerThatExitsAtOnceFailsEachAttemptQuickly) {
    TempFolder folder;
    auto config = installed_runtime(folder);
    config.runtime.startup_retry_attempts = 2;
    // A time limit far beyond the bound below: only the exit can end each wait in time.
    config.runtime.startup_timeout_ms = 600'000;
    testing::set_standin_behaviour(folder / "runtime", {{"mode", "exit"}, {"exit_code", 1}});
    auto manager = manager_for(config);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = manager->ensure_started();
    ASSERT_FALSE(outcome);
    // The message names the exit status, which shows that the manager noticed the end of the
    // process instead of just missing an answer.
    EXPECT_EQ(outcome.message(), "managed ComfyUI process exited before ready: exit status: 1");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s) << "the exit ends the wait, not the time limit";
    EXPECT_EQ(started_pids(folder).size(), 2u);
    EXPECT_EQ(manager->status().state, RuntimeState::Failed);
    EXPECT_EQ(manager->status().message, outcome.message());
    // Both starts write the same line. Finding it once means the second start began with an empty
    // log.
    EXPECT_EQ(testing::file_contents(folder / "data/logs/comfyui.stderr.log"), "standin: exiting at once as told\n")
        << "each start empties the logs";
}

TEST(RuntimeManager, AServerThatNeverAnswersTimesOutAndIsStopped) {
    TempFolder folder;
    auto config = installed_runtime(folder);
    config.runtime.startup_retry_attempts = 1;
    config.runtime.startup_timeout_ms = 2500;
    testing::set_standin_behaviour(folder / "runtime", {{"mode", "hang"}});
    auto manager = manager_for(config);
    auto outcome = manager->ensure_started();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.message(), "timed out waiting for managed ComfyUI runtime at " + config.comfyui_base_url);
    // Giving up must include stopping the process. It still runs at that point and would otherwise
    // hold on after the failed start.
    expect_all_ended(folder);
}

TEST(RuntimeManager, ASlowStartIsWaitedFor) {
    TempFolder folder;
    auto config = installed_runtime(folder);
    // For the first 1.5 seconds the server does not answer. These early failed checks must not
    // count as a failed start, because the process is still running and the limit is not reached.
    testing::set_standin_behaviour(folder / "runtime", {{"start_delay_ms", 1500}});
    auto manager = manager_for(config);
    ASSERT_TRUE(manager->ensure_started());
    EXPECT_TRUE(manager->is_healthy());
    ASSERT_TRUE(manager->shutdown());
    expect_all_ended(folder);
}

// Starts run one at a time: the later one finds the earlier one's server
// and keeps it instead of launching a second.
TEST(RuntimeManager, OverlappingStartsLeaveOneServer) {
    TempFolder folder;
    auto config = installed_runtime(folder);
    // The delay of one second widens the overlap: the second call arrives while the first is still
    // waiting for its server.
    testing::set_standin_behaviour(folder / "runtime", {{"start_delay_ms", 1000}});
    auto manager = manager_for(config);
    Status outcomes[2] = {ok(), ok()};
    std::thread starts[2];
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes its own slot, and the slots are read after both joins.
    for (int index = 0; index < 2; ++index) starts[index] = std::thread([&, index] { outcomes[index] = manager->ensure_started(); });
    for (auto& start : starts) start.join();
    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome) << outcome.message();
    // Both calls report success, yet there is one launch, so the second call settled for the
    // server it found.
    EXPECT_EQ(started_pids(folder).size(), 1u);
    EXPECT_EQ(manager->status().state, RuntimeState::Ready);
    ASSERT_TRUE(manager->shutdown());
    expect_all_ended(folder);
}

TEST(RuntimeManager, AForeignServerOnThePortIsLeftAlone) {
    TempFolder folder;
    auto config = installed_runtime(folder);
    // The stand-in run by Debian's own python from elsewhere: not ours.
    fs::create_directories(folder / "foreign");
    fs::copy_file(testing::standin_main_py(), folder / "foreign/main.py");
    platform::ChildSpec foreign_server;
    foreign_server.program = testing::debian_python();
    // It uses the very port that is configured for the managed server, so the manager sees a
    // healthy answer there without having started anything.
    foreign_server.arguments = {(folder / "foreign/main.py").string(), "--port", std::to_string(config.runtime.comfyui_port)};
    foreign_server.standard_error = platform::ChildOutput::inherit();
    auto foreign = platform::Child::spawn(foreign_server);
    ASSERT_TRUE(foreign);
    // The configuration is copied so that just this manager has autostart off; the original is
    // used again below with autostart on.
    auto manager_off = [&] {
        auto off = config;
        off.runtime.autostart_comfyui = false;
        return manager_for(off);
    }();
    // The foreign server needs time to come up. If ensure_started() ran first, there would be
    // nothing to reuse.
    ASSERT_TRUE(testing::wait_until([&] { return manager_off->is_healthy(); }, 10s));

    ASSERT_TRUE(manager_off->ensure_started());
    EXPECT_EQ(manager_off->status().message, "已复用现有 ComfyUI（未启用 autostart）");
    EXPECT_FALSE(manager_off->status().managed);
    // Shutdown succeeds although there is no process to stop, since the reused server was not
    // taken over.
    ASSERT_TRUE(manager_off->shutdown());
    EXPECT_TRUE(testing::process_alive(foreign->pid())) << "a server the runtime does not manage is never stopped";

    config.runtime.startup_retry_attempts = 1;
    // With autostart on, the manager launches its own server, which cannot take the occupied port
    // and exits with status 1. A healthy answer on the port must not hide that, or the foreign
    // server would be reported as managed.
    auto manager = manager_for(config);
    auto outcome = manager->ensure_started();
    ASSERT_FALSE(outcome) << "the port is not ours, so our server cannot be the one answering";
    EXPECT_EQ(outcome.message(), "managed ComfyUI process exited before ready: exit status: 1");
    EXPECT_FALSE(manager->status().managed);
    EXPECT_TRUE(testing::process_alive(foreign->pid()));
    foreign->kill();
    (void)foreign->wait();
}

TEST(RuntimeManager, RefreshFollowsTheServerAndOnlyOneRetryRuns) {
    TempFolder folder;
    auto config = installed_runtime(folder);
    config.runtime.auto_restart_on_unhealthy = false;
    // The manager is held in a shared pointer because spawn_retry takes it in that form. Once the
    // retry is done, this is the reference that the reset at the end gives up.
    auto shared = std::make_shared<RuntimeManager>(config, build_health_client().value(), platform::Environment{});
    auto refreshed = shared->refresh_status();
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->state, RuntimeState::Preparing) << "a start not yet begun keeps its state";

    // The second call comes while the first retry is marked as running, so it returns without
    // starting another. The flag is cleared when the retry ends, which is what the wait below
    // looks for.
    spawn_retry(shared);
    spawn_retry(shared);
    ASSERT_TRUE(testing::wait_until([&] { return !shared->retry_running.load(); }, 30s));
    EXPECT_EQ(started_pids(folder).size(), 1u) << "a retry asked for while one runs is dropped";
    EXPECT_EQ(shared->refresh_status()->state, RuntimeState::Ready);

    const pid_t killed = *shared->managed_pid();
    ::kill(killed, SIGKILL);
    // Two things must both have happened: the killed process has ended and can be collected, and
    // the port no longer answers. Refreshing between the two could report a different state.
    ASSERT_TRUE(testing::wait_until([&] { return testing::collectable(killed) && !shared->is_healthy(); }, 120s));
    auto failed = shared->refresh_status();
    EXPECT_EQ(failed->state, RuntimeState::Failed);
    EXPECT_EQ(failed->message, "应用托管的 ComfyUI 进程已退出，等待自动恢复或手动重试。");
    // The failure is shown but the count stays at 0, because it counts automatic restarts and none
    // was tried.
    EXPECT_EQ(failed->restart_count, 0u) << "no automatic restart while it is switched off";

    // Suppression changes the reported state from Failed to Skipped and makes a start fail with
    // the message that the engine is not installed.
    shared->autostart_suppressed = true;
    EXPECT_EQ(shared->refresh_status()->state, RuntimeState::Skipped);
    EXPECT_EQ(shared->ensure_started().message(), "本地 AI 引擎未安装，请从顶栏安装后再启动");
    // Suppression is lifted after the shutdown has begun, so the refusal that follows can come
    // from the shutdown alone.
    shared->begin_shutdown();
    shared->autostart_suppressed = false;
    EXPECT_EQ(shared->ensure_started().message(), "ComfyUI runtime is shutting down");
    // Dropping the manager must also end any server that it still has.
    shared.reset();
    expect_all_ended(folder);
}

// A retry still waiting for a server that has not come up: stopping the
// manager's threads ends the wait at once instead of after the start's time
// limit, stops the server, and no retry starts any more.
TEST(RuntimeManager, StoppingTheBackgroundThreadsEndsARetryMidStart) {
    TempFolder folder;
    auto config = installed_runtime(folder);
    // Time limit and start delay are both ten minutes. Neither can run out during the test, so
    // only the stop can end the wait.
    config.runtime.startup_timeout_ms = 600000;
    testing::set_standin_behaviour(folder / "runtime", {{"start_delay_ms", 600000}});
    auto shared = std::make_shared<RuntimeManager>(config, build_health_client().value(), platform::Environment{});
    spawn_retry(shared);
    // One recorded launch means that the process exists and the retry is waiting for it. Stopping
    // sooner might catch the retry before it had a server to clean up.
    ASSERT_TRUE(testing::wait_until([&] { return started_pids(folder).size() == 1; }, 30s));

    // The call returns after the retry has finished, so the flag, the pid and the status can be
    // checked at once without polling.
    shared->stop_background_threads();
    EXPECT_FALSE(shared->retry_running.load());
    EXPECT_FALSE(shared->managed_pid());
    auto status = shared->status();
    // The interrupted start is recorded as a failure with the shutdown as its reason, not as a
    // timeout.
    EXPECT_EQ(status.state, RuntimeState::Failed);
    EXPECT_EQ(status.message, "ComfyUI runtime is shutting down");
    expect_all_ended(folder);

    // Once the threads are stopped, a new one is refused. spawn_retry then has to take back its
    // running flag, or it would stay set with no thread to clear it.
    spawn_retry(shared);
    EXPECT_FALSE(shared->retry_running.load()) << "a retry that cannot start leaves no mark behind";
    EXPECT_FALSE(shared->start_background_thread([] {}));
    shared.reset();
    // The count is still one after the manager is gone, so neither the refused retry nor the
    // teardown launched another server.
    EXPECT_EQ(started_pids(folder).size(), 1u);
}

}  // namespace
}  // namespace vantro::infra::runtime
