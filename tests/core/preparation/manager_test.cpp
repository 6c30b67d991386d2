/*
 * Checks how the preparation manager keeps one progress record per product type in memory and
 * writes it to the job and run tables. Tests drive a run through open_run, progress updates,
 * cancel and a close, then compare memory with what a separate repository reads back. A trigger in
 * the database logs inserted run rows, so tests can also count writes and see their order. Each
 * test has its own folder and database, while the suite shares one runtime manager. A restart is
 * played by building a second manager over the same database.
 */
#include "core/preparation/manager.h"

#include <latch>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/db/db_test_support.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::db {
// Records print as the page receives them.
static void PrintTo(const PreparationProgress& progress, std::ostream* out) { *out << json::write_text(progress); }
// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads have to stand outside
// the unnamed namespace of the tests.
static void PrintTo(const PreparationRunRecord& run, std::ostream* out) { *out << json::write_text(run); }
}  // namespace vantro::infra::db

namespace vantro::core::preparation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro::testing::TempFolder;
using infra::db::kInterruptedError;
using infra::db::kInterruptedMessage;
using infra::db::PreparationRepository;

// One row per write of a run row, as SQLite stored it: the writes are
// counted in the file itself, not in the code under test.
constexpr std::string_view kWriteLog = R"sql(
    CREATE TABLE run_writes (id INTEGER PRIMARY KEY, run_id TEXT, running INTEGER, phase TEXT, message TEXT,
                             downloaded_bytes INTEGER);
    CREATE TRIGGER count_run_writes AFTER INSERT ON preparation_job_runs BEGIN
        INSERT INTO run_writes (run_id, running, phase, message, downloaded_bytes)
        VALUES (NEW.run_id, NEW.running, NEW.phase, NEW.message, NEW.downloaded_bytes);
    END;
)sql";

// Database, configuration and folder are new for each test, so write counts start at zero and
// product types such as "a" can be reused. Only the runtime manager is shared.
class PreparationManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        runtime_folder_ = new TempFolder;
        runtime_ = std::make_shared<infra::runtime::RuntimeManager>(
            vantro::testing::runtime_test_config(runtime_folder_->path()),
            infra::runtime::build_health_client().value(), platform::Environment{});
    }
    // The runtime goes first because its configuration points into the folder deleted after it.
    static void TearDownTestSuite() {
        runtime_.reset();
        delete runtime_folder_;
    }

    // The database is opened before the write log is installed, since the trigger needs
    // preparation_job_runs to exist already.
    void SetUp() override {
        config_ = vantro::testing::runtime_test_config(folder_.path());
        auto opened = infra::db::Database::open(infra::db::database_path(folder_.path()));
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
        raw().exec(std::string(kWriteLog));
    }

    // A manager as the application builds it at start: it loads what the file holds.
    PreparationManager start_manager() const {
        return PreparationManager::create(products::ProductCatalogService::create(config_), config_, *database_,
                                          runtime_);
    }

    // Reads go through a repository of their own, so they show what the tables hold and not what a
    // manager remembers.
    PreparationRepository repository() const { return PreparationRepository(*database_); }

    // An empty result can mean a missing row or a failed read; the EXPECT reports the second, so
    // the two are not confused.
    std::optional<PreparationProgress> stored_job(std::string_view product_type) const {
        auto job = repository().get_job(product_type);
        EXPECT_TRUE(job) << job.message();
        return job ? *job : std::nullopt;
    }

    std::vector<PreparationRunRecord> stored_runs(std::string_view product_type) const {
        auto runs = repository().list_runs(product_type);
        EXPECT_TRUE(runs) << runs.message();
        return runs ? *runs : std::vector<PreparationRunRecord>{};
    }

    // Memory and both tables hold the same record.
    void expect_stored_as_in_memory(const PreparationManager& manager, std::string_view product_type) const {
        // The job row must equal the whole record, the run row only the part that
        // PreparationRunRecord::of takes from it. Using front() relies on list_runs giving the
        // latest run first, which matters where a test opens several runs of one type. A failed
        // ASSERT leaves this helper but not the calling test.
        auto memory = manager.get_progress(product_type);
        ASSERT_TRUE(memory);
        EXPECT_EQ(stored_job(product_type), memory);
        auto runs = stored_runs(product_type);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front(), PreparationRunRecord::of(*memory));
    }

    // Opens the database file by its path on a connection separate from the manager's, so it sees
    // only what has been committed.
    vantro::infra::db::testing::RawDb raw() const {
        return vantro::infra::db::testing::RawDb(infra::db::database_path(folder_.path()));
    }
    int write_count() const { return std::stoi(raw().scalar("SELECT COUNT(*) FROM run_writes")); }

    // Declared before the database so that it is destroyed after it, when the file is no longer
    // held open by this fixture.
    TempFolder folder_;
    infra::config::AppConfig config_;
    std::optional<infra::db::Database> database_;
    // A plain pointer lets TearDownTestSuite decide when the folder goes; a static object would
    // live until the program ends.
    static inline TempFolder* runtime_folder_ = nullptr;
    static inline std::shared_ptr<infra::runtime::RuntimeManager> runtime_;
};

// Turning success into a visible text lets one EXPECT_EQ cover both outcomes, and an unexpected
// success prints as "<ok>".
std::string error_of(const Status& status) { return status ? std::string("<ok>") : status.message(); }

// ---- Run ids and the records the operations leave

TEST(PreparationRunId, EveryDotBecomesAHyphenAndTheTimeFollowsAndNeverRepeats) {
    struct Case {
        std::string product_type;
        std::string prefix;
    };
    // Only the dots are replaced, one for one, between "prep-" and a closing hyphen. So "..a."
    // becomes "--a-" and the prefix "prep---a--", while an empty type leaves just "prep--".
    const Case cases[] = {{"image.upscale.v2", "prep-image-upscale-v2-"},
                          {"plain", "prep-plain-"},
                          {"", "prep--"},
                          {"..a.", "prep---a--"}};
    for (const auto& c : cases) {
        // Read before the first id is made, so the number at its end cannot be smaller unless it
        // is not taken from the clock.
        const std::uint64_t before = now_ms();
        std::string first = new_run_id(c.product_type);
        std::string second = new_run_id(c.product_type);
        ASSERT_THAT(first, StartsWith(c.prefix));
        // The match covers the whole remainder, so the conversion below meets nothing but digits.
        ASSERT_TRUE(std::regex_match(first.substr(c.prefix.size()), std::regex("[0-9]+"))) << first;
        EXPECT_GE(std::stoull(first.substr(c.prefix.size())), before);
        // Two calls can fall in the same millisecond, so the clock reading alone would not keep
        // the ids apart.
        EXPECT_NE(first, second);
    }
}

TEST_F(PreparationManagerTest, OpenRunStartsAQueuedRecordAndStoresIt) {
    auto manager = start_manager();
    ASSERT_TRUE(manager.open_run("image.upscale", "queuedWaiting"));
    auto record = manager.get_progress("image.upscale");
    ASSERT_TRUE(record);
    EXPECT_THAT(record->run_id, StartsWith("prep-image-upscale-"));
    EXPECT_TRUE(record->running);
    EXPECT_TRUE(record->cancellable);
    EXPECT_EQ(record->phase, PreparationPhase::Idle);
    EXPECT_EQ(record->current_item, std::nullopt);
    EXPECT_EQ(record->completed_steps, 0u);
    EXPECT_EQ(record->total_steps, 1u);
    EXPECT_EQ(record->message, "queuedWaiting");
    EXPECT_THAT(record->logs, ElementsAre("queuedWaiting"));
    EXPECT_EQ(record->error, std::nullopt);
    expect_stored_as_in_memory(manager, "image.upscale");

    // A second start while the first runs joins it: nothing changes.
    EXPECT_FALSE(manager.open_run("image.upscale", "queuedWaiting"));
    // The whole record is compared, run id included, so a refused start may not renew the id or
    // add a log line.
    EXPECT_EQ(manager.get_progress("image.upscale"), record);
    EXPECT_EQ(stored_runs("image.upscale").size(), 1u);
}

TEST_F(PreparationManagerTest, UpdateWithoutARecordCreatesARunningOneWithTheGivenTotal) {
    auto manager = start_manager();
    // No run was opened first, so the update itself has to create the record. The total is the
    // given 7 and not the 1 that open_run starts with.
    manager.update_progress("a.b", PreparationPhase::Workflow, "wf", 0, 7, "installingWorkflow:wf",
                            "installingWorkflow:wf");
    auto record = manager.get_progress("a.b");
    ASSERT_TRUE(record);
    EXPECT_THAT(record->run_id, StartsWith("prep-a-b-"));
    EXPECT_TRUE(record->running);
    EXPECT_TRUE(record->cancellable);
    EXPECT_EQ(record->phase, PreparationPhase::Workflow);
    EXPECT_EQ(record->current_item, "wf");
    EXPECT_EQ(record->total_steps, 7u);
    EXPECT_THAT(record->logs, ElementsAre("installingWorkflow:wf"));
    expect_stored_as_in_memory(manager, "a.b");
}

TEST_F(PreparationManagerTest, AnUpdateAfterADownloadResetsTheByteCountsAndKeepsTheRun) {
    auto manager = start_manager();
    ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    const std::string run_id = manager.get_progress("a")->run_id;
    // The last argument is the log line. Passing nullopt changes the message but adds nothing to
    // the log, which is why this step is absent from the lines expected at the end.
    manager.update_progress("a", PreparationPhase::Models, "m.bin", 1, 4, "downloadingModel:m.bin", std::nullopt);

    // A download report replaces the item and the byte counts only; phase, message and step counts
    // stay as the last update set them.
    manager.set_download_progress("a", "m.bin (mirror)", 100, 100);
    auto downloading = manager.get_progress("a");
    ASSERT_TRUE(downloading);
    EXPECT_EQ(downloading->current_item, "m.bin (mirror)");
    EXPECT_EQ(downloading->downloaded_bytes, 100u);
    EXPECT_EQ(downloading->total_bytes, 100u);
    EXPECT_EQ(downloading->phase, PreparationPhase::Models);
    EXPECT_EQ(downloading->message, "downloadingModel:m.bin");
    expect_stored_as_in_memory(manager, "a");  // a finished download is stored at once

    // A nullopt item clears the current item, it does not keep the old one. The byte counts are
    // reset too, or the next step would show the 100 of 100 bytes of the finished file.
    manager.update_progress("a", PreparationPhase::Models, std::nullopt, 2, 4, "modelInstalled", "modelInstalled");
    auto updated = manager.get_progress("a");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->run_id, run_id);
    EXPECT_EQ(updated->downloaded_bytes, 0u);
    EXPECT_EQ(updated->total_bytes, std::nullopt);
    EXPECT_EQ(updated->current_item, std::nullopt);
    EXPECT_THAT(updated->logs, ElementsAre("queuedWaiting", "modelInstalled"));
    expect_stored_as_in_memory(manager, "a");
}

// Only open_run, update_progress and the calls that close a run or change its phase create
// records. A late line or report must not bring one into being, in memory or in the file.
TEST_F(PreparationManagerTest, LinesAndDownloadsOfAProductTypeWithoutARecordAreDropped) {
    auto manager = start_manager();
    manager.append_log("a", "line");
    manager.set_download_progress("a", "m.bin", 1, 2);
    manager.persist("a");
    EXPECT_EQ(manager.get_progress("a"), std::nullopt);
    EXPECT_EQ(write_count(), 0);
}

TEST_F(PreparationManagerTest, AFinishedRunIsWrittenRunningThenClosedWithItsCounts) {
    auto manager = start_manager();
    ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    manager.update_progress("a", PreparationPhase::CustomNodes, "node", 3, 5, "installingNode:node", std::nullopt);
    // The counts come from the caller: the record stood at 3 of 5 and is closed at 5 of 5.
    manager.finish_run("a", 5, 5);

    auto record = manager.get_progress("a");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->running);
    EXPECT_FALSE(record->cancellable);
    EXPECT_EQ(record->phase, PreparationPhase::Completed);
    EXPECT_EQ(record->message, "pluginInstalled");
    EXPECT_EQ(record->completed_steps, 5u);
    EXPECT_EQ(record->total_steps, 5u);
    EXPECT_EQ(record->logs.back(), "pluginInstalled");
    expect_stored_as_in_memory(manager, "a");
    // Newest first, the two rows show that the finish is written twice: completed while still
    // running, then completed and closed.
    EXPECT_THAT(raw().rows("SELECT running, phase FROM run_writes ORDER BY id DESC LIMIT 2"),
                ElementsAre(ElementsAre("0", "completed"), ElementsAre("1", "completed")));
}

// The close compares the whole error text. A prefix, a trailing space or a capital letter makes it
// a failure, and the text is then kept as the record's error; a cancel keeps no error.
TEST_F(PreparationManagerTest, OnlyTheExactCancelTextClosesARunAsCanceled) {
    struct Case {
        std::string error;
        PreparationPhase phase;
        std::optional<std::string> stored_error;
        std::string last_log;
    };
    const Case cases[] = {
        {"preparation canceled", PreparationPhase::Canceled, std::nullopt, "preparationCanceledLog"},
        {"download failed: preparation canceled", PreparationPhase::Failed, "download failed: preparation canceled",
         "preparationFailedLog:download failed: preparation canceled"},
        {"preparation canceled ", PreparationPhase::Failed, "preparation canceled ",
         "preparationFailedLog:preparation canceled "},
        {"Preparation canceled", PreparationPhase::Failed, "Preparation canceled",
         "preparationFailedLog:Preparation canceled"},
        {"pip install failed for x: 1", PreparationPhase::Failed, "pip install failed for x: 1",
         "preparationFailedLog:pip install failed for x: 1"},
    };
    // One manager serves all the cases, so each open_run also shows that the previous close left
    // the product type free again.
    auto manager = start_manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
        manager.update_progress("a", PreparationPhase::Models, "m.bin", 2, 4, "downloadingModel:m.bin", std::nullopt);
        manager.set_download_progress("a", "m.bin", 10, 20);
        // The cancel flag is raised in every case, also in those that must end as failed, so it is
        // the text and not the flag that decides the phase.
        manager.cancel("a");
        manager.run_and_record("a", c.error);

        auto record = manager.get_progress("a");
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->running);
        EXPECT_FALSE(record->cancellable);
        EXPECT_EQ(record->phase, c.phase);
        EXPECT_EQ(record->message, c.phase == PreparationPhase::Canceled ? "canceled" : "failed");
        EXPECT_EQ(record->error, c.stored_error);
        EXPECT_EQ(record->logs.back(), c.last_log);
        // The 2 of 4 steps come from the update above and must survive both the cancel and the
        // close.
        EXPECT_EQ(record->completed_steps, 2u);
        EXPECT_EQ(record->total_steps, 4u);
        expect_stored_as_in_memory(manager, "a");
        // The close clears the flag.
        EXPECT_TRUE(manager.ensure_not_canceled("a"));
    }
}

TEST_F(PreparationManagerTest, AFailureWithoutARecordIsRecordedAsAClosedRun) {
    auto manager = start_manager();
    // The thread may fail before anything is recorded. The failure still needs a run id and a row,
    // so a record is made and closed in one call, with 0 of 1 steps.
    manager.run_and_record("x.y", "thread could not start");
    auto record = manager.get_progress("x.y");
    ASSERT_TRUE(record);
    EXPECT_THAT(record->run_id, StartsWith("prep-x-y-"));
    EXPECT_FALSE(record->running);
    EXPECT_EQ(record->phase, PreparationPhase::Failed);
    EXPECT_EQ(record->completed_steps, 0u);
    EXPECT_EQ(record->total_steps, 1u);
    EXPECT_EQ(record->error, "thread could not start");
    EXPECT_THAT(record->logs, ElementsAre("preparationFailedLog:thread could not start"));
    expect_stored_as_in_memory(manager, "x.y");
}

TEST_F(PreparationManagerTest, TheRestartPhaseKeepsTheCounts) {
    auto manager = start_manager();
    // Without an earlier record there are no counts to keep, so the phase starts from 0 of 1.
    manager.enter_restart_runtime_phase("none");
    auto fresh = manager.get_progress("none");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->completed_steps, 0u);
    EXPECT_EQ(fresh->total_steps, 1u);

    ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    // Sets 4 of 6, values that differ from the defaults, so that a reset by the restart phase
    // would show.
    manager.update_progress("a", PreparationPhase::CustomNodes, std::nullopt, 4, 6, "nodesInstalled", std::nullopt);
    manager.enter_restart_runtime_phase("a");
    auto record = manager.get_progress("a");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->phase, PreparationPhase::RestartRuntime);
    EXPECT_EQ(record->message, "managerRestarting");
    EXPECT_EQ(record->logs.back(), "managerRepairDetail");
    EXPECT_EQ(record->completed_steps, 4u);
    EXPECT_EQ(record->total_steps, 6u);
}

// ---- Cancel and the run's stop

TEST_F(PreparationManagerTest, CancelRaisesTheFlagAndTheRunsStopAndRecordsTheRequest) {
    auto manager = start_manager();
    ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    manager.update_progress("a", PreparationPhase::PythonPackages, "numpy", 1, 3, "installingPython:numpy",
                            std::nullopt);
    RunContext run{manager, "a", manager.run_stop_token("a")};
    // The reporter is made before the cancel and called again after it, so it must look at the
    // flag on each call and not only when it is created.
    auto reporter = run.reporter("m.bin");
    EXPECT_TRUE(run.ensure_not_canceled());
    EXPECT_TRUE(reporter(1, 10));

    manager.cancel("a");
    EXPECT_TRUE(run.stop.stop_requested());
    // The log sink carries the same stop, so work that only holds the sink learns of the cancel as
    // well.
    EXPECT_TRUE(run.log_sink().stop.stop_requested());
    EXPECT_EQ(error_of(manager.ensure_not_canceled("a")), kPreparationCanceled);
    EXPECT_EQ(error_of(run.ensure_not_canceled()), kPreparationCanceled);
    // The stop is raised for a cancel and for the exit of the application alike; exiting() is what
    // tells them apart.
    EXPECT_FALSE(run.exiting());

    auto record = manager.get_progress("a");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->running);
    // The request sets the phase back to Idle while the run is still open. Step counts stay at 1
    // of 3, because the work has not ended yet.
    EXPECT_EQ(record->phase, PreparationPhase::Idle);
    EXPECT_EQ(record->message, "cancelRequested");
    EXPECT_EQ(record->logs.back(), "cancelRequestedShort");
    EXPECT_EQ(record->completed_steps, 1u);
    EXPECT_EQ(record->total_steps, 3u);
    expect_stored_as_in_memory(manager, "a");
    EXPECT_EQ(error_of(reporter(2, 10)), kPreparationCanceled);

    // The next run starts with neither the flag nor a raised stop.
    manager.run_and_record("a", std::string(kPreparationCanceled));
    ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    EXPECT_TRUE(manager.ensure_not_canceled("a"));
    EXPECT_FALSE(manager.run_stop_token("a").stop_requested());
    // A default stop token also answers false to stop_requested. Only stop_possible shows that the
    // new run has a stop source behind it.
    EXPECT_TRUE(manager.run_stop_token("a").stop_possible());
}

TEST_F(PreparationManagerTest, CancelWithoutARunningRunChangesNothing) {
    auto manager = start_manager();
    manager.cancel("missing");
    EXPECT_EQ(manager.get_progress("missing"), std::nullopt);
    EXPECT_TRUE(manager.ensure_not_canceled("missing"));

    ASSERT_TRUE(manager.open_run("done", "queuedWaiting"));
    manager.finish_run("done", 1, 1);
    auto closed = manager.get_progress("done");
    // Counted after the finish, so a single further write by cancel() would be noticed even if it
    // left the record equal.
    const int writes = write_count();
    manager.cancel("done");
    EXPECT_EQ(manager.get_progress("done"), closed);
    EXPECT_TRUE(manager.ensure_not_canceled("done"));
    EXPECT_EQ(write_count(), writes);
}

TEST_F(PreparationManagerTest, TheExitStopsTheRunWithoutCancelingIt) {
    auto manager = start_manager();
    ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    RunContext run{manager, "a", manager.run_stop_token("a")};
    manager.stop_run_for_exit("a");
    EXPECT_TRUE(run.stop.stop_requested());
    EXPECT_TRUE(run.exiting());
    // The context reports the exit while the manager's own cancel flag stays down. Taking the exit
    // for a cancel would close the run as canceled, a thing nobody asked for.
    EXPECT_EQ(error_of(run.ensure_not_canceled()), kApplicationExiting);
    EXPECT_TRUE(manager.ensure_not_canceled("a"));
    // The record is left running; a run stored in that state is what recover_interrupted_runs
    // closes at a later start.
    EXPECT_TRUE(manager.get_progress("a")->running);
}

TEST_F(PreparationManagerTest, TenSimultaneousStartsOpenOneRun) {
    auto manager = start_manager();
    constexpr int kCallers = 10;
    // Holds the threads until all ten have arrived, so their calls to open_run overlap as far as
    // possible.
    std::latch all_ready(kCallers);
    std::atomic<int> opened{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&] {
            all_ready.arrive_and_wait();
            // Looking for a running record and opening a new one must be a single step inside
            // open_run; otherwise two callers could both find none and both succeed.
            if (manager.open_run("a.b", "queuedWaiting")) ++opened;
        });
    }
    for (auto& thread : callers) thread.join();
    EXPECT_EQ(opened.load(), 1);
    auto runs = stored_runs("a.b");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.front().run_id, manager.get_progress("a.b")->run_id);
}

// ---- Writes to the file

TEST_F(PreparationManagerTest, DownloadReportsAreStoredFarLessOftenThanReceivedButTheLastIsStored) {
    auto manager = start_manager();
    ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    manager.update_progress("a", PreparationPhase::Models, "m.bin", 0, 1, "downloadingModel:m.bin", std::nullopt);
    auto reporter = manager.download_progress_reporter("a", "m.bin");
    // Taken after the open and the update, whose own writes would otherwise count as download
    // writes.
    const int writes_before = write_count();

    constexpr std::uint64_t kReports = 5000;
    const auto started = std::chrono::steady_clock::now();
    for (std::uint64_t received = 1; received <= kReports; ++received) {
        ASSERT_TRUE(reporter(received, kReports));
        ASSERT_EQ(manager.get_progress("a")->downloaded_bytes, received);  // memory has every report
    }
    // The time is taken before the writes are counted, so the bound covers the loop alone.
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const int download_writes = write_count() - writes_before;
    // At most one write per 250 ms of the loop, the first report's, and the final one.
    const auto allowed = 2 + elapsed / std::chrono::milliseconds(250);
    // The bound grows with the time taken: a loop of 600 ms allows 2 + 600 / 250 = 4 writes.
    EXPECT_LE(download_writes, allowed) << "in " << std::chrono::duration<double>(elapsed).count() << " s";
    // On a very slow machine the bound above becomes loose, so this fixed limit of 500 writes
    // still tells throttled storing from one write per report.
    EXPECT_LT(download_writes, static_cast<int>(kReports / 10));
    // The final report has to be stored whatever time has passed since the last write, or the file
    // would show an unfinished download.
    EXPECT_EQ(raw().scalar("SELECT downloaded_bytes FROM run_writes ORDER BY id DESC LIMIT 1"),
              std::to_string(kReports));
    EXPECT_EQ(stored_job("a")->downloaded_bytes, kReports);

    // Every other change is written at once.
    manager.append_log("a", "modelInstalled");
    // Exactly one more write: a log line is not held back by the interval that applies to download
    // reports.
    EXPECT_EQ(write_count() - writes_before, download_writes + 1);
    EXPECT_EQ(stored_job("a")->logs.back(), "modelInstalled");
}

TEST_F(PreparationManagerTest, LogLinesOfTheSinkAreKeptInOrderInMemoryAndBothTables) {
    auto manager = start_manager();
    ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    RunContext run{manager, "a", manager.run_stop_token("a")};
    auto sink = run.log_sink();
    std::vector<std::string> expected{"queuedWaiting"};
    // Sixty lines join the first one, and all 61 must be kept. Quotes, a backslash and a character
    // outside ASCII show that storing does not alter the text.
    for (int line = 0; line < 60; ++line) {
        expected.push_back(fmt::format("pip: 第{}行 \"quoted\" \\", line));
        sink.append(expected.back());
    }
    EXPECT_EQ(manager.get_progress("a")->logs, expected);
    expect_stored_as_in_memory(manager, "a");
}

// ---- Start-up

TEST_F(PreparationManagerTest, AStartLoadsTheStoredJobsAndReadsTheFileForAnyOtherType) {
    auto first = start_manager();
    ASSERT_TRUE(first.open_run("a", "queuedWaiting"));
    first.finish_run("a", 1, 1);

    // Both managers stay alive over one database, the second built after the first run was
    // finished, so "a" is already stored when it loads.
    auto second = start_manager();
    EXPECT_EQ(second.get_progress("a"), first.get_progress("a"));
    // Stored after the second manager loaded: read from the file.
    ASSERT_TRUE(first.open_run("b", "queuedWaiting"));
    // The second manager has no "b" in memory, so get_progress has to fall back to the file.
    EXPECT_EQ(second.get_progress("b"), first.get_progress("b"));
}

TEST_F(PreparationManagerTest, RecoveryAfterACrashFailsTheRunInMemoryAndInBothTables) {
    {
        // The manager leaves this scope with "a.b" still running, which leaves the file as a crash
        // would. The finished "done" is there to show that recovery passes over closed runs.
        auto before_crash = start_manager();
        ASSERT_TRUE(before_crash.open_run("a.b", "queuedWaiting"));
        before_crash.update_progress("a.b", PreparationPhase::Models, "m.bin", 2, 5, "downloadingModel:m.bin",
                                     "downloadingModel:m.bin");
        before_crash.set_download_progress("a.b", "m.bin", 30, 60);
        ASSERT_TRUE(before_crash.open_run("done", "queuedWaiting"));
        before_crash.finish_run("done", 1, 1);
    }
    auto closed_before = stored_job("done");

    auto manager = start_manager();
    ASSERT_TRUE(manager.get_progress("a.b")->running);  // as the file held it
    // Loading alone changes nothing; a run left running is closed only by this separate call.
    ASSERT_TRUE(manager.recover_interrupted_runs());

    auto record = manager.get_progress("a.b");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->running);
    EXPECT_FALSE(record->cancellable);
    EXPECT_EQ(record->phase, PreparationPhase::Failed);
    EXPECT_EQ(record->message, kInterruptedMessage);
    // The interruption line replaces the earlier log, so the two lines written before the crash
    // are gone. Item and step counts are kept, which still shows where the run stopped.
    EXPECT_THAT(record->logs, ElementsAre(kInterruptedMessage));
    EXPECT_EQ(record->error, kInterruptedError);
    EXPECT_EQ(record->current_item, "m.bin");
    EXPECT_EQ(record->completed_steps, 2u);
    expect_stored_as_in_memory(manager, "a.b");
    // Recovery closes the row the run already had and does not add one for the interruption.
    EXPECT_EQ(stored_runs("a.b").size(), 1u);
    EXPECT_EQ(manager.get_progress("done"), closed_before);

    // The next run opens normally.
    EXPECT_TRUE(manager.open_run("a.b", "queuedWaiting"));
}

TEST_F(PreparationManagerTest, AnUnreadableFileStartsEmptyButFailsTheRecovery) {
    {
        auto manager = start_manager();
        ASSERT_TRUE(manager.open_run("a", "queuedWaiting"));
    }
    // Stored phase names are lower case, as in "completed", so the capital letter makes the row
    // unreadable. It is marked as not running, yet it must still fail the recovery.
    raw().exec("UPDATE preparation_jobs SET phase = 'Failed', running = 0");
    auto manager = start_manager();
    // Building the manager does not fail on the bad row; it starts with no records. The error
    // comes out only in the recovery, whose caller can act on it.
    EXPECT_EQ(manager.get_progress("a"), std::nullopt);
    EXPECT_EQ(error_of(manager.recover_interrupted_runs()),
              "Conversion error from type Text at index: 3, unknown preparation phase: Failed");
}

}  // namespace
}  // namespace vantro::core::preparation
