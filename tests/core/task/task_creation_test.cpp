/*
 * Runs task creation, grouping and retry against a database in a temporary folder and a live
 * scheduler, with a fake catalog and executors that wait at a gate. The required-field checks need
 * none of that and are plain function calls. The fixture tests go through services(), then compare
 * what the call returned with what RawDb reads from the table. Workers change the same rows while
 * a test runs, so a test either accepts both queued and running or waits on the gate before it
 * looks. A run held at the gate stays unfinished until open_all.
 */
#include "core/task/task_creation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/db/db_test_support.h"
#include "core/task/input_tokens.h"
#include "platform/protected_token.h"
#include "support/fake_catalog.h"
#include "support/gated_executor.h"
#include "support/task_builder.h"

namespace vantro::core::task {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using infra::db::Database;
using infra::db::testing::RawDb;
using infra::db::testing::TempDir;
using vantro::testing::FakeCatalog;
using vantro::testing::Gate;
using vantro::testing::gated_executors;
using vantro::testing::product;
using vantro::testing::TaskBuilder;

TEST(RequiredTaskFields, EachRequiredFieldMustHoldAValue) {
    // Puts a field marked false ahead of the one under test. No input below supplies it, so the
    // passing rows also show that it is not demanded.
    const auto form_of = [](std::string key) {
        return product("cloud.any", ExecutorType::Cloud, {{"optional", false}, {std::move(key), true}});
    };
    struct Case {
        // The single required field of the form. Some fields can be filled through a second key:
        // video_url for image, reference_image_url for reference_image, reference_video_url for
        // reference_video. The second key must hold a text that is not blank, so the number 5 in
        // video_url does not count, while the number 0 in prompt itself does.
        std::string field;
        std::string input;
        std::string error;  // empty: the input passes
    };
    // A value counts by presence and not by truth: false, 0 and {} pass. Null, an empty array and
    // a text of nothing but blanks fail, and blanks include the wide space U+3000 as well as space
    // and tab. An input that is not an object gets its own error before a field is looked at.
    const Case cases[] = {
        {"prompt", R"({"prompt":"a red dress"})", ""},
        {"prompt", R"({"prompt":false})", ""},
        {"prompt", R"({"prompt":0})", ""},
        {"prompt", R"({"prompt":{}})", ""},
        {"prompt", R"({"prompt":["x"]})", ""},
        {"prompt", R"({})", "required task field is missing: prompt"},
        {"prompt", R"({"prompt":null})", "required task field is missing: prompt"},
        {"prompt", R"({"prompt":""})", "required task field is missing: prompt"},
        {"prompt", "{\"prompt\":\" \\t\u3000\"}", "required task field is missing: prompt"},
        {"prompt", R"({"prompt":[]})", "required task field is missing: prompt"},
        {"image", R"({"video_url":"https://cdn/v.mp4"})", ""},
        {"image", R"({"video_url":"  "})", "required task field is missing: image"},
        {"image", R"({"video_url":5,"image":""})", "required task field is missing: image"},
        {"image", R"({"video_url":" ","image":"/a.png"})", ""},
        {"reference_image", R"({"reference_image_url":"u"})", ""},
        {"reference_video", R"({"reference_video_url":"u"})", ""},
        {"reference_video", R"({"reference_image_url":"u"})", "required task field is missing: reference_video"},
        {"prompt", "[]", "task input must be a JSON object"},
        {"prompt", R"("x")", "task input must be a JSON object"},
        {"prompt", "null", "task input must be a JSON object"},
    };
    for (const auto& c : cases) {
        auto checked = validate_required_task_fields(form_of(c.field), JsonValue::parse(c.input));
        // Success is mapped to an empty text so that one comparison covers both the passing and
        // the failing rows.
        EXPECT_EQ(checked ? "" : checked.message(), c.error) << c.field << " " << c.input;
    }

    // With no required fields an empty object passes, but an array is still refused: the shape
    // check does not depend on the form.
    auto no_form = product("local.any", ExecutorType::Local);
    EXPECT_TRUE(validate_required_task_fields(no_form, JsonValue::object()));
    EXPECT_FALSE(validate_required_task_fields(no_form, JsonValue::array()));

    // When several fields are absent, the error names just the first one in form order.
    auto two = product("local.any", ExecutorType::Local, {{"first", true}, {"second", true}});
    EXPECT_EQ(validate_required_task_fields(two, JsonValue::object()).message(), "required task field is missing: first");

    // Both fields are required and absent, yet the error skips scene_preset and names image. This
    // one product is let off scene_preset.
    auto scene = product("cloud.product_scene_image", ExecutorType::Cloud, {{"scene_preset", true}, {"image", true}});
    EXPECT_EQ(validate_required_task_fields(scene, JsonValue::object()).message(),
              "required task field is missing: image");
    // The exemption compares the whole product type. A longer name that begins the same way still
    // has to supply scene_preset.
    auto other = product("cloud.product_scene_image_v2", ExecutorType::Cloud, {{"scene_preset", true}});
    EXPECT_FALSE(validate_required_task_fields(other, JsonValue::object()));
}

// Holds the services a task passes through. The optionals exist because the database and scheduler
// come from calls that can fail, so they are filled in SetUp. Members are destroyed in reverse
// order of declaration, so the scheduler goes before the gate, the repository and the database it
// was started with.
class TaskCreationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
        // The order matters from here on: the gate is built on the repository, and the scheduler
        // is started with both.
        tasks_.emplace(*database_);
        gate_.emplace(*tasks_);
        // Two workers. The group test relies on this number: with two runs held at the gate, a
        // third child has to wait.
        auto started = core::scheduler::Scheduler::start(
            *tasks_, {infra::db::ModelLibraryRepository(*database_), infra::db::SceneLibraryRepository(*database_)}, 2,
            gated_executors(*gate_));
        ASSERT_TRUE(started) << started.message();
        scheduler_.emplace(std::move(started).value());
        // Three products for three paths: a local one whose package is registered, a cloud one
        // that names no package, and a local one whose package is left out on purpose to bring
        // about the package error.
        catalog_.add(product("local.upscale", ExecutorType::Local, {{"image", true}}, "upscale@1.0.0"))
            .add_package("upscale@1.0.0")
            .add(product("cloud.product_set", ExecutorType::Cloud, {{"image", true}, {"style", false}}))
            .add(product("local.orphan", ExecutorType::Local, {}, "missing@2.0.0"));
    }
    // The gate opens first, because a worker may still be held in a run when the scheduler is told
    // to stop. One test has already stopped the scheduler by then, so stop must bear a second
    // call.
    void TearDown() override {
        gate_->open_all();
        scheduler_->stop();
    }

    // The last value is the folder that holds the protection key. unprotected() reads from the
    // same folder, and the two must stay equal or no stored token would open.
    TaskServices services() const { return {catalog_, *tasks_, *scheduler_, root_.path() / "user"}; }

    std::string count() { return RawDb(path_).scalar("SELECT COUNT(*) FROM tasks"); }

    // Gives the clear text of a protected token in an input. An absent key or a value that is not
    // text yields nullopt, which compares unequal to the expected token, so the check fails
    // instead of throwing.
    std::optional<std::string> unprotected(const JsonValue& input, const std::string& key = "__cloudAccessToken") {
        auto sealed = input.find(key);
        if (sealed == input.end() || !sealed->is_string()) return std::nullopt;
        return platform::unprotect_token(root_.path() / "user", sealed->get<std::string>());
    }

    TempDir root_;
    // Built from root_ by its initializer, so root_ has to be declared above it.
    std::filesystem::path path_ = infra::db::database_path(root_.path());
    std::optional<Database> database_;
    std::optional<TaskRepository> tasks_;
    std::optional<Gate> gate_;
    std::optional<core::scheduler::Scheduler> scheduler_;
    FakeCatalog catalog_;
};

// Each row stops at a different check. "Local.upscale" shows that product types are matched by
// exact case, and the orphan product has no required fields, so its empty input gets as far as the
// package lookup. The rows share one database, so a task stored by an earlier row would also show
// in a later count.
TEST_F(TaskCreationTest, RefusedRequestsStoreNothing) {
    struct Case {
        std::string product_type;
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"local.unknown", R"({"image":"a.png"})", "product not found: local.unknown"},
        {"Local.upscale", R"({"image":"a.png"})", "product not found: Local.upscale"},
        {"local.upscale", R"({"image":""})", "required task field is missing: image"},
        {"local.upscale", R"(["a.png"])", "task input must be a JSON object"},
        {"local.orphan", R"({})", "product package not found: missing@2.0.0"},
    };
    for (const auto& c : cases) {
        auto created = create_task(services(), c.product_type, JsonValue::parse(c.input), std::nullopt,
                                   TaskRole::ExecutableRoot);
        ASSERT_FALSE(created) << c.product_type;
        EXPECT_EQ(created.message(), c.error);
        EXPECT_EQ(count(), "0");
    }
}

TEST_F(TaskCreationTest, CreatesStoresAndQueuesATaskFromItsProduct) {
    auto created = create_task(services(), "local.upscale", JsonValue::parse(R"({"image":"/in/shoe.png"})"),
                               std::nullopt, TaskRole::ExecutableRoot);
    ASSERT_TRUE(created) << created.message();
    // A worker may take the task before it is read back, so both states are right here.
    EXPECT_TRUE(created->status == TaskStatus::Queued || created->status == TaskStatus::Running);
    // The request holds just the product type and an input, so version and name have to come from
    // the catalog's product. The file path below is taken from the input's image.
    EXPECT_EQ(created->product_version, "3.1.0");
    EXPECT_EQ(created->product_name, "Product local.upscale");
    EXPECT_EQ(created->file_path, "/in/shoe.png");
    EXPECT_EQ(created->points_spent, 0) << "a local run costs nothing";
    EXPECT_EQ(created->executor_type, ExecutorType::Local);
    // The catalog records the model key of each price request. An empty list shows that no price
    // was asked for a local run.
    EXPECT_TRUE(catalog_.model_keys().empty());
    // The wait must come before started() is read, and before the cloud tasks are created, or the
    // list could be empty or hold more than this one id.
    ASSERT_TRUE(gate_->wait_for_inside(1)) << "a worker picked the task";
    EXPECT_THAT(gate_->started(), ElementsAre(created->id));

    // No row with the id task-parent exists. The parent id is stored as given, without a lookup.
    auto cloud = create_task(services(), "cloud.product_set",
                             JsonValue::parse(R"({"image":"a.png","model_key":"  pro  "})"), "task-parent",
                             TaskRole::Child);
    ASSERT_TRUE(cloud) << cloud.message();
    EXPECT_EQ(cloud->points_spent, FakeCatalog::kPointsPerRun);
    EXPECT_EQ(cloud->executor_type, ExecutorType::Cloud);
    EXPECT_EQ(cloud->parent_id, "task-parent");
    EXPECT_EQ(cloud->task_role, TaskRole::Child);
    ASSERT_TRUE(create_task(services(), "cloud.product_set", JsonValue::parse(R"({"image":"a.png","model_key":7})"),
                            std::nullopt, TaskRole::ExecutableRoot));
    // The local run added no entry. "  pro  " is trimmed before pricing, and the number 7 is not a
    // text, so it is treated as an empty key and not as an error.
    EXPECT_THAT(catalog_.model_keys(), ElementsAre("pro", ""));
}

TEST_F(TaskCreationTest, AccessTokensAreStoredOnlyInProtectedForm) {
    auto created = create_task(
        services(), "cloud.product_set",
        JsonValue::parse(R"({"image":"a.png","__cloudAccessToken":"secret-token-1","access_token":"input-token-1"})"),
        std::nullopt, TaskRole::ExecutableRoot);
    ASSERT_TRUE(created) << created.message();
    EXPECT_EQ(unprotected(created->input), "secret-token-1");
    EXPECT_EQ(unprotected(created->input, "access_token"), "input-token-1");

    // The last argument is the group's access token, and it replaces whatever a child's input
    // holds under __cloudAccessToken: "page-put-this" gives way to "secret-token-2". The
    // access_token key belongs to the input, so each child keeps its own, in protected form.
    auto group = create_task_group(
        services(), "cloud.product_set",
        {JsonValue::parse(R"({"image":"a.png","access_token":"input-token-2"})"),
         JsonValue::parse(R"({"image":"b.png","__cloudAccessToken":"page-put-this","access_token":"input-token-2"})"),
         JsonValue::parse(R"({"image":"c.png","access_token":42})")},
        "secret-token-2");
    ASSERT_TRUE(group) << group.message();
    for (const auto& child : group->children) EXPECT_EQ(unprotected(child.input), "secret-token-2") << child.id;
    EXPECT_EQ(unprotected(group->children[0].input, "access_token"), "input-token-2");
    EXPECT_EQ(unprotected(group->children[1].input, "access_token"), "input-token-2");
    EXPECT_EQ(group->children[2].input["access_token"], 42) << "only a text is a token";
    EXPECT_EQ(group->root.input, JsonValue::object()) << "the root carries no token";

    // Reads the raw column, since a check on the returned tasks alone would not show what reached
    // the disk.
    EXPECT_EQ(RawDb(path_).scalar("SELECT COUNT(*) FROM tasks WHERE input_json LIKE '%secret-token%' "
                                  "OR input_json LIKE '%page-put-this%' OR input_json LIKE '%input-token%'"),
              "0");
    // One single task plus three group children make 4. The group root is a fifth row and has no
    // token.
    EXPECT_EQ(RawDb(path_).scalar("SELECT COUNT(*) FROM tasks WHERE input_json LIKE '%\"__cloudAccessToken\":\"v1:%'"),
              "4");
    // One single task plus the first two children make 3. The third child's 42 is stored as a
    // plain number.
    EXPECT_EQ(RawDb(path_).scalar("SELECT COUNT(*) FROM tasks WHERE input_json LIKE '%\"access_token\":\"v1:%'"), "3");
}

// A run opens the page's token in memory; what cannot be opened is not passed on.
TEST_F(TaskCreationTest, ARunOpensTheInputsTokenAndDropsOneThatCannotBeOpened) {
    // Must be the folder that services() passes on, since the token was protected with the key
    // kept there.
    const auto key_folder = root_.path() / "user";
    auto created = create_task(services(), "cloud.product_set",
                               JsonValue::parse(R"({"image":"a.png","access_token":"input-token-3"})"), std::nullopt,
                               TaskRole::ExecutableRoot);
    ASSERT_TRUE(created) << created.message();
    // The result is a separate value: created->input keeps the protected text and is used again
    // below. Comparing the whole object also shows that the image is left alone.
    const JsonValue opened = with_clear_input_token(created->input, key_folder);
    EXPECT_EQ(opened, JsonValue::parse(R"({"image":"a.png","access_token":"input-token-3"})"));

    JsonValue altered = created->input;
    // One added character is enough to make the protected text fail to open. The key is then
    // removed altogether, so a run does not receive the protected text as if it were a token.
    altered["access_token"] = altered["access_token"].get<std::string>() + "A";
    EXPECT_EQ(with_clear_input_token(altered, key_folder), JsonValue::parse(R"({"image":"a.png"})"));
    EXPECT_EQ(with_clear_input_token(created->input, root_.path() / "another user"), JsonValue::parse(R"({"image":"a.png"})"))
        << "another key opens nothing";
    // Only a text is put through opening. An input that is not an object, or a token that is null,
    // comes back unchanged.
    EXPECT_EQ(with_clear_input_token(JsonValue::parse("[1]"), key_folder), JsonValue::parse("[1]"));
    EXPECT_EQ(with_clear_input_token(JsonValue::parse(R"({"access_token":null})"), key_folder),
              JsonValue::parse(R"({"access_token":null})"));
}

TEST_F(TaskCreationTest, GroupIsCheckedWholeBeforeAnythingIsStored) {
    // The first child is valid and the second lacks its image. The empty table shows that the
    // children are checked before the first row is written.
    auto second_fails = create_task_group(
        services(), "cloud.product_set",
        {JsonValue::parse(R"({"image":"a.png"})"), JsonValue::parse(R"({"style":"x"})")}, "token");
    ASSERT_FALSE(second_fails);
    EXPECT_EQ(second_fails.message(), "required task field is missing: image");
    EXPECT_EQ(count(), "0");

    auto not_object = create_task_group(services(), "cloud.product_set", {JsonValue::parse("[1]")}, "token");
    EXPECT_EQ(not_object.message(), "task input must be a JSON object");
    // The product is looked up even when there are no children to check.
    auto unknown = create_task_group(services(), "cloud.nothing", {}, std::nullopt);
    EXPECT_EQ(unknown.message(), "product not found: cloud.nothing");
    auto orphan = create_task_group(services(), "local.orphan", {JsonValue::object()}, std::nullopt);
    EXPECT_EQ(orphan.message(), "product package not found: missing@2.0.0");
    EXPECT_EQ(count(), "0");
}

TEST_F(TaskCreationTest, GroupQueuesItsChildrenInOrderAndNeverItsRoot) {
    auto group = create_task_group(services(), "cloud.product_set",
                                   {JsonValue::parse(R"({"image":"1.png"})"), JsonValue::parse(R"({"image":"2.png"})"),
                                    JsonValue::parse(R"({"image":"3.png"})")},
                                   std::nullopt);
    ASSERT_TRUE(group) << group.message();
    ASSERT_EQ(group->children.size(), 3u);
    // The returned children still say pending although the table holds them as queued, so a caller
    // cannot read the queue state from them. The file paths 1.png to 3.png show that the order of
    // the inputs is kept.
    for (std::size_t index = 0; index < 3; ++index) {
        const auto& child = group->children[index];
        EXPECT_EQ(child.status, TaskStatus::Pending) << "children are returned as they were stored";
        EXPECT_EQ(child.file_path, fmt::format("{}.png", index + 1));
        EXPECT_EQ(child.parent_id, group->root.id);
        EXPECT_EQ(child.points_spent, FakeCatalog::kPointsPerRun);
    }
    EXPECT_EQ(group->root.task_role, TaskRole::GroupRoot);
    EXPECT_EQ(group->root.child_total, 3);
    EXPECT_EQ(group->root.points_spent, 0);
    EXPECT_EQ(group->root.file_path, "");
    EXPECT_NE(group->root.status, TaskStatus::Pending) << "the root read back follows its queued children";
    // The query covers the root's row too, so the root has also moved on from pending.
    EXPECT_EQ(RawDb(path_).scalar("SELECT COUNT(*) FROM tasks WHERE status = 'pending'"), "0")
        << "every child is stored queued with its group";

    // Both workers are now held, so the third child cannot have started. Which of the first two
    // got in first is not fixed, hence the comparison as a set.
    ASSERT_TRUE(gate_->wait_for_inside(2));
    auto started = gate_->started();
    EXPECT_THAT(std::set<std::string>(started.begin(), started.end()),
                ::testing::IsSubsetOf({group->children[0].id, group->children[1].id}));
    gate_->open_all();
    // The root can be ruled out only once all three children have finished, as it could otherwise
    // still be waiting in the queue.
    ASSERT_TRUE(gate_->wait_for_finished(3));
    EXPECT_THAT(gate_->started(), ::testing::Not(::testing::Contains(group->root.id)));

    // With no children there is nothing for the root's status to follow, so it stays pending.
    auto empty = create_task_group(services(), "cloud.product_set", {}, std::nullopt);
    ASSERT_TRUE(empty) << empty.message();
    EXPECT_TRUE(empty->children.empty());
    EXPECT_EQ(empty->root.status, TaskStatus::Pending);
}

TEST_F(TaskCreationTest, RetryQueuesOnlyATaskTheResetChanged) {
    // Written straight to the table, so the scheduler knows nothing of the task until the retry
    // queues it.
    ASSERT_TRUE(tasks_->insert(TaskBuilder("task-failed", 1).status(TaskStatus::Failed).error("boom")));
    auto retried = retry_task(services(), "task-failed");
    ASSERT_TRUE(retried) << retried.message();
    EXPECT_TRUE(retried->status == TaskStatus::Queued || retried->status == TaskStatus::Running);
    EXPECT_FALSE(retried->error);
    // Once the run is inside the gate its row stays still, which makes the snapshot below
    // comparable and the status running for certain.
    ASSERT_TRUE(gate_->wait_for_inside(1));

    // Running now: a second retry changes nothing and queues nothing.
    auto before = RawDb(path_).rows("SELECT * FROM tasks");
    auto again = retry_task(services(), "task-failed");
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ(again->status, TaskStatus::Running);
    EXPECT_EQ(RawDb(path_).rows("SELECT * FROM tasks"), before);
    gate_->open_all();
    // Waiting for idle gives a wrongly queued second run time to appear. One start in all means
    // that the second retry queued nothing.
    ASSERT_TRUE(scheduler_->wait_until_idle(std::chrono::seconds(20)));
    EXPECT_EQ(gate_->started().size(), 1u);

    auto missing = retry_task(services(), "task-404");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "task not found after retry: task-404");
}

TEST_F(TaskCreationTest, AQueueThatNoLongerAcceptsLeavesTheTaskStoredForTheNextStart) {
    // Stopping first closes the queue but leaves the database usable, so creation gets as far as
    // storing the row and then fails to hand it over.
    scheduler_->stop();
    auto created = create_task(services(), "local.upscale", JsonValue::parse(R"({"image":"a.png"})"), std::nullopt,
                               TaskRole::ExecutableRoot);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.message(), "failed to enqueue task: sending on a closed channel");
    // A failed result does not mean that nothing was stored. The row stays queued, and a caller
    // that simply creates the task again would add a second one.
    EXPECT_THAT(RawDb(path_).column("SELECT status FROM tasks"), ElementsAre("queued"));
}

}  // namespace
}  // namespace vantro::core::task
