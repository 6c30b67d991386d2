/*
 * Checks the steps that turn finished cloud results into completed local tasks. The pool tests
 * cover its size, thread names, result order and stopping; the later fixtures cover the clean-up
 * of staging files and the completion of a task with its library entry and product canvas. Latches
 * force the thread timing, so a pool that runs too few jobs at once hangs a test instead of
 * failing it. The completion tests store products, tasks and entries first, because the product
 * index is built when complete() is called.
 */
#include "core/cloud_sync/materialize.h"

#include <pthread.h>

#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/cloud_sync/sync_fixture.h"
#include "infra/json/json_writer.h"
#include "support/log_capture.h"

namespace vantro::core::cloud_sync {
namespace {

using testing::JsonValue;
using testing::LibraryItemStatus;
using testing::TaskStatus;
using vantro::testing::TaskBuilder;

std::string current_thread_name() {
    // Linux limits a thread name to 15 characters and a closing zero, so "cloud-mat-0" with its 11
    // fits.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof(name));
    return name;
}

class MaterializePoolTest : public testing::SyncFixture {};

TEST_F(MaterializePoolTest, SizeComesFromTheSettingWithEightForAnythingUnusable) {
    struct Case {
        std::optional<std::string> stored;
        std::size_t expected;
    };
    // Zero, a negative number, letters and a missing setting all give 8. A plus sign and blanks
    // around the number are accepted, and 70000 is cut to 65535.
    const Case cases[] = {{std::nullopt, 8}, {"0", 8},  {"letters", 8}, {"-3", 8},
                          {"+4", 4},         {" 4 ", 4}, {"70000", 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<unset>"));
        // Without this the value of the row before would still be there for a row that stores
        // none.
        raw().exec("DELETE FROM system_settings WHERE key = 'cloud.materialize_max_parallel'");
        if (c.stored) {
            ASSERT_TRUE(context().settings.set("cloud.materialize_max_parallel", *c.stored));
        }
        auto pool = MaterializePool::build(context().settings);
        ASSERT_TRUE(pool) << pool.message();
        EXPECT_EQ(pool->size(), c.expected);
    }
}

TEST(MaterializePool, NeverMoreThreadsThanJobsEachNamedAfterItsIndex) {
    std::mutex mutex;
    std::set<std::string> names;
    // Every job waits until all three run at once: three threads, not one after another.
    std::latch all_running(3);
    // The pool allows eight threads but gets three jobs, so a fourth name in the set would mean an
    // idle thread was started.
    auto outcomes = MaterializePool(8).run(
        3,
        [&](std::size_t index) -> JobOutcome {
            {
                std::lock_guard lock(mutex);
                names.insert(current_thread_name());
            }
            // The lock is already released here. Held during the wait, it would keep the other two
            // jobs from reaching the latch.
            all_running.arrive_and_wait();
            return MaterializedResult{"task-" + std::to_string(index), JsonValue::object(), std::nullopt};
        },
        {});
    ASSERT_TRUE(outcomes) << outcomes.message();
    EXPECT_EQ(names, (std::set<std::string>{"cloud-mat-0", "cloud-mat-1", "cloud-mat-2"}));
}

TEST(MaterializePool, OutcomesComeBackInJobOrderWhateverOrderTheyFinish) {
    std::mutex mutex;
    std::set<std::string> threads;
    std::latch last_done(1);
    auto outcomes = MaterializePool(2).run(
        5,
        [&](std::size_t index) -> JobOutcome {
            {
                std::lock_guard lock(mutex);
                threads.insert(current_thread_name());
            }
            // The first job finishes only after the last one did.
            if (index == 0) last_done.wait();
            if (index == 4) last_done.count_down();
            // A job without a result still keeps its place: slot 2 is empty and job 3 stays in
            // slot 3.
            if (index == 2) return std::nullopt;
            return MaterializedResult{"task-" + std::to_string(index), JsonValue::object(), std::nullopt};
        },
        {});
    ASSERT_TRUE(outcomes) << outcomes.message();
    ASSERT_EQ(outcomes->size(), 5u);
    for (std::size_t index = 0; index < 5; ++index) {
        if (index == 2) {
            EXPECT_FALSE((*outcomes)[index]);
            continue;
        }
        ASSERT_TRUE((*outcomes)[index]) << index;
        EXPECT_EQ((*outcomes)[index]->local_task_id, "task-" + std::to_string(index));
    }
    EXPECT_LE(threads.size(), 2u);
}

// The stop is requested before run() begins, so the count must stay at 0. The call still succeeds
// and returns one slot for each of the three jobs.
TEST(MaterializePool, NoJobStartsOnceAStopIsRequested) {
    std::stop_source stop;
    stop.request_stop();
    std::atomic<int> ran{0};
    auto outcomes = MaterializePool(4).run(
        3, [&](std::size_t) -> JobOutcome {
            ++ran;
            return std::nullopt;
        }, stop.get_token());
    ASSERT_TRUE(outcomes) << outcomes.message();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(outcomes->size(), 3u);
}

class CompositeStagingTest : public testing::SyncFixture {
protected:
    // Builds a finished task whose staging path has blanks around it, so the clean-up finds the
    // file only if it trims the path. A null keep leaves the key out instead of storing null.
    task::Task staged_task(const std::string& product_type, const std::filesystem::path& staging,
                           JsonValue keep = nullptr) {
        JsonValue input{{"__composite_staging_path", "  " + staging.string() + " "}};
        if (!keep.is_null()) input["__keep_composite_staging"] = keep;
        TaskBuilder task("task-1", 1);
        task.cloud().input(input).status(TaskStatus::Success);
        task::Task built = task;
        built.product_type = product_type;
        return built;
    }
};

TEST_F(CompositeStagingTest, OnlyTheTwoAnalysisProductsLoseARegularStagingFile) {
    struct Case {
        const char* product_type;
        bool directory;
        bool removed;
    };
    // The last row has a product type that does lose its file, but the path is a directory, so it
    // must stay.
    const Case cases[] = {
        {"cloud.video_product_replace_pre_analysis", false, true},
        {"cloud.video_product_replace_precise_analysis", false, true},
        {"cloud.product_set_image", false, false},
        {"cloud.video_product_replace_precise_analysis", true, false},
    };
    int file = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product_type);
        auto path = root_.path() / ("staging-" + std::to_string(++file));
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the clean-up looks at it.
        if (c.directory) std::filesystem::create_directory(path);
        else std::ofstream(path) << "frames";
        clean_up_composite_staging(staged_task(c.product_type, path));
        EXPECT_EQ(!std::filesystem::exists(path), c.removed);
    }
}

class CompletionTest : public testing::SyncFixture {
protected:
    // A product whose folder is the task's output folder, its canvas holding the task's placeholder.
    std::string product_with_placeholder(const std::string& folder, const std::string& task_id) {
        auto product = context().product_library.insert("Bag", "", "", folder);
        EXPECT_TRUE(product) << product.message();
        JsonValue document{{"items", {{{"assetPath", "generating://" + task_id}}}}};
        EXPECT_TRUE(snapshots().save(product->id, infra::json::write_value(document), 1));
        return product->id;
    }
    // The task starts as Running, so a later Success can only come from the completion. The
    // product type is set on the built task, as the last step before it is stored.
    void insert_task(const std::string& id, const std::string& product_type, JsonValue input) {
        TaskBuilder task(id, 1);
        task.cloud().status(TaskStatus::Running).input(std::move(input));
        task::Task built = task;
        built.product_type = product_type;
        insert(built);
    }
    // The index is built anew for each call, so a product must be inserted before this to be
    // found. If building fails, the test reports it and goes on with an empty index.
    Status complete(const MaterializedResult& result) {
        auto index = product_dir_index(context().product_library);
        EXPECT_TRUE(index) << index.message();
        return complete_materialized_result(context(), index ? *index : ProductDirIndex{}, result);
    }
};

TEST_F(CompletionTest, ASavedResultCompletesTheTaskItsLibraryEntryAndItsCanvas) {
    // The folder has backslashes and one at its end, while the task's output_dir has forward
    // slashes and blanks around it. Both must lead to the same product, or the canvas would keep
    // its placeholder.
    const std::string product = product_with_placeholder(R"(\shop\bag\)", "task-1");
    auto staging = root_.path() / "composite.mp4";
    std::ofstream(staging) << "frames";
    insert_task("task-1", "cloud.product_set_image",
                {{"output_dir", " /shop/bag "}, {"__composite_staging_path", staging.string()}});
    insert_model("model-1", "task-1");

    const JsonValue output{{"primaryPath", "/shop/bag/set-1.png"}, {"savedPaths", {"/shop/bag/set-1.png"}}};
    ASSERT_TRUE(complete({"task-1", output, JsonValue{{"artifacts", JsonValue::array()}}}));

    const task::Task task = stored("task-1");
    EXPECT_EQ(task.status, TaskStatus::Success);
    EXPECT_EQ(task.progress, 1.0f);
    EXPECT_EQ(task.output, output);
    EXPECT_EQ(task.cloud_result, (JsonValue{{"artifacts", JsonValue::array()}}));
    EXPECT_EQ(model("model-1").status, LibraryItemStatus::Success);
    EXPECT_EQ(model("model-1").image_path, "/shop/bag/set-1.png");
    // The placeholder item is replaced in place, and its assetName is the last part of the new
    // path.
    EXPECT_EQ(snapshot(product),
              R"({"items":[{"assetName":"set-1.png","assetPath":"/shop/bag/set-1.png","mediaType":"image"}]})");
    // Not one of the analysis products: its staging file is not ours to remove.
    EXPECT_TRUE(std::filesystem::exists(staging));
}

TEST_F(CompletionTest, TheProductTypeDecidesWhetherTheCanvasTakesTheResult) {
    struct Case {
        const char* product_type;
        const char* base_name;
        bool updated;
    };
    // The two analysis and detail products need no base name. A storyboard video counts only under
    // one of two names; blanks around the name are ignored, but case is not, so the lower-case
    // spelling is refused.
    const Case cases[] = {
        {"cloud.product_detail_image", "", true},
        {"cloud.video_product_replace_precise_analysis", "", true},
        {"cloud.storyboard_to_video", " Viral video replica ", true},
        {"cloud.storyboard_to_video", "爆款影片復刻", true},
        {"cloud.storyboard_to_video", "viral video replica", false},
        {"cloud.scene_image", "", false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.product_type) + " " + c.base_name);
        const std::string id = "task-" + std::to_string(++row);
        // Each row has a folder of its own, so the index leads to this row's product and not to an
        // earlier one.
        const std::string folder = "/shop/p" + std::to_string(row);
        const std::string product = product_with_placeholder(folder, id);
        insert_task(id, c.product_type, {{"output_dir", folder}, {"custom_base_name", c.base_name}});
        ASSERT_TRUE(complete({id, JsonValue{{"primaryPath", folder + "/r.png"}}, std::nullopt}));
        // The canvas counts as updated when no placeholder is left in it.
        EXPECT_EQ(snapshot(product)->find("generating://") == std::string::npos, c.updated);
    }
}

TEST_F(CompletionTest, TheAnalysisStagingFileStaysOnlyWhenTheTaskAsksWithTrue) {
    struct Case {
        const char* product_type;
        JsonValue keep;
        bool kept;
    };
    // Only the JSON value true keeps the file; the text "true" does not. The precise analysis
    // loses its file even with true.
    const Case cases[] = {
        {"cloud.video_product_replace_pre_analysis", true, true},
        {"cloud.video_product_replace_pre_analysis", "true", false},
        {"cloud.video_product_replace_precise_analysis", true, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.product_type) + " " + c.keep.dump());
        const std::string id = "task-" + std::to_string(++row);
        auto staging = root_.path() / ("staging-" + id);
        std::ofstream(staging) << "frames";
        insert_task(id, c.product_type, {{"__composite_staging_path", staging.string()}, {"__keep_composite_staging", c.keep}});
        // The output has no path at all, and the completion must still succeed and reach the
        // clean-up.
        ASSERT_TRUE(complete({id, JsonValue::object(), std::nullopt}));
        EXPECT_EQ(std::filesystem::exists(staging), c.kept);
    }
}

TEST_F(CompletionTest, AFailedCompletionIsReturnedAndTouchesNothingElse) {
    const std::string product = product_with_placeholder("/shop/bag", "task-1");
    insert_task("task-1", "cloud.product_set_image", {{"output_dir", "/shop/bag"}});
    insert_model("model-1", "task-1");
    // The trigger refuses updates of this one task and nothing else, so the library and the canvas
    // could still be written if the completion went on after the error.
    raw().exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON tasks WHEN NEW.id = 'task-1' "
        "BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END");
    vantro::testing::LogCapture log;

    auto completed = complete({"task-1", JsonValue{{"primaryPath", "/shop/bag/a.png"}}, std::nullopt});

    ASSERT_FALSE(completed);
    EXPECT_NE(completed.message().find("disk refused the write"), std::string::npos);
    // The error is both logged, exactly once, and returned to the caller.
    EXPECT_EQ(log.lines_with("cloud task complete_task failed for task-1: ").size(), 1u);
    // The task is still Running, the entry still Generating and the placeholder still in place, so
    // the three stay in step with each other after the failure.
    EXPECT_EQ(stored("task-1").status, TaskStatus::Running);
    EXPECT_EQ(model("model-1").status, LibraryItemStatus::Generating);
    EXPECT_NE(snapshot(product)->find("generating://task-1"), std::string::npos);
}

}  // namespace
}  // namespace vantro::core::cloud_sync
