/*
 * Exercises the workflow task repository against a real SQLite file created in a fresh temporary
 * folder per test. Rows go in through the repository, and results are checked twice where it
 * matters: through its own reads, and through a separate raw connection that sees what is actually
 * stored. Single-threaded tests share a fixture that opens the database and unwraps results, while
 * the concurrency test at the end opens its own handles and threads. Claiming is the central
 * behaviour: it turns a queued row into a running one, oldest creation time first and storage
 * order among equals.
 */
#include "infra/db/workflow_automation_repository.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "platform/clock.h"

namespace vantro::infra::db {
namespace {

using ::testing::ElementsAre;
using testing::RawDb;
using testing::TempDir;

// A queued record of batch "b" as the page creates it.
WorkflowAutomationTaskRow record(std::string id, std::int64_t created_at, std::string status = "queued") {
    WorkflowAutomationTaskRow row;
    row.id = std::move(id);
    row.batch_id = "b";
    // Built from row.id because the id parameter has already been moved from and no longer holds a
    // usable value.
    row.source_image_path = "/images/" + row.id + ".png";
    row.status = std::move(status);
    row.config_json = R"({"steps":["main_image"]})";
    row.nodes_state_json = "{}";
    // Both times start equal, so a test that sees updated_at differ knows that a later write did
    // it.
    row.created_at = created_at;
    row.updated_at = created_at;
    return row;
}

// Reduces rows to their ids in the same order, so an ordering mismatch prints short names instead
// of whole records.
std::vector<std::string> ids(const std::vector<WorkflowAutomationTaskRow>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows) result.push_back(row.id);
    return result;
}

// Holds one open database per test. The helpers turn a failed operation into a test failure and
// hand back plain values, so test bodies compare records directly.
class WorkflowAutomationRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    // Builds a new repository on every call over the same database, so whatever one call leaves
    // for the next has to come from the database itself.
    WorkflowAutomationRepository repository() const { return WorkflowAutomationRepository(*database_); }

    void insert(const std::vector<WorkflowAutomationTaskRow>& rows) {
        auto inserted = repository().insert(rows);
        ASSERT_TRUE(inserted) << inserted.message();
    }

    // A missing record and a failed read both come back as nullopt, but the failed read also marks
    // the test as failed, so the two are still told apart in the report.
    std::optional<WorkflowAutomationTaskRow> get(std::string_view id) {
        auto found = repository().get(id);
        EXPECT_TRUE(found) << found.message();
        return found ? *found : std::nullopt;
    }

    // Same unwrapping as get(): nullopt without a recorded failure means that nothing was queued.
    std::optional<WorkflowAutomationTaskRow> claim() {
        auto claimed = repository().claim_next();
        EXPECT_TRUE(claimed) << claimed.message();
        return claimed ? *claimed : std::nullopt;
    }

    // Every stored value, read with a connection of its own.
    RawDb::Rows table() { return RawDb(path_).rows("SELECT * FROM workflow_automation_tasks ORDER BY rowid"); }

    // Writes on a separate connection, which lets a test store values that the repository's row
    // type could not express.
    void exec(const std::string& sql) { RawDb(path_).exec(sql); }

    // Declaration order matters: path_ is initialised from root_, and members are destroyed in
    // reverse, so the database goes away before the folder it lives in.
    TempDir root_;
    std::filesystem::path path_ = database_path(root_.path());
    std::optional<Database> database_;
};

TEST_F(WorkflowAutomationRepositoryTest, RecordsComeBackAsTheyWereWritten) {
    // Fills the record with awkward values: non-ASCII text, quotes, a newline, invalid JSON, empty
    // text and the limits of the integer types. The repository has to store them verbatim, without
    // parsing the JSON or checking the status.
    auto full = record("full", 1'700'000'000'000);
    full.batch_id = "批次-1";
    full.source_image_path = "/工作区/图片 1.png";
    full.product_id = "prod-1";
    full.product_name = "杯子 \"保温\"";
    full.product_base_image_path = "/工作区/商品库/杯子/基准图.png";
    full.status = "waiting for review";
    full.config_json = "not json at all {";
    full.nodes_state_json = "";
    full.executed_nodes = std::numeric_limits<std::int32_t>::min();
    full.failed_nodes = std::numeric_limits<std::int32_t>::max();
    full.error_message = "步骤 3 失败\n";
    full.created_at = std::numeric_limits<std::int64_t>::min();
    full.updated_at = std::numeric_limits<std::int64_t>::max();
    auto bare = record("bare", 5);
    insert({full, bare});

    EXPECT_EQ(get("full"), full);
    EXPECT_EQ(get("bare"), bare);
    EXPECT_EQ(get("FULL"), std::nullopt) << "ids are compared exactly";
    // The id is bound as data, so the quote and the statement after it match no record; the reads
    // that follow would fail if the table were gone.
    EXPECT_EQ(get("x'); DROP TABLE workflow_automation_tasks;--"), std::nullopt);
    // quote() renders SQL NULL as the word NULL and an empty string as two quotes, so this tells
    // an absent message from an empty one.
    EXPECT_EQ(RawDb(path_).scalar("SELECT quote(error_message) FROM workflow_automation_tasks WHERE id = 'bare'"),
              "NULL");

    auto listed = repository().list();
    ASSERT_TRUE(listed) << listed.message();
    // Newest creation time first: bare has 5 and full has the smallest 64-bit value, so bare leads
    // although full was inserted first.
    EXPECT_THAT(*listed, ElementsAre(bare, full));
}

TEST_F(WorkflowAutomationRepositoryTest, UpdateRewritesEverythingButTheIdAndTheCreationTime) {
    insert({record("r", 100), record("other", 100)});
    auto other_before = get("other");

    // The creation time 999 differs from the stored 100 on purpose, so an update that wrote it
    // would show up in the comparison below.
    auto changed = record("r", 999);
    changed.batch_id = "b2";
    changed.source_image_path = "/new.png";
    changed.product_id = "prod-9";
    changed.product_name = "新名字";
    changed.product_base_image_path = "/base.jpg";
    changed.status = "completed_partial";
    changed.config_json = "[1]";
    changed.nodes_state_json = R"({"main_image":"done"})";
    changed.executed_nodes = 4;
    changed.failed_nodes = 1;
    changed.error_message = "detail image failed";
    changed.updated_at = 42;  // the page's own time, even one earlier than before
    ASSERT_TRUE(repository().update(changed));

    auto expected = changed;
    // The one field where the stored record must differ from what was passed in: 100 survives, 999
    // is dropped.
    expected.created_at = 100;
    EXPECT_EQ(get("r"), expected);
    EXPECT_EQ(get("other"), other_before);

    // And back to no error: an absent message clears the stored one.
    expected.error_message.reset();
    ASSERT_TRUE(repository().update(expected));
    EXPECT_EQ(get("r"), expected);

    auto before = table();
    // Updating an id that doesn't exist counts as success and neither adds nor alters a row, so
    // callers can't use the result to learn whether the record was there.
    ASSERT_TRUE(repository().update(record("nobody", 1)));
    EXPECT_EQ(table(), before);
}

TEST_F(WorkflowAutomationRepositoryTest, InsertStopsAtTheFirstFailureAndKeepsWhatCameBefore) {
    insert({record("B", 1)});
    // A is written, B collides with the existing id, and C is never tried. A staying behind shows
    // that the call is not undone as a whole, and B:1 shows that the old row was not overwritten
    // by the one with time 3.
    auto inserted = repository().insert(std::vector{record("A", 2), record("B", 3), record("C", 4)});
    EXPECT_EQ(testing::error_text(inserted), "UNIQUE constraint failed: workflow_automation_tasks.id");
    EXPECT_THAT(RawDb(path_).column("SELECT id || ':' || created_at FROM workflow_automation_tasks ORDER BY rowid"),
                ElementsAre("B:1", "A:2"));

    auto before = table();
    // An empty list is a success that leaves the table untouched.
    EXPECT_TRUE(repository().insert(std::vector<WorkflowAutomationTaskRow>{}));
    EXPECT_EQ(table(), before);
}

TEST_F(WorkflowAutomationRepositoryTest, ClaimsTheOldestQueuedRecordAndABatchInTheOrderItWasStored) {
    // One batch of 30 records sharing a creation time, stored in an order
    // that is neither the ids' order nor their reverse, between records that
    // are older and newer or not queued at all.
    std::vector<std::string> batch;
    for (int index = 0; index < 30; ++index) batch.push_back(fmt::format("batch-{:02}", index));
    // The fixed seed makes runs repeatable. The exact permutation may vary between standard
    // libraries, which is harmless because the expectation is built from the shuffled vector
    // itself.
    std::shuffle(batch.begin(), batch.end(), std::mt19937(7));
    // The three rows with time 1 are older than everything queued, so a claim that ignored status
    // would pick them first.
    insert({record("newest", 900), record("running", 1, "running"), record("done", 1, "completed_success"),
            record("Queued", 1, "Queued")});
    for (const auto& id : batch) insert({record(id, 500)});
    // Stored last but created before the rest of the queue, so claiming purely by storage order
    // would fail.
    insert({record("oldest", 100)});

    // Creation times 100, then thirty times 500, then 900: 32 claims in all, with storage order
    // deciding among the thirty.
    std::vector<std::string> expected_order{"oldest"};
    expected_order.insert(expected_order.end(), batch.begin(), batch.end());
    expected_order.push_back("newest");

    // A claim changes only the status and the update time.
    auto oldest = get("oldest");
    // Read before the claim so that the new update time can be bracketed between two clock
    // readings, as its exact value is unpredictable.
    auto start = platform::unix_millis();
    auto first = claim();
    ASSERT_TRUE(first && oldest);
    EXPECT_GE(first->updated_at, start);
    EXPECT_LE(first->updated_at, platform::unix_millis());
    oldest->status = "running";
    oldest->updated_at = first->updated_at;
    EXPECT_EQ(first, oldest);

    std::vector<std::string> claimed_order{first->id};
    while (auto claimed = claim()) {
        claimed_order.push_back(claimed->id);
        EXPECT_EQ(claimed->status, "running");
        EXPECT_EQ(get(claimed->id), claimed) << "the claim answers the record as it is now stored";
        // Bounds the loop: if claims kept handing out the same record, the test would stop at the
        // 33rd instead of running forever.
        ASSERT_LE(claimed_order.size(), expected_order.size());
    }
    EXPECT_EQ(claimed_order, expected_order);
    EXPECT_EQ(get("Queued")->status, "Queued") << "statuses are compared exactly";

    auto listed = repository().list();
    ASSERT_TRUE(listed) << listed.message();
    // The list runs newest first over all statuses, yet equal creation times keep storage order
    // rather than reversing it, so it is not simply the claim order backwards. Claiming has not
    // moved anything, since creation times are unchanged.
    std::vector<std::string> expected_list{"newest"};
    expected_list.insert(expected_list.end(), batch.begin(), batch.end());
    expected_list.insert(expected_list.end(), {"oldest", "running", "done", "Queued"});
    EXPECT_EQ(ids(*listed), expected_list);
}

TEST_F(WorkflowAutomationRepositoryTest, ClaimWithNothingQueuedChangesNothing) {
    EXPECT_EQ(claim(), std::nullopt);
    // The trailing space in "queued " makes it a different status, so none of these rows may be
    // claimed.
    insert({record("a", 1, "running"), record("b", 2, "completed_failed"), record("c", 3, "queued ")});
    auto before = table();
    EXPECT_EQ(claim(), std::nullopt);
    EXPECT_EQ(table(), before);
}

TEST_F(WorkflowAutomationRepositoryTest, CountsQueuedAndRunningRecordsOnly) {
    auto count = [&] {
        auto counted = repository().count_active();
        EXPECT_TRUE(counted) << counted.message();
        // A failed count becomes -1, which no real count can equal, so the comparison fails as
        // well.
        return counted ? *counted : -1;
    };
    EXPECT_EQ(count(), 0);
    insert({record("q1", 1), record("q2", 2), record("r", 3, "running"), record("s", 4, "completed_success"),
            record("f", 5, "completed_failed"), record("p", 6, "completed_partial"), record("R", 7, "RUNNING"),
            record("x", 8, "anything else")});
    // q1, q2 and r count; finished, unknown and differently cased statuses such as RUNNING do not.
    EXPECT_EQ(count(), 3);

    auto claimed = claim();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(count(), 3) << "a claim moves a record from queued to running";
    claimed->status = "completed_success";
    ASSERT_TRUE(repository().update(*claimed));
    // Finishing the claimed record takes it out of the active set, leaving one queued and one
    // running.
    EXPECT_EQ(count(), 2);
}

// Rows altered behind the repository's back must produce an error naming the column position, not
// a silently truncated or converted value.
TEST_F(WorkflowAutomationRepositoryTest, StoredValuesOutsideTheRecordsKindsFailTheRead) {
    struct Case {
        std::string assignment;
        std::string error;
    };
    // The two integers lie just one step outside the 32-bit range. In the last case byte 0 is
    // valid and byte 1 can't occur in UTF-8, hence "from index 1".
    const Case cases[] = {
        {"executed_nodes = 2147483648", "Integral value out of range at index 9: 2147483648"},
        {"failed_nodes = -2147483649", "Integral value out of range at index 10: -2147483649"},
        {"executed_nodes = 1.5", "Invalid column type Real at index: 9, name: executed_nodes"},
        {"config_json = X'7B7D'", "Invalid column type Blob at index: 7, name: config_json"},
        {"error_message = X'FF'", "Invalid column type Blob at index: 11, name: error_message"},
        {"product_name = CAST(X'61FF' AS TEXT)", "Conversion error from type Text at index: 4, invalid utf-8 sequence from index 1"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's row: reusing the id would otherwise break the unique
        // constraint, and list() and the status query expect a single record.
        exec("DELETE FROM workflow_automation_tasks");
        insert({record("bad", 1)});
        exec("UPDATE workflow_automation_tasks SET " + c.assignment + " WHERE id = 'bad'");

        EXPECT_EQ(testing::error_text(repository().get("bad")), c.error) << c.assignment;
        EXPECT_EQ(testing::error_text(repository().list()), c.error) << c.assignment;
        // The claim has already moved the record when its read-back fails;
        // it stays running, as a claim that reached the page would.
        EXPECT_EQ(testing::error_text(repository().claim_next()), c.error) << c.assignment;
        EXPECT_EQ(RawDb(path_).scalar("SELECT status FROM workflow_automation_tasks"), "running") << c.assignment;
    }
}

TEST_F(WorkflowAutomationRepositoryTest, APoisonedLockIsReportedInThisRepositorysWords) {
    insert({record("a", 1)});
    EXPECT_THROW(
        {
            auto session = database_->lock();
            ASSERT_TRUE(session);
            throw std::runtime_error("fault inside another operation");
        },
        std::runtime_error);

    // Every operation, reading or writing, must give this same message after an exception has
    // unwound past a live session.
    const std::string poisoned = "poisoned lock: another task failed inside";
    // The this-> is required: the new local already hides the method's name inside its own
    // initialiser.
    auto repository = this->repository();
    EXPECT_EQ(testing::error_text(repository.insert(std::vector{record("b", 2)})), poisoned);
    EXPECT_EQ(testing::error_text(repository.update(record("a", 1, "running"))), poisoned);
    EXPECT_EQ(testing::error_text(repository.get("a")), poisoned);
    EXPECT_EQ(testing::error_text(repository.list()), poisoned);
    EXPECT_EQ(testing::error_text(repository.claim_next()), poisoned);
    EXPECT_EQ(testing::error_text(repository.count_active()), poisoned);
    EXPECT_EQ(testing::error_text(repository.requeue_running(1)), poisoned);
    // The raw connection doesn't go through the poisoned lock. It finds one row, still queued, so
    // the refused insert, update and claim wrote nothing.
    EXPECT_THAT(RawDb(path_).column("SELECT id || ':' || status FROM workflow_automation_tasks"), ElementsAre("a:queued"));
}

// A folder in memory when the machine has one: the claims below commit
// thousands of times, and on a busy disk each commit waits for its flush.
// The file is still a real SQLite file with SQLite's own file locks.
TempDir memory_backed_folder() {
    // Lives until the function returns, and the returned folder is constructed before locals are
    // destroyed, so TMPDIR is still redirected when the folder is made.
    std::optional<vantro::testing::ScopedEnvironment> in_memory;
    if (std::filesystem::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
    return TempDir();
}

// Many claimants at once, on one handle or on two handles of one file (as two
// processes would be): every record goes out exactly once, and no claim comes
// back empty while a record is still queued.
TEST(WorkflowAutomationClaims, ConcurrentClaimsHandOutEveryRecordOnce) {
    struct Case {
        int handles;
        int threads;
    };
    for (const Case c : {Case{1, 16}, Case{2, 16}}) {
        SCOPED_TRACE(fmt::format("{} handles", c.handles));
        TempDir root = memory_backed_folder();
        const auto path = database_path(root.path());
        // Filled completely before threads start, because growing the vector later would move the
        // handles that threads are using.
        std::vector<Database> handles;
        for (int handle = 0; handle < c.handles; ++handle) {
            auto opened = Database::open(path);
            ASSERT_TRUE(opened) << opened.message();
            handles.push_back(std::move(*opened));
        }
        constexpr int kRecords = 1200;
        std::vector<WorkflowAutomationTaskRow> rows;
        // Only seven distinct creation times over 1200 records, about 171 each, so threads
        // constantly compete among ties.
        for (int index = 0; index < kRecords; ++index) rows.push_back(record(fmt::format("r{:04}", index), index % 7));
        ASSERT_TRUE(WorkflowAutomationRepository(handles.front()).insert(rows));

        std::atomic<bool> go{false};
        // One slot per thread, sized up front: each thread writes its own element only, so no lock
        // is needed, and the main thread reads them after joining.
        std::vector<std::vector<std::string>> claimed(c.threads);
        std::vector<std::string> failures(c.threads);
        std::vector<std::thread> threads;
        for (int thread_index = 0; thread_index < c.threads; ++thread_index) {
            // The index is captured by value because the loop keeps changing it; everything else
            // is shared by reference and outlives the threads, which are joined below.
            threads.emplace_back([&, thread_index] {
                // With two handles, even threads use the first and odd threads the second, eight
                // on each.
                WorkflowAutomationRepository repository(handles[thread_index % handles.size()]);
                while (!go.load()) std::this_thread::yield();
                while (true) {
                    auto next = repository.claim_next();
                    if (!next) {
                        failures[thread_index] = next.message();
                        return;
                    }
                    // Two layers are checked: the outer result says whether the claim worked, the
                    // inner optional whether it found a record.
                    if (!next->has_value()) break;
                    if ((*next)->status != "running") failures[thread_index] = "claimed as " + (*next)->status;
                    claimed[thread_index].push_back((*next)->id);
                }
                // Nobody adds records, so once one claim found none, none stays queued.
                auto left = RawDb(path).scalar("SELECT COUNT(*) FROM workflow_automation_tasks WHERE status = 'queued'");
                if (left != "0") failures[thread_index] = "empty claim while " + left + " records were queued";
            });
        }
        // Releases the spinning threads together, so that claims overlap instead of early threads
        // draining the queue alone.
        go = true;
        for (auto& thread : threads) thread.join();

        EXPECT_THAT(failures, ::testing::Each(""));
        std::map<std::string, int> times;
        for (const auto& list : claimed)
            for (const auto& id : list) ++times[id];
        // 1200 distinct ids mean that no record was missed; the loop after it shows that none was
        // handed out twice.
        EXPECT_EQ(times.size(), static_cast<std::size_t>(kRecords));
        for (const auto& [id, count] : times) EXPECT_EQ(count, 1) << id;
        EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM workflow_automation_tasks WHERE status = 'running'"),
                  std::to_string(kRecords));
    }
}

}  // namespace
}  // namespace vantro::infra::db
