/*
 * Covers the journal that keeps the runtime's status and its events, both in memory and in a log
 * file. Events go to both places, and recent_events() prefers the file, which also holds earlier
 * runs, and falls back to memory when there is no file. The restart calls update the status step
 * by step.
 */
#include "infra/runtime/runtime_journal.h"

#include <gtest/gtest.h>

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime {
namespace {

using testing::TempFolder;

TEST(RuntimeJournal, RecentEventsComeFromTheFileWithEarlierRuns) {
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    {
        // The inner scope ends the first journal before the second opens on the same
        // configuration, as two runs in sequence would.
        RuntimeJournal earlier_run(config);
        ASSERT_TRUE(earlier_run.append_event(RuntimeEventLevel::Info, "k", "before"));
    }
    RuntimeJournal journal(config);
    // A status change is recorded as an event too. The file then holds two, the older one first,
    // and memory holds one.
    journal.set_status(RuntimeState::Failed, BootstrapStep::Failed, Health::Unhealthy, Management::Unmanaged, "now");
    EXPECT_EQ(journal.events().size(), 1u) << "memory holds this run only";

    auto recent = journal.recent_events();
    ASSERT_TRUE(recent) << recent.message();
    ASSERT_EQ(recent->size(), 2u);
    EXPECT_EQ(recent->front().message, "before");
    EXPECT_EQ(recent->back().message, "runtime_state=failed bootstrap_step=failed message=now");
}

TEST(RuntimeJournal, WithoutAFileTheEventsInMemoryAreRecent) {
    TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    RuntimeJournal journal(config);
    auto none = journal.recent_events();
    ASSERT_TRUE(none) << none.message();
    EXPECT_TRUE(none->empty());

    // A plain file named data blocks the creation of the folders below it. The append reports the
    // failure but still keeps the event in memory.
    testing::write_text_file(folder / "data", "a file where the data folder should be");
    EXPECT_FALSE(journal.append_event(RuntimeEventLevel::Warn, "k", "kept"));
    auto recent = journal.recent_events();
    ASSERT_TRUE(recent) << recent.message();
    ASSERT_EQ(recent->size(), 1u);
    EXPECT_EQ(recent->front().message, "kept");
}

TEST(RuntimeJournal, AFailedRestartKeepsTheCountAndShowsTheError) {
    TempFolder folder;
    RuntimeJournal journal(testing::runtime_test_config(folder.path()));
    journal.begin_restart_attempt();
    journal.begin_restart_attempt();
    auto under_way = journal.status();
    EXPECT_EQ(under_way.restart_count, 2u);
    EXPECT_EQ(under_way.state, RuntimeState::Preparing);
    // The message carries the attempt number, so two calls give count 2 and the text names the
    // second attempt.
    EXPECT_EQ(under_way.message, "检测到本地引擎异常，正在进行第 2 次自动恢复");
    EXPECT_TRUE(under_way.last_restart_attempt_at);

    auto failed = journal.fail_restart("boom");
    EXPECT_EQ(failed.state, RuntimeState::Failed);
    EXPECT_EQ(failed.bootstrap_step, BootstrapStep::Failed);
    EXPECT_EQ(failed.message, "boom");
    EXPECT_EQ(failed.restart_count, 2u);
    EXPECT_EQ(journal.status(), failed);
}

}  // namespace
}  // namespace vantro::infra::runtime
