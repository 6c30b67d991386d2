/*
 * Runs local tasks through run_local_task and the built-in executors against a ComfyUI double,
 * then checks the outcome, the progress values, the requests the server received and the files
 * left in its folders and ours. The first fixture prepares a product, a workflow and an input
 * picture that complete as they stand, so a test changes one thing and then starts a run. A run
 * checks its input, reaches the server, uploads, submits, waits on the history, copies the images
 * and cleans up; the failure tests show how far along that path it came. The second fixture adds a
 * database file that outlives the executors, so that one stored task can be run twice.
 */
#include "core/executor/local_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/executor/executor_registry.h"
#include "infra/db/database.h"
#include "support/cloud_catalog_double.h"
#include "support/comfyui_double.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/killed_writer.h"
#include "support/local_catalog_double.h"
#include "support/temp_folder.h"

namespace vantro::core::executor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantro::testing::ComfyEndpoint;
using vantro::testing::InjectedFailure;
using vantro::testing::Json;
using Kind = LocalRunOutcome::Kind;
using task::Task;

// Progress writes as the task repository would take them; can fail one.
class RecordingProgress final : public TaskProgress {
public:
    // The write is recorded before the failure is decided, so a refused value still shows up in
    // of(). Writes are counted from one over all tasks together: with fail_at_ at 2, the first
    // succeeds, the second fails, and a third would succeed again.
    Status set_running(std::string_view task_id, float progress) override {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(std::string(task_id), progress);
        if (fail_at_ && writes_.size() == *fail_at_) return fail("database mutex poisoned");
        return ok();
    }
    // One record is held whatever the task id, and a later call replaces it.
    Status store_published(std::string_view, const JsonValue& record) override {
        std::lock_guard lock(mutex_);
        published_ = record;
        return ok();
    }
    // Takes no lock, so set it before a run starts writing from another thread.
    void fail_at(std::size_t write) { fail_at_ = write; }
    JsonValue published() const {
        std::lock_guard lock(mutex_);
        return published_;
    }
    // One recorder serves all tasks of a test, so values are picked out by id; they keep the order
    // in which they were written. The copy is made under the lock and stays valid while other
    // tasks go on writing.
    std::vector<float> of(const std::string& task_id) const {
        std::lock_guard lock(mutex_);
        std::vector<float> values;
        for (const auto& [id, value] : writes_) {
            if (id == task_id) values.push_back(value);
        }
        return values;
    }

private:
    // Mutable so that the const readers can lock it. The tests with several workers write to the
    // same recorder from their threads.
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, float>> writes_;
    std::optional<std::size_t> fail_at_;
    JsonValue published_ = JsonValue::object();
};

// A run has these four values once the outputs are listed, which is before they are copied. A run
// that fails while saving shows the same list, so tests check the outcome's kind as well.
const std::vector<float> kAllProgress{kProgressInputChecked, kProgressUploaded, kProgressSubmitted, kProgressOutputsListed};

// LoadImage → ImageInvert → (repeat) → SaveImage, the shape of a model-free product workflow.
Json invert_workflow(std::optional<Json> repeat_amount = std::nullopt) {
    // A pair such as {"2", 0} links to the first output of node 2. The names in double braces are
    // left for the run to fill in: the image becomes the uploaded file's name, the prefix becomes
    // the folder and start of the saved name.
    Json prompt{{"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "{{image}}"}}}}},
                {"2", {{"class_type", "ImageInvert"}, {"inputs", {{"image", {"1", 0}}}}}},
                {"3", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"2", 0}}, {"filename_prefix", "{{output_prefix}}"}}}}}};
    // The repeat node goes between invert and save, so node 3 has to be linked to node 4 instead
    // of node 2. The amount may be a placeholder too: with "{{copies}}" and copies of 3 in the
    // task input, the server saves three images.
    if (repeat_amount) {
        prompt["4"] = {{"class_type", "RepeatImageBatch"}, {"inputs", {{"image", {"2", 0}}, {"amount", *repeat_amount}}}};
        prompt["3"]["inputs"]["images"] = {"4", 0};
    }
    return prompt;
}

// Lists regular files at any depth as paths relative to the folder; directories are left out, so
// an empty subfolder counts as nothing.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code the iterator of a missing folder is simply at its end instead of
    // throwing. Tests can therefore ask for the output folder of a run that failed before creating
    // it and get an empty list.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no fixed order, and callers compare with sorted lists.
    std::sort(names.begin(), names.end());
    return names;
}

class LocalRoadTest : public ::testing::Test {
protected:
    LocalRoadTest() {
        config.comfyui_base_url = server.base_url();
        config.runtime.runtime_root = (folder / "runtime").string();
        config.runtime.data_root = (folder / "data").string();
        // A short poll keeps the tests quick, and ten seconds bound a run whose result does not
        // come. Tests about waiting change these before calling run, which reads config at that
        // moment.
        config.comfyui_poll_interval_ms = 10;
        config.comfyui_timeout_ms = 10000;
        catalog->put_product({"image.main_set", "pkg-main@1.0.0", std::nullopt});
        catalog->put_package("pkg-main@1.0.0", package);
        install(invert_workflow());
        fs::create_directories(folder / "shop");
        vantro::testing::write_png(folder / "shop" / "shoe.png", 32, 24, {200, 100, 50});
    }

    // Writes the workflow into the package's folder below data_root. Calling it again truncates
    // the file, which is how a test swaps the workflow before its next run.
    void install(const Json& prompt) {
        const fs::path path = folder / "data" / "product-packages" / "pkg-main" / "workspace.json";
        fs::create_directories(path.parent_path());
        std::ofstream(path) << Json{{"prompt", prompt}, {"version", 1}}.dump();
    }

    // Changes the fixture's package and the catalog's entry together, so that the next run sees
    // what the test set.
    void use_package(LocalPackage changed) {
        package = std::move(changed);
        catalog->put_package("pkg-main@1.0.0", package);
    }

    // Ids count up from task-1 within a test. They become part of upload and output names, so two
    // tasks with the same input picture stay apart on the server. The counter is not locked: tests
    // with several workers make their tasks before starting the threads.
    Task task(Json input) {
        Task made;
        made.id = fmt::format("task-{}", ++task_number_);
        made.product_type = "image.main_set";
        made.status = task::TaskStatus::Queued;
        made.input = std::move(input);
        return made;
    }
    // Keys in extra are added to the input and replace those of the same name.
    Task shoe_task(Json extra = Json::object()) {
        Json input{{"image", (folder / "shop" / "shoe.png").string()}, {"output_dir", (folder / "out").string()}};
        input.update(extra);
        return task(std::move(input));
    }

    // Builds a new executor for each call, so two runs share no executor state, just the server,
    // the catalog, the recorder and the folders. A failed creation comes back as a failed outcome
    // starting with "executor: ", which sets it apart from a failure of the run itself.
    LocalRunOutcome run(const Task& work, std::stop_token stop = {}) {
        auto executor = LocalTaskExecutor::create(config, catalog);
        if (!executor) return LocalRunOutcome::failed("executor: " + executor.message());
        return run_local_task(*executor, progress, work, std::move(stop));
    }

    // Gives the order of the steps without the number of polls, which depends on timing. Three
    // requests in a row for the history of one prompt become a single "/history"; a path that
    // returns after a different one is listed again.
    std::vector<std::string> paths_requested() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            std::string path = request.path.starts_with("/history/") ? "/history" : request.path;
            if (paths.empty() || paths.back() != path) paths.push_back(path);
        }
        return paths;
    }

    // Reads the first prompt of the test, even after several runs. When nothing was submitted,
    // at() throws and the test fails there.
    Json submitted_prompt() const { return Json::parse(server.requests_to("/prompt").at(0).body)["prompt"]; }

    // The folder is declared first because the server is constructed from it. Members are
    // destroyed in reverse order, so the server is gone before its folder is.
    vantro::testing::TempFolder folder;
    vantro::testing::ComfyUiDouble server{folder / "runtime" / "comfyui"};
    infra::config::AppConfig config = infra::config::AppConfig::defaults();
    std::shared_ptr<vantro::testing::LocalCatalogDouble> catalog = std::make_shared<vantro::testing::LocalCatalogDouble>();
    LocalPackage package{{}, {"wf-main", "pkg-main", {}, {}}};
    RecordingProgress progress;

private:
    int task_number_ = 0;
};

TEST_F(LocalRoadTest, TheWholeRoadSavesTheProducedImageAndDescribesIt) {
    // The address comes from the environment, as when the runtime manager starts the server.
    vantro::testing::ScopedEnvironment address("COMFYUI_BASE_URL", server.base_url() + "/");
    // The defaults are taken after the variable is set and then replace the fixture's config,
    // dropping the address set there. Just the folders and the short poll are carried over. The
    // variable ends in a slash, yet the asset URL below expects a single one before "view".
    infra::config::AppConfig defaults = infra::config::AppConfig::defaults();
    defaults.runtime = config.runtime;
    defaults.comfyui_poll_interval_ms = 10;
    config = defaults;
    // Longer than the 10 ms poll, so the wait can meet an unfinished prompt before it sees the
    // result.
    server.set_run_delay(std::chrono::milliseconds(30));

    const Task work = shoe_task();
    const LocalRunOutcome outcome = run(work);
    ASSERT_EQ(outcome.kind, Kind::Completed) << outcome.error;

    // Resolves links in the temporary path, as the outcome's own path is resolved. It throws when
    // the file is missing, so it also proves that the image was saved.
    const fs::path saved = fs::canonical(folder / "out" / "shoe.png");
    // ComfyUI appends a counter to the prefix: the first image of task-1 is task-1_00001_.png.
    const std::string produced = work.id + "_00001_.png";
    const Json asset{{"type", "image"},
                     {"role", "primary"},
                     {"nodeId", "3"},
                     {"imageIndex", 0},
                     {"url", server.base_url() + "/view?filename=" + produced + "&subfolder=quorvel/image/main_set&type=output"},
                     {"filename", produced},
                     {"subfolder", "quorvel/image/main_set"},
                     {"storageType", "output"}};
    EXPECT_EQ(outcome.output, (Json{{"primaryPath", saved.string()},
                                    {"savedPaths", {saved.string()}},
                                    {"primaryAsset", asset},
                                    {"assets", {asset}},
                                    {"assetCount", 1}}));
    // The saved pixels are the server's inverted input (its float round trip may lose one level).
    const auto facts = vantro::testing::read_image(saved);
    EXPECT_EQ(facts.width, 32);
    ASSERT_EQ(facts.pixel.size(), 3u);
    // Inverting takes each channel from 255: 200 gives 55, 100 gives 155 and 50 gives 205.
    EXPECT_NEAR(facts.pixel[0], 55, 1);
    EXPECT_NEAR(facts.pixel[1], 155, 1);
    EXPECT_NEAR(facts.pixel[2], 205, 1);

    EXPECT_EQ(progress.of(work.id), kAllProgress);
    EXPECT_EQ(paths_requested(), (std::vector<std::string>{"/system_stats", "/upload/image", "/prompt", "/history"}));
    const Json prompt = submitted_prompt();
    EXPECT_EQ(prompt["1"]["inputs"]["image"], work.id + "_shoe.png");
    // The dot of the product type turns into a folder: image.main_set becomes image/main_set. The
    // last part of the prefix is the task id, so that ComfyUI's file name starts with it.
    EXPECT_EQ(prompt["3"]["inputs"]["filename_prefix"], "quorvel/image/main_set/" + work.id);
    // ComfyUI's copies are gone once ours are saved.
    EXPECT_TRUE(entries(server.input_folder()).empty());
    EXPECT_TRUE(entries(server.output_folder()).empty());
}

TEST_F(LocalRoadTest, AnInputThatNamesNoImageEndsTheRunBeforeAnyWrite) {
    struct Case {
        Json input;
        std::string error;
    };
    const std::string missing = (folder / "shop" / "gone.png").string();
    // The first three inputs hold no image text at all. The last path has a null character after
    // the name of a real file: a C string would end there and find shoe.png, so the whole text
    // must be judged and reported.
    const std::vector<Case> cases{
        {Json::object(), "task input.image is missing"},
        {{{"image", 5}}, "task input.image is missing"},
        {Json::array(), "task input.image is missing"},
        {{{"image", missing}}, "input image does not exist: " + missing},
        {{{"image", (folder / "shop" / "shoe.png").string() + std::string(1, '\0') + "x"}},
         "input image does not exist: " + (folder / "shop" / "shoe.png").string() + std::string(1, '\0') + "x"},
    };
    for (const auto& c : cases) {
        const Task work = task(c.input);
        const LocalRunOutcome outcome = run(work);
        ASSERT_EQ(outcome.kind, Kind::Failed) << c.input.dump();
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_TRUE(progress.of(work.id).empty());
    }
    // Checked after the loop, so it covers all the cases: a bad input is turned down before the
    // server is contacted.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LocalRoadTest, RequiredCustomNodesMustBeLoaded) {
    LocalPackage with_nodes = package;
    // The same class in two lists and an empty list check how the names are gathered. The message
    // below has each missing class once and in sorted order, VantroA before VantroB.
    with_nodes.custom_node_classes = {{"VantroB", "VantroA"}, {"VantroB"}, {}};
    use_package(with_nodes);
    const Task first = shoe_task();
    const LocalRunOutcome missing = run(first);
    ASSERT_EQ(missing.kind, Kind::Failed);
    EXPECT_EQ(missing.error,
              "ComfyUI 未加载所需自定义节点: VantroA, VantroB。请重新执行该产品的「本地准备」，并查看 runtime 日志 "
              "comfyui.stderr.log 中的导入错误。");
    // The node check comes before the upload, so a run that fails here leaves nothing in the
    // server's input folder.
    EXPECT_EQ(progress.of(first.id), std::vector<float>{kProgressInputChecked});
    EXPECT_EQ(server.count("/upload"), 0u);

    server.add_node_class("VantroA");
    server.add_node_class("VantroB");
    const LocalRunOutcome loaded = run(shoe_task());
    EXPECT_EQ(loaded.kind, Kind::Completed) << loaded.error;
    // One request for each of the two runs: the second asks again and so sees the classes added in
    // between.
    EXPECT_EQ(server.count("/object_info"), 2u);
}

TEST_F(LocalRoadTest, AnUploadIntoASubfolderIsReferencedWithIt) {
    // The upload's answer is replaced below, so the file it names has to be put in place by hand
    // for LoadImage to find.
    fs::create_directories(server.input_folder() / "s");
    vantro::testing::write_png(server.input_folder() / "s" / "n.png", 8, 8, {1, 2, 3});
    // An injected answer need not be an error. With status 200 the run takes this body as the
    // result of its upload.
    server.set_failure(ComfyEndpoint::UploadImage,
                       InjectedFailure{200, R"({"name":"n.png","subfolder":"s","type":"input"})", "application/json"});
    const LocalRunOutcome outcome = run(shoe_task());
    ASSERT_EQ(outcome.kind, Kind::Completed) << outcome.error;
    EXPECT_EQ(submitted_prompt()["1"]["inputs"]["image"], "s/n.png");
    // The clean-up goes by the name and subfolder the server answered with, not by the name the
    // run sent.
    EXPECT_FALSE(fs::exists(server.input_folder() / "s" / "n.png"));
}

TEST_F(LocalRoadTest, TheMappingSelectsFromAllListedImages) {
    install(invert_workflow(Json("{{copies}}")));
    LocalPackage mapped = package;
    // Selects the second image of node 3, as indexes start at zero. The selection narrows the
    // assets to one, while assetCount and savedPaths still cover the three images listed.
    mapped.workflow.output_mapping.primary = OutputSelector{"3", 1, std::nullopt};
    use_package(mapped);
    const LocalRunOutcome outcome = run(shoe_task({{"copies", 3}}));
    ASSERT_EQ(outcome.kind, Kind::Completed) << outcome.error;
    EXPECT_EQ(outcome.output["assetCount"], 3);
    ASSERT_EQ(outcome.output["assets"].size(), 1u);
    EXPECT_EQ(outcome.output["assets"][0]["imageIndex"], 1);
    EXPECT_EQ(outcome.output["savedPaths"].size(), 3u);
    // Images of one run that share a base name are numbered from the second on.
    EXPECT_EQ(entries(folder / "out"), (std::vector<std::string>{"shoe.png", "shoe_1.png", "shoe_2.png"}));
}

TEST_F(LocalRoadTest, AProductRemovedDuringTheRunFailsItAfterTheCopy) {
    // Look-ups: the road's own, the workflow's, the copy's, then the road's second one.
    catalog->on_product_lookup([this](int count) {
        if (count == 3) catalog->remove_product("image.main_set");
    });
    const LocalRunOutcome outcome = run(shoe_task());
    ASSERT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.error, "product not found: image.main_set");
    // The last look-up comes after the copy and after the removal of ComfyUI's file. Neither is
    // undone when it fails, so the picture stays although the task has failed.
    EXPECT_TRUE(fs::exists(folder / "out" / "shoe.png"));
    EXPECT_TRUE(entries(server.output_folder()).empty());
}

TEST_F(LocalRoadTest, FailuresOfTheServerReachTheTaskWithTheirStep) {
    struct Case {
        ComfyEndpoint endpoint;
        std::string error_start;
        std::vector<float> progress;
    };
    // The progress lists show where a step reports: a failed connection and a failed upload both
    // leave the first value alone, a refused prompt comes after the upload value, and a failed
    // history query after the submitted one.
    const std::vector<Case> cases{
        {ComfyEndpoint::SystemStats, "failed to connect ComfyUI: HTTP status server error (500", {kProgressInputChecked}},
        {ComfyEndpoint::UploadImage, "failed to upload image to ComfyUI: HTTP status server error (500", {kProgressInputChecked}},
        {ComfyEndpoint::Prompt, "failed to submit prompt to ComfyUI: status=500 Internal Server Error body=down payload=",
         {kProgressInputChecked, kProgressUploaded}},
        {ComfyEndpoint::History, "failed to query ComfyUI history: HTTP status server error (500",
         {kProgressInputChecked, kProgressUploaded, kProgressSubmitted}},
    };
    for (const auto& c : cases) {
        server.set_failure(c.endpoint, InjectedFailure{500, "down"});
        const Task work = shoe_task();
        const LocalRunOutcome outcome = run(work);
        // Cleared before the next case, which has to get past this endpoint to reach its own. The
        // upload case, for instance, needs the server's status request to succeed again.
        server.set_failure(c.endpoint, std::nullopt);
        ASSERT_EQ(outcome.kind, Kind::Failed);
        EXPECT_THAT(outcome.error, StartsWith(c.error_start));
        EXPECT_EQ(progress.of(work.id), c.progress);
    }
    EXPECT_TRUE(entries(folder / "out").empty());
}

TEST_F(LocalRoadTest, AValueTheWorkflowNeedsThatIsMissingOrOfTheWrongKind) {
    install(invert_workflow(Json("{{copies}}")));
    // A word instead of a number, then no value at all. The run does not refuse either itself: it
    // uploads the picture and sends the prompt, and the server's validation answers with 400. That
    // is why the progress ends at the upload value.
    for (const Json& extra : {Json{{"copies", "three"}}, Json::object()}) {
        const Task work = shoe_task(extra);
        const LocalRunOutcome outcome = run(work);
        ASSERT_EQ(outcome.kind, Kind::Failed) << extra.dump();
        EXPECT_THAT(outcome.error, StartsWith("failed to submit prompt to ComfyUI: status=400 Bad Request body="));
        EXPECT_THAT(outcome.error, HasSubstr("invalid_input_type"));
        EXPECT_EQ(progress.of(work.id), (std::vector<float>{kProgressInputChecked, kProgressUploaded}));
    }
    // A workflow naming a node class the server does not have.
    Json unknown = invert_workflow();
    unknown["2"]["class_type"] = "NotInstalled";
    install(unknown);
    const LocalRunOutcome outcome = run(shoe_task());
    EXPECT_THAT(outcome.error, HasSubstr("Cannot execute because node NotInstalled does not exist."));
}

TEST_F(LocalRoadTest, AnInputImageThatIsNoImageFailsOnTheServer) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // run reads it. It exists, which is all the input check asks; the content is judged when node
    // 1 loads it, after the prompt was accepted.
    std::ofstream(folder / "shop" / "fake.png") << "not an image";
    const Task work = task({{"image", (folder / "shop" / "fake.png").string()}, {"output_dir", (folder / "out").string()}});
    const LocalRunOutcome outcome = run(work);
    ASSERT_EQ(outcome.kind, Kind::Failed);
    EXPECT_THAT(outcome.error, StartsWith("ComfyUI 执行失败（节点 1 LoadImage）: "));
    EXPECT_EQ(progress.of(work.id), (std::vector<float>{kProgressInputChecked, kProgressUploaded, kProgressSubmitted}));
}

TEST_F(LocalRoadTest, ARunThatNeverEndsOrListsNoImageTimesOut) {
    // The wait has to run out twice in this test, so the limit is cut to a fifth of a second.
    config.comfyui_timeout_ms = 200;
    server.set_never_finish(true);
    const LocalRunOutcome endless = run(shoe_task());
    ASSERT_EQ(endless.kind, Kind::Failed);
    EXPECT_EQ(endless.error, "timed out waiting for ComfyUI prompt result: " + server.accepted_prompts().at(0));

    server.set_never_finish(false);
    // The prompt now finishes, but its history entry lists no outputs. The run takes that as a
    // result still to come and goes on waiting, so it ends with the same timeout message, naming
    // the second prompt.
    server.set_entry_transform([](Json& entry) { entry["outputs"] = Json::object(); });
    const LocalRunOutcome empty = run(shoe_task());
    ASSERT_EQ(empty.kind, Kind::Failed);
    EXPECT_EQ(empty.error, "timed out waiting for ComfyUI prompt result: " + server.accepted_prompts().at(1));
    EXPECT_TRUE(entries(folder / "out").empty());
}

TEST_F(LocalRoadTest, AFailureToSaveAfterTheServerSucceededFailsTheTask) {
    // A regular file as the parent makes creating the folder fail whatever rights the test runs
    // with, which removing write permission would not do for root.
    std::ofstream(folder / "blocker") << "a file where the output folder should be";
    const Task work = task({{"image", (folder / "shop" / "shoe.png").string()},
                            {"output_dir", (folder / "blocker" / "out").string()}});
    const LocalRunOutcome outcome = run(work);
    ASSERT_EQ(outcome.kind, Kind::Failed);
    EXPECT_THAT(outcome.error, StartsWith("failed to create output directory "));
    // The last progress value is written once the outputs are listed, ahead of the copy, so a
    // failed save still shows the full list.
    EXPECT_EQ(progress.of(work.id), kAllProgress);
    // The outputs stay with ComfyUI when they could not be taken.
    EXPECT_EQ(entries(server.output_folder()).size(), 1u);
}

TEST_F(LocalRoadTest, AnOutputNameThatLeavesItsFolderFailsTheTask) {
    // A real picture outside the server's own folder. The run may neither copy it nor delete it
    // when it cleans up.
    vantro::testing::write_png(folder / "runtime" / "decoy.png", 4, 4, {1, 2, 3});
    // Edits the history entry the run will read, so the image name it gets from the server points
    // upwards out of the folder.
    server.set_entry_transform([](Json& entry) {
        entry["outputs"]["3"]["images"][0]["filename"] = "../../../decoy.png";
        entry["outputs"]["3"]["images"][0]["subfolder"] = "";
    });
    const LocalRunOutcome outcome = run(shoe_task());
    ASSERT_EQ(outcome.kind, Kind::Failed);
    EXPECT_THAT(outcome.error, StartsWith("failed to copy output ../../../decoy.png to " + (folder / "out").string()));
    EXPECT_TRUE(entries(folder / "out").empty());
    EXPECT_TRUE(fs::exists(folder / "runtime" / "decoy.png"));
}

TEST_F(LocalRoadTest, AFailedProgressWriteEndsTheRun) {
    // The second write is the one after the upload. Its failure ends the run before a prompt is
    // submitted, and the message reaches the outcome unchanged.
    progress.fail_at(2);
    const LocalRunOutcome outcome = run(shoe_task());
    ASSERT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.error, "database mutex poisoned");
    EXPECT_EQ(server.count("/prompt"), 0u);
}

TEST_F(LocalRoadTest, AStopDuringTheWaitInterruptsTheRun) {
    server.set_never_finish(true);
    std::stop_source stop;
    // Waits for an accepted prompt before asking for the stop, so that the stop falls into the
    // wait for the result and not into an earlier step.
    std::thread stopper([&] {
        while (server.accepted_prompts().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    const LocalRunOutcome outcome = run(shoe_task(), stop.get_token());
    stopper.join();
    EXPECT_EQ(outcome.kind, Kind::Interrupted);
}

TEST_F(LocalRoadTest, ARunEndsWhenTheServerAnnouncesItsEndNotAtTheNextPoll) {
    // Polled hourly: only the server's WebSocket can end the wait in time.
    config.comfyui_poll_interval_ms = 3'600'000;
    config.comfyui_timeout_ms = 3'600'000;
    // An hour keeps the prompt unfinished until the thread below lets it go, so the first poll
    // cannot find a result.
    server.set_run_delay(std::chrono::hours(1));
    const Task work = shoe_task();
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread releaser([&] {
        // The run goes once the first poll has found it unfinished; a wait
        // that nothing ends is stopped after two minutes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (server.count("/history/") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Applies to the prompt already waiting, which can now finish at once.
        server.set_run_delay(std::chrono::milliseconds(0));
        std::unique_lock lock(mutex);
        // Returns false when the deadline passes with done still unset; the stop then ends a run
        // that would otherwise wait for its next hourly poll. When the run has returned in time,
        // no stop is asked for.
        if (!returned.wait_until(lock, deadline, [&] { return done; })) stop.request_stop();
    });
    const LocalRunOutcome outcome = run(work, stop.get_token());
    {
        // Set under the lock so that the change cannot slip in between the other thread's check of
        // done and its going to sleep, which would lose the notification.
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_all();
    releaser.join();
    ASSERT_EQ(outcome.kind, Kind::Completed) << outcome.error;
    // The first request found the prompt unfinished, and the second fetched the result after the
    // announcement.
    EXPECT_EQ(server.count("/history/"), 2u);
    // The id is built from the process session and the task id. The prompt and the socket must
    // carry the same one, since ComfyUI addresses a prompt's messages to the client that submitted
    // it.
    const std::string client_id = prompt_client_id(this_process_session(), work.id);
    EXPECT_EQ(Json::parse(server.requests_to("/prompt").at(0).body)["client_id"], client_id);
    EXPECT_EQ(server.socket_clients(), std::vector<std::string>{client_id});
}

// Cuts the run off the moment ComfyUI has accepted its prompt, as a kill would.
class StopOnceSubmitted final : public TaskProgress {
public:
    Status set_running(std::string_view, float progress) override {
        // Comparing floats exactly works here because the run passes this very constant. The write
        // itself succeeds, so the run ends through the stop and comes back as interrupted, not
        // failed.
        if (progress == kProgressSubmitted) stop.request_stop();
        return ok();
    }
    Status store_published(std::string_view, const JsonValue&) override { return ok(); }
    std::stop_source stop;
};

TEST_F(LocalRoadTest, AResumedRunRemovesWhatItsCutOffPromptLeftWithComfyUi) {
    const Task work = shoe_task();
    StopOnceSubmitted cut;
    // Given a session name of its own, as an executor of an earlier process; the resumed run below
    // goes through run(), which passes none.
    auto before_the_kill = LocalTaskExecutor::create(config, catalog, "run-before-the-kill");
    ASSERT_TRUE(before_the_kill) << before_the_kill.message();
    ASSERT_EQ(run_local_task(*before_the_kill, cut, work, cut.stop.get_token()).kind, Kind::Interrupted);
    // The server goes on with the prompt nobody waits for and saves its image.
    ASSERT_TRUE(server.wait_until_finished(server.accepted_prompts().at(0), std::chrono::seconds(30)));
    const fs::path saved = server.output_folder() / "quorvel" / "image" / "main_set";
    ASSERT_EQ(entries(saved), std::vector<std::string>{work.id + "_00001_.png"});
    // Names that are not the task's own saved images stay.
    const std::vector<std::string> others{work.id + "0_00001_.png", "task-other_00001_.png",
                                          work.id + "_00001.png", work.id + "_notes.png"};
    for (const auto& name : others) vantro::testing::write_png(saved / name, 2, 2, {1, 2, 3});

    // The picture changed meanwhile, so the server cannot answer the resumed
    // prompt from its cache: it saves a second image, and the first, which
    // nobody collected, is the task's own leftover.
    vantro::testing::write_png(folder / "shop" / "shoe.png", 32, 24, {9, 8, 7});
    const LocalRunOutcome resumed = run(work);
    ASSERT_EQ(resumed.kind, Kind::Completed) << resumed.error;
    // The counter went on to 2 because the first image was still there when the second was saved.
    // The leftover is therefore removed after the resumed prompt has run, not before it is
    // submitted.
    EXPECT_EQ(resumed.output["assets"][0]["filename"], work.id + "_00002_.png");
    std::vector<std::string> expected = others;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(saved), expected);
    EXPECT_EQ(entries(folder / "out"), std::vector<std::string>{"shoe.png"});
}

TEST_F(LocalRoadTest, TasksSharingAnInputImageDoNotTakeEachOthersUpload) {
    // The server runs one prompt at a time, so prompts wait in its queue while
    // earlier tasks finish and clean up after themselves.
    constexpr int kWorkers = 5;
    // Slows the queue down, so that later prompts are still waiting for their upload when earlier
    // tasks clean up.
    server.set_run_delay(std::chrono::milliseconds(20));
    std::vector<Task> tasks;
    for (int worker = 0; worker < kWorkers; ++worker) tasks.push_back(shoe_task());
    // Sized before the threads start, so each worker writes to its own element and no lock is
    // needed.
    std::vector<LocalRunOutcome> outcomes(kWorkers);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker)
        workers.emplace_back([&, worker] { outcomes[worker] = run(tasks[worker]); });
    for (auto& thread : workers) thread.join();
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.kind, Kind::Completed) << outcome.error;
    // Five tasks save under the same base name in one folder, so five files mean that none
    // replaced another's.
    EXPECT_EQ(entries(folder / "out").size(), static_cast<std::size_t>(kWorkers));
    EXPECT_TRUE(entries(server.input_folder()).empty());
}

TEST_F(LocalRoadTest, WorkersRunningAtOnceKeepEachOthersOutputs) {
    constexpr int kWorkers = 4;
    std::vector<Task> tasks;
    for (int worker = 0; worker < kWorkers; ++worker) {
        const fs::path input = folder / "shop" / fmt::format("in{}.png", worker);
        // The red values are 0, 40, 80 and 120, which invert to 255, 215, 175 and 135. They lie
        // far enough apart that a worker reporting another's picture fails the check below.
        vantro::testing::write_png(input, 8, 8, {static_cast<double>(40 * worker), 0, 0});
        tasks.push_back(task({{"image", input.string()},
                              {"output_dir", (folder / "out").string()},
                              {"custom_base_name", "same"}}));
    }
    std::vector<LocalRunOutcome> outcomes(kWorkers);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker)
        workers.emplace_back([&, worker] { outcomes[worker] = run(tasks[worker]); });
    for (auto& thread : workers) thread.join();

    // Collects the reported paths; four different ones show that no two workers were given the
    // same name, though all asked for "same".
    std::set<std::string> saved;
    for (int worker = 0; worker < kWorkers; ++worker) {
        ASSERT_EQ(outcomes[worker].kind, Kind::Completed) << outcomes[worker].error;
        const std::string path = outcomes[worker].output["primaryPath"];
        saved.insert(path);
        EXPECT_NEAR(vantro::testing::read_image(path).pixel[0], 255 - 40 * worker, 1);
    }
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(kWorkers));
    EXPECT_EQ(entries(folder / "out").size(), static_cast<std::size_t>(kWorkers));
}

// The application killed the moment a task's output appeared under its final
// name, before the worker wrote the outcome: the row still says running, and
// the next start runs the task again with executors that know nothing of the
// first run, over the same database file and folders.
class LocalRestartTest : public LocalRoadTest {
protected:
    // One run as a worker of a freshly started application makes it; the
    // outcome is returned, not recorded, as a kill before the record leaves it.
    ExecutionOutcome run_after_start(const std::string& task_id) {
        // Database, repository and executors are local to the call, so the second run knows just
        // what the file and the folders hold.
        auto database = infra::db::Database::open(folder / "app.db");
        if (!database) return ExecutionOutcome::failed("database: " + database.message());
        infra::db::TaskRepository tasks(std::move(*database));
        auto executors = builtin_executors({tasks, config, catalog, std::make_shared<vantro::testing::CloudCatalogDouble>(),
                                            folder / "keys", folder / "local"})(0);
        if (!executors) return ExecutionOutcome::failed("executors: " + executors.message());
        auto stored = tasks.get(task_id);
        // The first test catches a failed read, the second a read that succeeded but found no such
        // task.
        if (!stored || !*stored) return ExecutionOutcome::failed("task not stored: " + task_id);
        return executors->local->run(**stored, {});
    }

    std::string insert_running(Task work) {
        // The row is stored as running, the state a killed application leaves behind. Nothing in
        // this fixture changes it between the two runs.
        work.status = task::TaskStatus::Running;
        auto database = infra::db::Database::open(folder / "app.db");
        EXPECT_TRUE(database) << database.message();
        // The repository is a temporary that takes over the database and ends with the statement,
        // so the file is opened anew by the run that follows.
        EXPECT_TRUE(infra::db::TaskRepository(std::move(*database)).insert(work));
        return work.id;
    }
};

TEST_F(LocalRestartTest, ARunCutOffAfterPublishingKeepsItsFileWhenTheTaskRunsAgain) {
    const fs::path published = folder / "out" / "shoe.png";
    struct Case {
        std::string name;
        // What happened between the kill and the next start.
        std::function<void(const fs::path& comfy_copy)> meanwhile;
        std::vector<std::string> files;  // in the output folder after the second run
        std::string saved;               // the file the task names
        std::size_t prompts;             // accepted by ComfyUI over both runs
    };
    const std::string merchant_bytes = "not a picture of ours";
    // The prompt counts include the first run's one. When the published file is gone, the second
    // run needs two: the unchanged prompt is answered from the cache with a file that was already
    // removed, and another one makes the server produce the image again.
    const std::vector<Case> cases{
        // Killed before ComfyUI's copy was removed: the second run finds it again.
        {"comfyui copy still there", [&](const fs::path& comfy_copy) { fs::copy_file(published, comfy_copy); },
         {"shoe.png"}, "shoe.png", 2},
        // ComfyUI answers the unchanged prompt from its cache, naming the file the first run removed.
        {"answered from the cache", [](const fs::path&) {}, {"shoe.png"}, "shoe.png", 2},
        // The merchant removed the file: the prompt runs anew, past the cache, and saves it again.
        {"published file removed", [&](const fs::path&) { fs::remove(published); }, {"shoe.png"}, "shoe.png", 3},
        // Somebody else's file under the name is not this task's: it stays, the task takes the next name.
        {"another file under the name",
         [&](const fs::path&) {
             // Removed first, so that the text becomes a new file under the name and not new
             // content in the file the task published.
             fs::remove(published);
             std::ofstream(published) << merchant_bytes;
         },
         {"shoe.png", "shoe_1.png"}, "shoe_1.png", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the folder, and a shoe.png left from the one before would push this
        // case's names on to shoe_1.png.
        fs::remove_all(folder / "out");
        // The server's list grows over all the cases, so each one counts from where it began.
        const std::size_t prompts_before = server.accepted_prompts().size();
        const std::string task_id = insert_running(shoe_task());

        const ExecutionOutcome first = run_after_start(task_id);
        ASSERT_EQ(first.kind(), ExecutionOutcome::Kind::Completed) << first.error();
        ASSERT_TRUE(fs::exists(published));
        // The name ComfyUI gave its copy, which the first run has already removed. The first case
        // puts the file back under this name.
        const std::string produced = first.output()["primaryAsset"]["filename"];
        c.meanwhile(server.output_folder() / "quorvel" / "image" / "main_set" / produced);

        const ExecutionOutcome second = run_after_start(task_id);
        ASSERT_EQ(second.kind(), ExecutionOutcome::Kind::Completed) << second.error();
        EXPECT_EQ(entries(folder / "out"), c.files);
        const std::string saved = fs::canonical(folder / "out" / c.saved).string();
        EXPECT_EQ(second.output()["primaryPath"], saved);
        EXPECT_EQ(second.output()["savedPaths"], Json::array({saved}));
        // Red 200 inverted gives 55, so the file the task names is its own picture and not the
        // text put there by the last case.
        EXPECT_NEAR(vantro::testing::read_image(saved).pixel[0], 55, 1);
        EXPECT_EQ(server.accepted_prompts().size() - prompts_before, c.prompts);
        // Just the last case ends with two files. The other file must still hold its text,
        // untouched by the run that had to take the next name.
        if (c.files.size() == 2) {
            EXPECT_EQ(vantro::testing::file_contents(published), merchant_bytes);
        }
    }
}

// Killed while its output was still staged, a run leaves the staged file
// beside the name it was writing; the task's next run removes it, and
// nothing else of the folder: names of the same look, and the staged files
// of other names, which are not this task's to judge.
TEST_F(LocalRestartTest, ARunAfterACrashRemovesWhatItsEarlierRunsLeftStaged) {
    const fs::path out = folder / "out";
    const std::string task_id = insert_running(shoe_task());
    // Completes and publishes shoe.png, so the second run has its own finished file beside the
    // leftovers and must keep the one while removing the others.
    const ExecutionOutcome first = run_after_start(task_id);
    ASSERT_EQ(first.kind(), ExecutionOutcome::Kind::Completed) << first.error();

    const std::string killed = vantro::testing::staged_by_a_killed_process(out / "shoe.png");
    // The form of a staged file: a dot, the final name, twelve lowercase hex digits, "part" and
    // the extension once more.
    std::ofstream(out / ".shoe.png.0123456789ab.part.png") << "half a picture";
    // Each name breaks that form or its owner in one point: another picture's name, uppercase
    // digits, a different extension, and no leading dot.
    const std::vector<std::string> kept{".boot.png.0123456789ab.part.png", ".shoe.png.0123456789AB.part.png",
                                        ".shoe.png.0123456789ab.part.jpg", "shoe.png.0123456789ab.part.png"};
    for (const auto& name : kept) std::ofstream(out / name) << "the merchant's";

    const ExecutionOutcome second = run_after_start(task_id);
    ASSERT_EQ(second.kind(), ExecutionOutcome::Kind::Completed) << second.error();
    // The kept names and the published picture are the whole folder, so a leftover that stayed or
    // a file removed by mistake both fail the comparison.
    std::vector<std::string> expected = kept;
    expected.push_back("shoe.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(out), expected) << killed << " and the hand-made leftover go";
}

}  // namespace
}  // namespace vantro::core::executor
