/*
 * Runs the preparation repository against a real SQLite file: records go in through save, come
 * back through get_job, list_jobs and list_runs, and are compared with what was sent. A second,
 * raw connection to the same file lets a test look at the stored columns or damage a row without
 * going through the repository. Two tables take part: preparation_jobs holds the current state of
 * a product type, preparation_job_runs the history by run. The later tests cover rows that cannot
 * be read, rows left running by an earlier session, and a file with an older table layout.
 */
#include "infra/db/preparation_repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_support.h"

namespace vantro::infra::db {

// Records print as the page receives them.
static void PrintTo(const PreparationProgress& progress, std::ostream* out) { *out << json::write_text(progress); }
// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into the unnamed
// namespace below, so both overloads have to stand out here.
static void PrintTo(const PreparationRunRecord& run, std::ostream* out) { *out << json::write_text(run); }

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::RawDb;
using testing::TempDir;

// Builds a run in the middle of its work, at step 2 of 5. current_item, total_bytes and error stay
// unset, so a test that saves the record unchanged also covers NULL columns.
PreparationProgress record(std::string run_id, std::string product_type, std::uint64_t updated_at) {
    PreparationProgress progress;
    progress.run_id = std::move(run_id);
    progress.product_type = std::move(product_type);
    progress.running = true;
    progress.phase = PreparationPhase::Models;
    progress.completed_steps = 2;
    progress.total_steps = 5;
    progress.cancellable = true;
    progress.message = "downloadingModel:a";
    progress.logs = {"queuedWaiting"};
    progress.updated_at = updated_at;
    return progress;
}

// Reduces a listing to its ids in the same order, so tests about order and limits need not compare
// whole records.
std::vector<std::string> run_ids(const std::vector<PreparationRunRecord>& runs) {
    std::vector<std::string> ids;
    for (const auto& run : runs) ids.push_back(run.run_id);
    return ids;
}

// Gives each test a database file of its own. The handle is an optional because it exists only
// after open, and because the migration test has to drop it and open the path again.
class PreparationRepositoryTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests may dereference database_
    // without checking it.
    void SetUp() override { open(); }

    // Kept apart from SetUp so that the migration test can call it again once it has put an older
    // file at the same path.
    void open() {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    // Makes a new repository object for each call, so a value read after a save has to come from
    // the database and not from state kept in the object. database_ must hold a handle.
    PreparationRepository repository() const { return PreparationRepository(*database_); }

    // The assertion returns from this helper only. A failed save is recorded, but the calling test
    // goes on to its next line.
    void save(const PreparationProgress& progress) {
        auto saved = repository().save(progress);
        ASSERT_TRUE(saved) << saved.message();
    }

    // Opens another connection to the file, so it sees only what the repository has committed.
    RawDb raw() const { return RawDb(path_); }

    // The order of these members matters: path_ is computed from root_, and destruction runs in
    // reverse, so the database handle goes before the directory that holds its file.
    TempDir root_;
    std::filesystem::path path_ = database_path(root_.path());
    std::optional<Database> database_;
};

TEST_F(PreparationRepositoryTest, SavedRecordsReadBackWholeWithNullsAndHardLogLines) {
    PreparationProgress filled = record("prep-a-1", "a", 100);
    filled.current_item = "model \"x\".safetensors";
    // Both byte counts are above 4294967295, so a 32-bit step anywhere between the record and the
    // column would change them.
    filled.downloaded_bytes = 5'000'000'000;
    filled.total_bytes = 6'000'000'000;
    filled.logs = {"say \"hi\"", "C:\\models\\a", "line one\nline two\r\nend", "准备完成：模型", ""};
    filled.error = "boom";

    PreparationProgress nulls = record("prep-b-2", "b", 200);
    nulls.running = false;
    nulls.cancellable = false;
    nulls.phase = PreparationPhase::Canceled;
    nulls.logs = {};

    // Two different product types are used, so the second save cannot replace the first row and
    // both can still be inspected below.
    for (const auto& progress : {filled, nulls}) {
        save(progress);
        auto job = repository().get_job(progress.product_type);
        ASSERT_TRUE(job) << job.message();
        // Compares the optional itself with the record, so an absent row fails the check instead
        // of being dereferenced.
        EXPECT_EQ(*job, progress);
        auto runs = repository().list_runs(progress.product_type);
        ASSERT_TRUE(runs) << runs.message();
        // The history row keeps only part of a progress record; PreparationRunRecord::of derives
        // the expected part from what was saved.
        EXPECT_THAT(*runs, ElementsAre(PreparationRunRecord::of(progress)));
    }

    // Stored compact, as the one writer writes it, and NULL where absent.
    EXPECT_EQ(raw().scalar("SELECT logs_json FROM preparation_jobs WHERE product_type = 'a'"),
              R"(["say \"hi\"","C:\\models\\a","line one\nline two\r\nend","准备完成：模型",""])");
    EXPECT_THAT(raw().rows("SELECT current_item, total_bytes, error, logs_json FROM preparation_jobs "
                           "WHERE product_type = 'b'"),
                ElementsAre(ElementsAre("<null>", "<null>", "<null>", "[]")));
    EXPECT_THAT(raw().rows("SELECT total_bytes, error, logs_json FROM preparation_job_runs WHERE run_id = 'prep-b-2'"),
                ElementsAre(ElementsAre("<null>", "<null>", "[]")));

    // An unknown product type is a successful read without a value, which keeps "no such row"
    // apart from a database error.
    auto missing = repository().get_job("c");
    ASSERT_TRUE(missing) << missing.message();
    EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(PreparationRepositoryTest, SaveKeepsOneJobPerProductTypeAndOneRunRowPerRun) {
    PreparationProgress first = record("prep-a-1", "a", 100);
    // Three saves follow for one product type: prep-a-1 at time 100, the same run again at 150
    // with 4 steps done, then prep-a-2 at 200. The job table must end with one row, the history
    // with two.
    save(first);
    first.completed_steps = 4;
    first.logs.push_back("second line");
    first.updated_at = 150;
    save(first);
    PreparationProgress second = record("prep-a-2", "a", 200);
    second.phase = PreparationPhase::Workflow;
    save(second);

    auto job = repository().get_job("a");
    // The first operand checks that the call succeeded, the second that a row was found; the
    // second is evaluated only when the first holds.
    ASSERT_TRUE(job && *job);
    EXPECT_EQ(**job, second);
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM preparation_jobs"), "1");

    auto runs = repository().list_runs("a");
    ASSERT_TRUE(runs) << runs.message();
    // first was changed before its second save, so this also proves that the run row was rewritten
    // with the later steps, logs and time and not left at its first state.
    EXPECT_THAT(*runs, ElementsAre(PreparationRunRecord::of(second), PreparationRunRecord::of(first)));
}

TEST_F(PreparationRepositoryTest, ListingsAreNewestFirstAndLimitedPerProductTypeAndOverall) {
    // 15 runs of "a", 10 of "b" and 3 of the empty product type, interleaved in time.
    std::vector<std::string> a_newest_first, all_newest_first;
    // Grows by one with each save, so no two records share a time here; equal times have a test of
    // their own below.
    std::uint64_t time = 1000;
    // Rounds 0 to 2 save all three types, 3 to 9 save "a" and "b", and 10 to 14 save "a" alone: 9
    // + 14 + 5 = 28 records with times 1001 to 1028.
    for (int index = 0; index < 15; ++index) {
        for (std::string type : {"a", "b", ""}) {
            if ((type == "b" && index >= 10) || (type.empty() && index >= 3)) continue;
            std::string run_id = fmt::format("run-{}-{}", type, index);
            save(record(run_id, type, ++time));
            // Putting each id at the front leaves the expected lists newest first without sorting
            // them.
            if (type == "a") a_newest_first.insert(a_newest_first.begin(), run_id);
            all_newest_first.insert(all_newest_first.begin(), run_id);
        }
    }

    auto a_runs = repository().list_runs("a");
    ASSERT_TRUE(a_runs) << a_runs.message();
    // A listing for one product type stops at 12 runs, so of the 15 saved, run-a-14 down to
    // run-a-3 remain.
    EXPECT_THAT(run_ids(*a_runs), ElementsAreArray(a_newest_first.begin(), a_newest_first.begin() + 12));

    auto empty_type_runs = repository().list_runs("");
    ASSERT_TRUE(empty_type_runs) << empty_type_runs.message();
    EXPECT_THAT(run_ids(*empty_type_runs), ElementsAre("run--2", "run--1", "run--0"));

    // nullopt means no filter, unlike an empty product type, which selects its own runs. The
    // listing across types has a larger limit: 20 of the 28 runs.
    auto all_runs = repository().list_runs(std::nullopt);
    ASSERT_TRUE(all_runs) << all_runs.message();
    EXPECT_THAT(run_ids(*all_runs), ElementsAreArray(all_newest_first.begin(), all_newest_first.begin() + 20));

    auto unknown = repository().list_runs("c");
    ASSERT_TRUE(unknown) << unknown.message();
    EXPECT_THAT(*unknown, IsEmpty());

    // The last saved run of each type is its job; "a" was saved last.
    auto jobs = repository().list_jobs();
    ASSERT_TRUE(jobs) << jobs.message();
    std::vector<std::string> job_runs;
    for (const auto& job : *jobs) job_runs.push_back(job.run_id);
    // Jobs are ordered by time as well: run-a-14 was saved at 1028, run-b-9 at 1023 and run--2 at
    // 1009.
    EXPECT_THAT(job_runs, ElementsAre("run-a-14", "run-b-9", "run--2"));
}

TEST_F(PreparationRepositoryTest, RunsOfOneMillisecondListInTheOrderTheyWereSaved) {
    save(record("prep-a-1", "a", 500));
    save(record("prep-a-2", "a", 500));
    // All three saves carry the time 500, so updated_at cannot decide the order. The rewrite adds
    // no third row, and the run saved last lists first.
    save(record("prep-a-1", "a", 500));  // rewritten after the second run
    auto runs = repository().list_runs("a");
    ASSERT_TRUE(runs) << runs.message();
    EXPECT_THAT(run_ids(*runs), ElementsAre("prep-a-1", "prep-a-2"));
}

// Each case damages the row of "b" with plain SQL, since save would not write such values. The
// expected texts are compared in full and include the zero-based position of the column in the
// query, so reordering the selected columns changes them.
TEST_F(PreparationRepositoryTest, ARowThatCannotBeReadFailsTheWholeOperation) {
    struct Case {
        std::string name;
        std::string sql;
        std::string error;
    };
    // The JSON errors give the place where reading stopped. The object {"a":1} is refused at its
    // closing brace, column 7; in ["a",1] the number stands at column 6; in [] x the extra text is
    // at column 4.
    const Case cases[] = {
        {"a phase in capitals", "UPDATE preparation_jobs SET phase = 'Failed' WHERE product_type = 'b'",
         "Conversion error from type Text at index: 3, unknown preparation phase: Failed"},
        {"a phase with a space", "UPDATE preparation_jobs SET phase = 'failed ' WHERE product_type = 'b'",
         "Conversion error from type Text at index: 3, unknown preparation phase: failed "},
        {"logs that are an object", "UPDATE preparation_jobs SET logs_json = '{\"a\":1}' WHERE product_type = 'b'",
         "Conversion error from type Text at index: 11, invalid type: map, expected a sequence at line 1 column 7"},
        {"logs holding a number", "UPDATE preparation_jobs SET logs_json = '[\"a\",1]' WHERE product_type = 'b'",
         "Conversion error from type Text at index: 11, invalid type: integer `1`, expected a string at line 1 "
         "column 6"},
        {"logs with trailing text", "UPDATE preparation_jobs SET logs_json = '[] x' WHERE product_type = 'b'",
         "Conversion error from type Text at index: 11, syntax error while parsing value - invalid literal; last "
         "read: '[] x'; expected end of input at line 1 column 4"},
        {"a count stored as text", "UPDATE preparation_jobs SET completed_steps = 'x' WHERE product_type = 'b'",
         "Invalid column type Text at index: 5, name: completed_steps"},
        {"a blob for the message", "UPDATE preparation_jobs SET message = X'41' WHERE product_type = 'b'",
         "Invalid column type Blob at index: 10, name: message"},
        {"a negative count", "UPDATE preparation_jobs SET total_steps = -1 WHERE product_type = 'b'",
         "Integral value out of range at index 6: -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the damage of the previous case, so each one starts from two readable rows and
        // only its own statement can cause the error.
        raw().exec("DELETE FROM preparation_jobs");
        save(record("prep-a-1", "a", 100));
        save(record("prep-b-1", "b", 200));
        raw().exec(c.sql);

        // The row of "a" is still readable, yet the listing must return the error and not a
        // shortened list.
        auto jobs = repository().list_jobs();
        EXPECT_EQ(testing::error_text(jobs), c.error);
        EXPECT_EQ(testing::error_text(repository().get_job("b")), c.error);
        // A read of one product type does not touch the damaged row of another and still succeeds.
        EXPECT_TRUE(repository().get_job("a"));
    }
}

// The history query has its own column positions: the logs are at index 5 here and at 11 in the
// job query, while the phase is at 3 in both.
TEST_F(PreparationRepositoryTest, ARunRowThatCannotBeReadFailsTheListing) {
    save(record("prep-a-1", "a", 100));
    save(record("prep-a-2", "a", 200));
    // Damages the older of the two runs, so the listing must fail even though the newest row reads
    // well. The object is 12 characters long, which gives the column in the error.
    raw().exec("UPDATE preparation_job_runs SET logs_json = '{\"lines\":[]}' WHERE run_id = 'prep-a-1'");
    const std::string error =
        "Conversion error from type Text at index: 5, invalid type: map, expected a sequence at line 1 column 12";
    EXPECT_EQ(testing::error_text(repository().list_runs("a")), error);
    EXPECT_EQ(testing::error_text(repository().list_runs(std::nullopt)), error);

    // Repairs the logs in the same statement, so the phase is the only value left that cannot be
    // read.
    raw().exec("UPDATE preparation_job_runs SET logs_json = '[]', phase = 'Failed' WHERE run_id = 'prep-a-1'");
    EXPECT_EQ(testing::error_text(repository().list_runs("a")),
              "Conversion error from type Text at index: 3, unknown preparation phase: Failed");
}

TEST_F(PreparationRepositoryTest, MarkInterruptedFailsOnlyTheRunningRowsOfBothTables) {
    PreparationProgress running = record("prep-a-2", "a", 100);
    running.current_item = "model.bin";
    running.downloaded_bytes = 42;
    running.total_bytes = 100;
    running.logs = {"queuedWaiting", "downloadingModel:a"};
    PreparationProgress earlier_run = record("prep-a-1", "a", 50);
    earlier_run.running = false;
    earlier_run.cancellable = false;
    earlier_run.phase = PreparationPhase::Completed;
    PreparationProgress closed = record("prep-b-1", "b", 60);
    closed.running = false;
    closed.cancellable = false;
    closed.phase = PreparationPhase::Failed;
    closed.error = "boom";
    // The order of the saves matters: prep-a-2 comes after prep-a-1 and so becomes the job of "a",
    // leaving prep-a-1 in the history only.
    save(earlier_run);
    save(running);
    save(closed);
    // A running history row whose job has moved on is closed as well.
    raw().exec("UPDATE preparation_job_runs SET running = 1 WHERE run_id = 'prep-a-1'");

    ASSERT_TRUE(repository().mark_interrupted(777));

    // The expected record starts as a copy of the running one, so the fields not set below must
    // survive: the current item, the 2 of 5 steps and the 42 of 100 bytes.
    PreparationProgress failed = running;
    failed.running = false;
    failed.cancellable = false;
    failed.phase = PreparationPhase::Failed;
    failed.message = std::string(kInterruptedMessage);
    // The two earlier log lines are replaced by the one message; it is not appended to them.
    failed.logs = {std::string(kInterruptedMessage)};
    failed.error = std::string(kInterruptedError);
    failed.updated_at = 777;
    auto jobs = repository().list_jobs();
    ASSERT_TRUE(jobs) << jobs.message();
    // The interrupted job now carries the time 777 and so comes before the closed one, which keeps
    // its 60.
    EXPECT_THAT(*jobs, ElementsAre(failed, closed));

    auto runs = repository().list_runs("a");
    ASSERT_TRUE(runs) << runs.message();
    // Must be fatal, because at() below would throw on a shorter list.
    ASSERT_EQ(runs->size(), 2u);
    // Both runs of "a" now carry 777; prep-a-2, which was saved later, still comes first.
    EXPECT_EQ(runs->at(0), PreparationRunRecord::of(failed));
    EXPECT_EQ(runs->at(1).run_id, "prep-a-1");
    EXPECT_EQ(runs->at(1).phase, PreparationPhase::Failed);
    EXPECT_EQ(runs->at(1).completed_steps, 2u);
    EXPECT_EQ(runs->at(1).updated_at, 777u);
    EXPECT_EQ(raw().scalar("SELECT logs_json FROM preparation_job_runs WHERE run_id = 'prep-a-1'"),
              R"(["应用上次关闭时准备任务中断"])");

    // The run of "b" was not running, so its own error, time and logs must be unchanged.
    auto untouched = repository().list_runs("b");
    ASSERT_TRUE(untouched) << untouched.message();
    EXPECT_THAT(*untouched, ElementsAre(PreparationRunRecord::of(closed)));
}

TEST_F(PreparationRepositoryTest, AFileOfTheOlderLayoutMigratesAndEveryOperationWorksOnIt) {
    // The handle has to go before the file is removed: Windows refuses to delete an open file, and
    // elsewhere the old connection would keep using the deleted one.
    database_.reset();
    std::filesystem::remove(path_);
    // Creates the file again with the older tables: the type column is called task_type, jobs have
    // no run_id and runs have no logs_json. One job is still running and one is finished, so both
    // states pass through the migration.
    raw().exec(R"sql(
        CREATE TABLE preparation_jobs (
            task_type TEXT PRIMARY KEY, running INTEGER NOT NULL, phase TEXT NOT NULL, current_item TEXT,
            completed_steps INTEGER NOT NULL, total_steps INTEGER NOT NULL, downloaded_bytes INTEGER NOT NULL,
            total_bytes INTEGER, cancellable INTEGER NOT NULL, message TEXT NOT NULL, logs_json TEXT NOT NULL,
            error TEXT, updated_at INTEGER NOT NULL);
        INSERT INTO preparation_jobs VALUES ('poster', 1, 'models', 'm.bin', 1, 3, 10, NULL, 1, 'downloadingModel:m',
            '["queuedWaiting"]', NULL, 50);
        INSERT INTO preparation_jobs VALUES ('banner', 0, 'completed', NULL, 3, 3, 0, NULL, 0, 'pluginInstalled',
            '["pluginInstalled"]', NULL, 40);
        CREATE TABLE preparation_job_runs (
            run_id TEXT PRIMARY KEY, task_type TEXT NOT NULL, running INTEGER NOT NULL, phase TEXT NOT NULL,
            message TEXT NOT NULL, error TEXT, completed_steps INTEGER NOT NULL, total_steps INTEGER NOT NULL,
            downloaded_bytes INTEGER NOT NULL, total_bytes INTEGER, updated_at INTEGER NOT NULL);
        INSERT INTO preparation_job_runs VALUES ('r1', 'poster', 1, 'models', 'downloadingModel:m', NULL, 1, 3, 10,
            NULL, 50);
    )sql");
    // Opening the file is what migrates it; everything below uses the new column names.
    open();

    auto stored = repository().get_job("banner");
    ASSERT_TRUE(stored && *stored) << testing::error_text(stored);
    // The old job rows name no run, so the migration gives them this fixed id.
    EXPECT_EQ((*stored)->run_id, "legacy-run");
    EXPECT_EQ((*stored)->logs, std::vector<std::string>{"pluginInstalled"});

    ASSERT_TRUE(repository().mark_interrupted(900));
    auto poster = repository().get_job("poster");
    ASSERT_TRUE(poster && *poster) << testing::error_text(poster);
    EXPECT_EQ((*poster)->run_id, "legacy-run");
    EXPECT_EQ((*poster)->phase, PreparationPhase::Failed);
    EXPECT_EQ((*poster)->error, std::string(kInterruptedError));
    auto legacy_runs = repository().list_runs("poster");
    ASSERT_TRUE(legacy_runs) << legacy_runs.message();
    // Only the poster run had a history row. Its logs can be checked although the old table had no
    // column for them, because the migration adds one and mark_interrupted fills it.
    ASSERT_EQ(legacy_runs->size(), 1u);
    EXPECT_EQ(legacy_runs->at(0).run_id, "r1");
    EXPECT_EQ(legacy_runs->at(0).logs, std::vector<std::string>{std::string(kInterruptedMessage)});

    // A new run on the migrated file must replace the poster job, including its legacy-run id, and
    // add a second history row beside r1.
    PreparationProgress next = record("prep-poster-1000", "poster", 1000);
    next.current_item = "m.bin";
    next.total_bytes = 20;
    save(next);
    auto job = repository().get_job("poster");
    ASSERT_TRUE(job && *job) << testing::error_text(job);
    EXPECT_EQ(**job, next);
    EXPECT_THAT(raw().rows("SELECT run_id, logs_json, updated_at FROM preparation_jobs WHERE product_type = 'poster'"),
                ElementsAre(ElementsAre("prep-poster-1000", R"(["queuedWaiting"])", "1000")));
    auto runs = repository().list_runs(std::nullopt);
    ASSERT_TRUE(runs) << runs.message();
    // banner has a job but no history row, so two runs are listed: the new one at 1000, then r1,
    // which was closed at 900.
    EXPECT_THAT(run_ids(*runs), ElementsAre("prep-poster-1000", "r1"));
    EXPECT_EQ(runs->at(0), PreparationRunRecord::of(next));
}

}  // namespace
}  // namespace vantro::infra::db
