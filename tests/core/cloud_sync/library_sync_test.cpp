/*
 * Checks how the model and scene libraries follow the task that fills them. A pure helper first
 * picks the saved path out of a task's output; the fixture tests then store a task with linked
 * entries, run the sync and read the entries back. The task has to be stored before the sync,
 * which takes the new state from it.
 */
#include "core/cloud_sync/library_sync.h"

#include <gtest/gtest.h>

#include "core/cloud_sync/sync_fixture.h"

namespace vantro::core::cloud_sync {
namespace {

using testing::JsonValue;
using testing::LibraryItemStatus;
using testing::TaskStatus;
using vantro::testing::TaskBuilder;

TEST(FirstSavedPath, PrimaryPathThenOnlyTheFirstSavedPath) {
    struct Case {
        const char* output;
        std::optional<std::string> expected;
    };
    // A primaryPath that is blank or not text falls through to savedPaths. That must be an array:
    // a plain string there is not taken as a path.
    const Case cases[] = {
        {R"({"primaryPath":"  /out/a.png "})", "/out/a.png"},
        {R"({"primaryPath":"  ","savedPaths":[" /out/b.png"]})", "/out/b.png"},
        {R"({"primaryPath":7,"savedPaths":["/out/b.png"]})", "/out/b.png"},
        // Only the first element counts, even when a later one is usable.
        {R"({"primaryPath":"","savedPaths":[" ","/out/c.png"]})", std::nullopt},
        {R"({"savedPaths":[]})", std::nullopt},
        {R"({"savedPaths":"/out/d.png"})", std::nullopt},
        {R"(["/out/e.png"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(first_saved_path(JsonValue::parse(c.output)), c.expected);
    }
    // A task without output gives none, not an empty list.
    EXPECT_EQ(saved_paths_of(TaskBuilder("t", 1).build()), std::nullopt);
}

class LibrarySyncTest : public testing::SyncFixture {};

TEST_F(LibrarySyncTest, EntriesFollowTheirTasksFinishedState) {
    struct Case {
        const char* name;
        TaskStatus status;
        std::optional<std::string> error;
        const char* output;
        LibraryItemStatus expected;
        std::string image_path;
        std::optional<std::string> message;
    };
    // Success needs a path: in the second row the first saved path is blank, so the entry stays
    // Generating although the task has finished. A canceled task counts as Failed with a fixed
    // text, while a failed one passes on its own error or none.
    const Case cases[] = {
        {"success", TaskStatus::Success, {}, R"({"primaryPath":"/out/m.png"})", LibraryItemStatus::Success,
         "/out/m.png", std::nullopt},
        {"success without a usable path", TaskStatus::Success, {}, R"({"savedPaths":[" ","/out/x.png"]})",
         LibraryItemStatus::Generating, "", std::nullopt},
        {"failed with its error", TaskStatus::Failed, "quota", "{}", LibraryItemStatus::Failed, "", "quota"},
        {"failed without an error", TaskStatus::Failed, {}, "{}", LibraryItemStatus::Failed, "", std::nullopt},
        {"canceled", TaskStatus::Canceled, {}, "{}", LibraryItemStatus::Failed, "", "任务已取消"},
        {"still running", TaskStatus::Running, {}, "{}", LibraryItemStatus::Generating, "", std::nullopt},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows stay in the database for the whole test, so each case needs its own task id.
        const std::string task_id = "task-" + std::to_string(++row);
        TaskBuilder task(task_id, row);
        task.status(c.status).output(JsonValue::parse(c.output));
        if (c.error) task.error(*c.error);
        insert(task);
        insert_model("model-" + task_id, task_id);
        insert_scene("scene-" + task_id, task_id);

        // Blanks around the id are the page's; the id itself is trimmed.
        sync_library_items_with_task(tasks(), models(), scenes(), "  " + task_id + "\t");

        // Generic, because model and scene entries are checked by the same rules but come from
        // different libraries.
        auto expect_entry = [&](const auto& entry) {
            EXPECT_EQ(entry.status, c.expected);
            EXPECT_EQ(entry.image_path, c.image_path);
            EXPECT_EQ(entry.error_message, c.message);
            EXPECT_EQ(entry.last_task_id, task_id);
        };
        expect_entry(model("model-" + task_id));
        expect_entry(scene("scene-" + task_id));
    }
}

TEST_F(LibrarySyncTest, ABlankOrUnknownTaskIdChangesNothing) {
    // The entry is linked to an empty id. If the blank id were trimmed and then looked up instead
    // of being turned away, this entry would match.
    insert_model("model-1", "");
    sync_library_items_with_task(tasks(), models(), scenes(), "   ");
    sync_library_items_with_task(tasks(), models(), scenes(), "task-gone");
    EXPECT_EQ(model("model-1").status, LibraryItemStatus::Generating);
    // The entry still has its first time stamp, so it was not even rewritten with equal values.
    EXPECT_EQ(model("model-1").updated_at, 1);
}

TEST_F(LibrarySyncTest, AFailingLibraryDoesNotKeepTheOtherFromBeingUpdated) {
    insert_model("model-1", "task-1");
    insert_scene("scene-1", "task-1");
    // A model library whose status column holds a word no reader knows: its look-up fails.
    raw().exec("UPDATE model_library SET status = 'lost' WHERE id = 'model-1'");

    complete_library_items(models(), scenes(), "task-1", "/out/s.png");

    // Only the scene is read back, since reading the model would fail on its unknown status.
    EXPECT_EQ(scene("scene-1").status, LibraryItemStatus::Success);
    EXPECT_EQ(scene("scene-1").image_path, "/out/s.png");
    EXPECT_GT(scene("scene-1").updated_at, 1);
}

}  // namespace
}  // namespace vantro::core::cloud_sync
