/*
 * Checks how the outcome of a task changes the stored canvas document of a product. The table test
 * gives updated_snapshot a stored text and a task and compares the text that comes back, where
 * none means that nothing is to be written. The database tests then run the two entry points that
 * store such updates while other threads write the same snapshot, and check that no writer's
 * change is lost.
 */
#include "core/cloud_sync/workspace_snapshot.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cloud_sync/sync_fixture.h"
#include "infra/json/json_writer.h"

namespace vantro::core::cloud_sync {
namespace {

using testing::JsonValue;
using testing::TaskStatus;
using vantro::testing::TaskBuilder;

// kReplace touches only items that already wait for the task. kAdd does the same and, on success,
// appends an item if none matched and the file is not on the canvas yet; it also tells video from
// image, where kReplace writes "image" for both.
constexpr auto kReplace = CanvasUpdate::ReplacePlaceholders;
constexpr auto kAdd = CanvasUpdate::ReplaceOrAddResult;

// Status and path are set independently, so a success without a path and a running task with one
// can both be tried. The id is the one the placeholders name.
task::Task finished(TaskStatus status, std::optional<std::string> saved_path = {}) {
    TaskBuilder task("task-7", 1);
    task.status(status);
    if (saved_path) task.output(JsonValue{{"primaryPath", *saved_path}});
    return task;
}

// Writes an appended item with its keys in sorted order, because snapshots are compared as text.
// Nothing is escaped, so the path and name given here must be free of quotes and backslashes.
std::string added(const std::string& path, const std::string& name, const std::string& media, int x, int y) {
    return R"({"assetName":")" + name + R"(","assetPath":")" + path + R"(","centered":true,"mediaType":")" + media +
           R"(","scaleX":1,"scaleY":1,"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}";
}

// On success a matched item gets the new name, path and media type and loses its generating
// object, while keys such as keep stay. On failure only the status inside an existing generating
// object changes; where there is none, nothing is written.
TEST(UpdatedSnapshot, FollowsTheTasksOutcome) {
    struct Case {
        const char* name;
        CanvasUpdate update;
        std::optional<std::string> stored;
        task::Task task;
        std::optional<std::string> expected;  // none: nothing is written
    };
    const auto success = finished(TaskStatus::Success, "/shop/bag/out.png");
    const auto success_video = finished(TaskStatus::Success, "/shop/bag/clip.MP4");
    const auto success_without_path = finished(TaskStatus::Success);
    const auto failure = finished(TaskStatus::Failed);
    // An item belongs to the task through either its assetPath or its generating.childTaskId. The
    // first one matches by path although its child id is "x", the third by child id although its
    // path is "/old.png". The bare 7 and the item of task-8 must come through unchanged.
    const std::string placeholders =
        R"({"zoom":2,"items":[{"assetPath":"generating://task-7","keep":1,"generating":{"childTaskId":"x"}},)"
        R"(7,{"assetPath":"/old.png","generating":{"childTaskId":"task-7","status":"running"}},)"
        R"({"assetPath":"generating://task-8"}]})";
    // The place of an added item follows from the number of entries already there, objects or not:
    // none gives 40,40, two give 40,736 and three give 736,736, which fits two columns with a step
    // of 696. The check for a file already on the canvas sees past the kind of slash and a
    // trailing one, so the backslash spelling of /shop/bag/out.png prevents a second item.
    const Case cases[] = {
        {"no snapshot, placeholders only", kReplace, std::nullopt, success, std::nullopt},
        {"no snapshot, result added at the first place", kAdd, std::nullopt, success,
         R"({"items":[)" + added("/shop/bag/out.png", "out.png", "image", 40, 40) + "]}"},
        {"no snapshot, failure without a placeholder", kAdd, std::nullopt, failure, std::nullopt},
        {"not JSON is left alone", kAdd, "{items:", success, std::nullopt},
        {"an array is left alone by placeholders", kReplace, R"([1,2])", success, std::nullopt},
        {"an array becomes an object with the result", kAdd, R"([1,2])", success,
         R"({"items":[)" + added("/shop/bag/out.png", "out.png", "image", 40, 40) + "]}"},
        {"an array stays when nothing is added", kAdd, R"([1,2])", failure, std::nullopt},
        {"items that are no array get none for placeholders", kReplace, R"({"items":{}})", success, std::nullopt},
        {"items that are no array are started afresh", kAdd, R"({"items":{},"zoom":1})", success,
         R"({"items":[)" + added("/shop/bag/out.png", "out.png", "image", 40, 40) + R"(],"zoom":1})"},
        {"both placeholders replaced, other keys kept", kReplace, placeholders, success,
         R"({"items":[{"assetName":"out.png","assetPath":"/shop/bag/out.png","keep":1,"mediaType":"image"},7,)"
         R"({"assetName":"out.png","assetPath":"/shop/bag/out.png","mediaType":"image"},)"
         R"({"assetPath":"generating://task-8"}],"zoom":2})"},
        {"a video replaces as an image where only images go", kReplace, placeholders, success_video,
         R"({"items":[{"assetName":"clip.MP4","assetPath":"/shop/bag/clip.MP4","keep":1,"mediaType":"image"},7,)"
         R"({"assetName":"clip.MP4","assetPath":"/shop/bag/clip.MP4","mediaType":"image"},)"
         R"({"assetPath":"generating://task-8"}],"zoom":2})"},
        {"a matched placeholder adds no item", kAdd, placeholders, success_video,
         R"({"items":[{"assetName":"clip.MP4","assetPath":"/shop/bag/clip.MP4","keep":1,"mediaType":"video"},7,)"
         R"({"assetName":"clip.MP4","assetPath":"/shop/bag/clip.MP4","mediaType":"video"},)"
         R"({"assetPath":"generating://task-8"}],"zoom":2})"},
        {"failure marks only placeholders with a generating object", kAdd, placeholders, failure,
         R"({"items":[{"assetPath":"generating://task-7","generating":{"childTaskId":"x","status":"failed"},"keep":1},)"
         R"(7,{"assetPath":"/old.png","generating":{"childTaskId":"task-7","status":"failed"}},)"
         R"({"assetPath":"generating://task-8"}],"zoom":2})"},
        {"failure of a placeholder without a generating object", kReplace,
         R"({"items":[{"assetPath":"generating://task-7","generating":"yes"}]})", failure, std::nullopt},
        {"success without a path leaves the placeholder", kAdd, placeholders, success_without_path, std::nullopt},
        {"the file already on the canvas is not added twice", kAdd,
         R"({"items":[{"assetPath":"\\shop\\bag\\out.png\\"}]})", success, std::nullopt},
        {"third and fourth places", kAdd, R"({"items":[1,2]})", success,
         R"({"items":[1,2,)" + added("/shop/bag/out.png", "out.png", "image", 40, 736) + "]}"},
        {"fourth place", kAdd, R"({"items":[1,2,3]})", success_video,
         R"({"items":[1,2,3,)" + added("/shop/bag/clip.MP4", "clip.MP4", "video", 736, 736) + "]}"},
        {"an unfinished task changes nothing", kAdd, std::nullopt, finished(TaskStatus::Running, "/a.png"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A text comparison, so key order counts: "zoom" is stored before "items" but has to come
        // out after it.
        EXPECT_EQ(updated_snapshot(c.stored, c.task, "task-7", c.update), c.expected);
    }
}

// A path that ends in a slash has no last component, so the name falls back to output.png. For
// videos the ending counts with its dot and in any case: a bare "mp4" is no video, nor is
// "a.mp4.png".
TEST(AssetNames, LastComponentAndVideoEndings) {
    EXPECT_EQ(asset_name_of(R"(C:\Shop\Bag\front.png)"), "front.png");
    EXPECT_EQ(asset_name_of("/out/dir/"), "output.png");
    EXPECT_EQ(asset_name_of(R"(C:\out\)"), "output.png");
    EXPECT_EQ(asset_name_of("plain.jpg"), "plain.jpg");
    for (const char* video : {"a.mp4", "A.MP4", "b.Mov", "c.webm", "d.M4V"}) EXPECT_TRUE(is_video_path(video)) << video;
    for (const char* image : {"a.png", "mp4", "a.mp4.png", "a.mkv"}) EXPECT_FALSE(is_video_path(image)) << image;
}

class WorkspaceSnapshotTest : public testing::SyncFixture {};

TEST_F(WorkspaceSnapshotTest, ConcurrentUpdatesOfOneSnapshotAllSurvive) {
    constexpr int kTasks = 24;
    JsonValue document{{"items", JsonValue::array()}};
    // Slot n waits for task-n, so each thread's result can be checked at its own index.
    for (int index = 0; index < kTasks; ++index)
        document["items"].push_back({{"assetPath", "generating://task-" + std::to_string(index)}});
    ASSERT_TRUE(snapshots().save("prod-1", infra::json::write_value(document), 1));

    std::vector<std::thread> updaters;
    for (int index = 0; index < kTasks; ++index) {
        updaters.emplace_back([this, index] {
            const std::string id = "task-" + std::to_string(index);
            TaskBuilder task(id, 1);
            task.status(TaskStatus::Success).output(JsonValue{{"primaryPath", "/out/" + id + ".png"}});
            EXPECT_TRUE(reconcile_workspace_items(task, id, "prod-1", snapshots()));
        });
    }
    for (auto& updater : updaters) updater.join();

    const JsonValue stored = JsonValue::parse(snapshot("prod-1").value_or("null"));
    for (int index = 0; index < kTasks; ++index)
        EXPECT_EQ(stored["items"][index]["assetPath"], "/out/task-" + std::to_string(index) + ".png") << index;
}

TEST_F(WorkspaceSnapshotTest, APageSaveDuringAnUpdateIsNeverUndone) {
    constexpr int kSaves = 150;
    // Every revision brings the placeholder back, so an update has something to replace after each
    // page save. Without it the later updates would write nothing and could not collide with the
    // page.
    auto page_document = [](int revision) {
        return JsonValue{{"revision", revision}, {"items", {{{"assetPath", "generating://task-1"}}}}};
    };
    ASSERT_TRUE(snapshots().save("prod-1", infra::json::write_value(page_document(0)), 1));
    std::atomic<bool> page_done{false};
    std::thread page([&] {
        for (int revision = 1; revision <= kSaves; ++revision)
            EXPECT_TRUE(snapshots().save("prod-1", infra::json::write_value(page_document(revision)), revision));
        // Set only after the last save, so the loop below cannot end while the page still has
        // something to write.
        page_done = true;
    });
    const task::Task success = [] {
        TaskBuilder task("task-1", 1);
        task.status(TaskStatus::Success).output(JsonValue{{"primaryPath", "/out/one.png"}});
        return task.build();
    }();
    int updates = 0;
    // The second condition forces at least one update even if the page finishes before this loop
    // starts.
    while (!page_done || updates == 0) {
        EXPECT_TRUE(materialize_child_outputs(success, "task-1", "prod-1", snapshots()));
        ++updates;
    }
    page.join();

    // Whatever came last, the page's last save is what the update started from.
    const JsonValue stored = JsonValue::parse(snapshot("prod-1").value_or("null"));
    // An update that stored a text read before the last save would leave a lower revision here.
    // The asset path is not checked, since either the placeholder or the result may have been
    // written last.
    EXPECT_EQ(stored["revision"], kSaves);
}

}  // namespace
}  // namespace vantro::core::cloud_sync
