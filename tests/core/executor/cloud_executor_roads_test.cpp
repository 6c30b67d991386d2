// The cloud road through the real task API client against the cloud double:
// debit, create (JSON or multipart), and what the cloud's answer makes of the
// task and its points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/executor/cloud_executor_fixture.h"
#include "core/cloud_artifacts/artifact_names.h"
#include "core/cloud_artifacts/save_artifacts.h"
#include "infra/json/record.h"
#include "support/cloud_task_service.h"

namespace vantro::core::executor {
namespace {

using namespace cloud_road_testing;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// extra goes in straight after the status value, inside the object, so it has to begin with a
// comma: with ,"errorMessage":"prompt refused" the text ends in
// "status":"failed","errorMessage":"prompt refused"}. Doubled braces are fmt's way to print one.
std::string cloud_task(std::string_view status, std::string_view extra = "") {
    return fmt::format(R"({{"id":"cloud-7","provider":"fal","providerTaskId":"p-7","status":"{}"{}}})", status,
                       extra);
}

// A cost of 7 against the estimate of 12 shows that points_spent takes the cloud's figure and not
// the task's own.
constexpr std::string_view kCharged = R"({"cost":7,"balanceAfter":93})";

// No key the native side keeps for itself may reach the cloud.
void expect_no_reserved_keys(const JsonValue& value, std::string_view where) {
    ASSERT_TRUE(value.is_object()) << where;
    for (const auto& [key, member] : value.items()) EXPECT_FALSE(key.starts_with("__")) << where << ": " << key;
}

class CloudRoadTest : public CloudExecutorTest {
protected:
    // Two ordinary keys, a local picture and two reserved keys; insert adds the token as a third.
    // The cycle holds blanks, which must count as no cycle.
    JsonValue reserved_input() const {
        return {{"style", "studio"},
                {"model_key", "m-2"},
                {"image", image_path().string()},
                {"__pipeline_pre_task_id", "task-0"},
                {"__cloudPointsLedgerCycle", "  "}};
    }

    // Both create routes get the same answer, so the route a product takes is read from the
    // recorded requests and not forced by what was queued.
    ExecutionOutcome submit(std::string product_type, std::string_view created) {
        auto task = insert(std::move(product_type), reserved_input());
        cloud_.queue("POST", std::string(kDebitPath), {CloudAnswer::json(std::string(kCharged))});
        cloud_.queue("POST", "/tasks", {CloudAnswer::json(std::string(created))});
        cloud_.queue("POST", "/tasks/multipart", {CloudAnswer::json(std::string(created))});
        return run(task);
    }
};

// One task id is charged and created three times, with a different cloud status each time. The
// outcome is Released, with the row still running and the cloud's id stored in the output, which
// is what a later poll needs.
TEST_F(CloudRoadTest, AJsonProductIsChargedCreatedAndReleasedWhileTheCloudWorks) {
    struct Case {
        std::string status;
        float progress;
    };
    // Status texts are matched by case: "Success" is not taken as the end but waits like
    // "pending", while "success" in lower case completes the task in the test of saved results
    // below.
    for (const auto& c : std::vector<Case>{{"running", kCloudProgressRunning},
                                           {"pending", kCloudProgressWaiting},
                                           {"Success", kCloudProgressWaiting}}) {
        clear_tasks(root_.path());
        auto outcome = submit("cloud.product_set", cloud_task(c.status));
        ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Released) << c.status << " " << outcome.error();
        const task::Task after = stored();
        EXPECT_EQ(after.status, TaskStatus::Running);
        EXPECT_EQ(after.progress, c.progress) << c.status;
        EXPECT_EQ(after.points_spent, 7);
        EXPECT_EQ(after.input["__cloudPointsDebited"], true);
        ASSERT_TRUE(after.output);
        EXPECT_EQ((*after.output)["cloudTaskId"], "cloud-7");
    }
    // The double keeps the requests of the three rounds, so the last bodies are looked at and the
    // creates add up to three.
    auto debits = to(kDebitPath);
    ASSERT_FALSE(debits.empty());
    const JsonValue debit = JsonValue::parse(debits.back().body);
    expect_no_reserved_keys(debit["billingFactors"], "billingFactors");
    EXPECT_FALSE(debit.contains("ledgerCycleId")) << "a blank cycle is not sent";
    EXPECT_EQ(debit["modelKey"], "m-2");
    auto creates = to("/tasks");
    ASSERT_EQ(creates.size(), 3u);
    const JsonValue create = JsonValue::parse(creates.back().body);
    expect_no_reserved_keys(create["input"], "create input");
    EXPECT_EQ(create["input"]["image"], image_path().string()) << "the JSON route sends the input as it is";
    EXPECT_EQ(creates.back().header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_THAT(to("/tasks/multipart"), IsEmpty());
    EXPECT_THAT(to(kRefundPath), IsEmpty());
}

// The route with files splits the input: the local picture becomes a part named image under its
// file name, and what remains goes as JSON in the part named input.
TEST_F(CloudRoadTest, AMultipartProductUploadsItsFilesAndAnInputWithoutReservedKeys) {
    auto outcome = submit("cloud.upload_set", cloud_task("running"));
    ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Released) << outcome.error();
    auto uploads = to("/tasks/multipart");
    ASSERT_EQ(uploads.size(), 1u);
    std::optional<JsonValue> input;
    std::vector<std::string> names;
    for (const auto& part : uploads[0].parts) {
        names.push_back(part.name);
        if (part.name == "input") input = JsonValue::parse(part.bytes);
        if (part.name == "image") {
            EXPECT_EQ(part.file_name, "product.png");
            EXPECT_EQ(part.bytes, "picture bytes");
        }
    }
    EXPECT_THAT(names, Contains("image"));
    ASSERT_TRUE(input);
    expect_no_reserved_keys(*input, "multipart input");
    EXPECT_FALSE(input->contains("image")) << "the file travels as a part";
    EXPECT_EQ((*input)["style"], "studio");
    EXPECT_THAT(to("/tasks"), IsEmpty());
}

// The first round finds no picture on disk and the second finds it removed, so both need it
// written before the upload. cloud.model_generate goes to the multipart route here although the
// catalog holds it with the same false as cloud.product_set, which goes to /tasks.
TEST_F(CloudRoadTest, AGenerateProductWithoutPicturesUploadsTheDefaultEvenAfterItWasDeleted) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        clear_tasks(root_.path());
        auto task = insert("cloud.model_generate", {{"prompt", "a model"}});
        cloud_.queue("POST", std::string(kDebitPath), {CloudAnswer::json(std::string(kCharged))});
        cloud_.queue("POST", "/tasks/multipart", {CloudAnswer::json(cloud_task("running"))});
        auto outcome = run(task);
        ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Released) << outcome.error();
        const fs::path picture = root_.path() / "local" / "tmp" / "quorvel-ai-reference_default.png";
        auto uploads = to("/tasks/multipart");
        // Uploads add up over the rounds: one after the first, two after the second.
        ASSERT_EQ(uploads.size(), static_cast<std::size_t>(attempt + 1));
        bool sent = false;
        for (const auto& part : uploads.back().parts) {
            if (part.name != "image") continue;
            sent = true;
            EXPECT_EQ(part.file_name, "quorvel-ai-reference_default.png");
            EXPECT_EQ(part.bytes, vantro::testing::file_contents(picture));
        }
        EXPECT_TRUE(sent);
        // Prepares the second round; without it the picture would still be there and nothing would
        // prove that it is written again.
        fs::remove(picture);
    }
}

// A cloud task that is already over in the create answer gives back the points just charged. A
// failure without errorMessage gets a fixed text, one with it gets the cloud's text, and a
// canceled task has no error.
TEST_F(CloudRoadTest, ACloudTaskEndedAtCreationIsRefundedOnce) {
    struct Case {
        std::string created;
        ExecutionOutcome::Kind kind;
        std::string error;
    };
    const std::vector<Case> cases{
        {cloud_task("failed"), ExecutionOutcome::Kind::Failed, "cloud task failed"},
        {cloud_task("failed", R"(,"errorMessage":"prompt refused")"), ExecutionOutcome::Kind::Failed, "prompt refused"},
        {cloud_task("canceled"), ExecutionOutcome::Kind::Canceled, ""},
    };
    for (const auto& c : cases) {
        clear_tasks(root_.path());
        cloud_.queue("POST", std::string(kRefundPath), {CloudAnswer::json("{}")});
        // Refunds add up as well, with 0, 1 and 2 before the three rounds, so the difference shows
        // one refund per task.
        const auto refunds_before = to(kRefundPath).size();
        auto outcome = submit("cloud.product_set", c.created);
        ASSERT_EQ(outcome.kind(), c.kind) << c.created << " " << outcome.error();
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(to(kRefundPath).size(), refunds_before + 1) << c.created;
        EXPECT_EQ(stored().input["__cloudPointsDebited"], false);
        EXPECT_EQ(stored().points_spent, 0);
    }
}

// The create answers 500 and so does the refund. The row still ends with no points and not
// debited, and one refund request went out, so a failed refund is not repeated by this run.
TEST_F(CloudRoadTest, ACreateThatFailsAfterTheChargeRefundsItOnce) {
    auto task = insert("cloud.product_set", reserved_input());
    cloud_.queue("POST", std::string(kDebitPath), {CloudAnswer::json(std::string(kCharged))});
    cloud_.queue("POST", "/tasks", {CloudAnswer::status_only(500, "boom")});
    cloud_.queue("POST", std::string(kRefundPath), {CloudAnswer::status_only(500)});
    auto outcome = run(task);
    ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error(), "failed to create cloud task: HTTP status server error (500 Internal Server Error) for "
                               "url (" + cloud_.base_url() + "/tasks)");
    // Written as refunded whatever the refund answered.
    expect_refunded_once();
    EXPECT_THAT(outcome.error(), Not(HasSubstr(kToken)));
}

// The debited flag in the input and cloudTaskId in the output come from a run that already charged
// and created. This run asks for that id by GET; a second charge would show among the recorded
// requests.
TEST_F(CloudRoadTest, AResumedTaskIsPolledNotChargedAgain) {
    auto task = insert("cloud.product_set", {{"__cloudPointsDebited", true}}, JsonValue{{"cloudTaskId", "cloud-7"}});
    cloud_.queue("GET", "/tasks/cloud-7", {CloudAnswer::json(cloud_task("running"))});
    auto outcome = run(task);
    ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Released) << outcome.error();
    EXPECT_EQ(stored().progress, kCloudProgressRunning);
    EXPECT_THAT(to(kDebitPath), IsEmpty());
}

// A failed poll says nothing about the cloud task itself, so the outcome is Released and not
// Failed: a refund here could give back points for work that still completes.
TEST_F(CloudRoadTest, AResumedTaskWhosePollFailsIsLeftToTheSynchronisation) {
    auto task = insert("cloud.product_set", {{"__cloudPointsDebited", true}}, JsonValue{{"cloudTaskId", "cloud-7"}});
    cloud_.queue("GET", "/tasks/cloud-7", {CloudAnswer::status_only(503, "busy")});
    auto outcome = run(task);
    EXPECT_EQ(outcome.kind(), ExecutionOutcome::Kind::Released) << outcome.error();
    EXPECT_EQ(stored().status, TaskStatus::Running);
    EXPECT_EQ(stored().input["__cloudPointsDebited"], true) << "still charged: the cloud may still run it";
    EXPECT_THAT(to(kDebitPath), IsEmpty());
    EXPECT_THAT(to(kRefundPath), IsEmpty());
}

// The application killed right after a cloud task's results were saved under
// their final names, before the outcome was written: at the next start the
// task is resumed, the cloud says success again, and the saved files stand.
TEST_F(CloudRoadTest, AResumedTaskWhoseResultsWereSavedBeforeTheCrashKeepsThem) {
    const fs::path out = root_.path() / "out";
    CloudAnswer picture = CloudAnswer::json(vantro::testing::png_bytes(6, 4, {10, 200, 30}));
    // The PNG bytes went through json(), so their type is set afterwards.
    picture.content_type = "image/png";
    // Served as often as asked, so a second download would succeed and show up in the count at the
    // end.
    cloud_.always("GET", "/files/result.png", picture);
    const std::string artifacts = fmt::format(R"(,"output":{{"artifacts":[{{"url":"{}/files/result.png","contentType":"image/png"}}]}})",
                                              cloud_.base_url());
    auto task = insert("cloud.product_set",
                       {{"__cloudPointsDebited", true}, {"image", image_path().string()}, {"output_dir", out.string()}},
                       JsonValue{{"cloudTaskId", "cloud-7"}});
    // Taken by hand instead of through run(), which would also execute the task.
    ASSERT_TRUE(tasks().start_running(task.id));

    // What the run before the crash left: its save, the record of its names
    // with the task, and no outcome (the row still says running).
    auto response = infra::json::read_text<infra::cloud_api::CloudTaskResponse>(cloud_task("success", artifacts));
    ASSERT_TRUE(response) << response.message();
    JsonValue earlier_output = JsonValue::object();
    // The callback writes the record of the chosen names into the row's input, so it outlives the
    // process; the resumed run finds the saved files by it.
    PublishedOutputs published(task.input, [&](const JsonValue& record) {
        return tasks().merge_input(task.id, JsonValue{{std::string(kPublishedOutputsKey), record}});
    });
    ASSERT_TRUE(cloud_artifacts::save_artifacts(*catalog_, task, earlier_output,
                                                cloud_artifacts::artifacts_of(response->output), published));
    const std::string saved = earlier_output["primaryPath"];
    ASSERT_EQ(stored().status, TaskStatus::Running);

    cloud_.queue("GET", "/tasks/cloud-7", {CloudAnswer::json(cloud_task("success", artifacts))});
    // Passes stored() and not task: the copy from insert was made before the record was merged
    // into the row.
    auto outcome = run_cloud_task(context(), stored());
    ASSERT_EQ(outcome.kind(), ExecutionOutcome::Kind::Completed) << outcome.error();
    EXPECT_EQ(outcome.output()["primaryPath"], saved);
    EXPECT_EQ(outcome.output()["savedPaths"], JsonValue::array({saved}));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(out)) files.push_back(entry.path().filename().string());
    // One file and no second copy beside it; its name is not the result.png of the address.
    EXPECT_EQ(files, std::vector<std::string>{"product.png"});
    EXPECT_EQ(cloud_.requests_to("GET", "/files/result.png").size(), 1u) << "nothing is downloaded again";
    EXPECT_THAT(to(kDebitPath), IsEmpty());
}

}  // namespace
}  // namespace vantro::core::executor
