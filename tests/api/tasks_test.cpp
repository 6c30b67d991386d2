/*
 * Runs the task commands over HTTP against a real application state in a temporary folder, and
 * reads the database directly to see what was stored. Served builds the state, the dispatcher and
 * the server in that order; its ok and wait_for turn a command into a JSON answer, polling while a
 * worker finishes the task in the background. The product catalog is a fake, so the tasks fail at
 * known points, and the tests use those failures as resting states before they compare rows,
 * retry, cancel or restart.
 */
#include "api/tasks.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "infra/db/db_test_support.h"
#include "infra/json/record.h"
#include "lib/command_runtime.h"
#include "lib/dispatcher.h"
#include "lib/serve_mode.h"
#include "support/fake_catalog.h"
#include "support/temp_folder.h"

namespace vantro::api::tasks {
namespace {

using ::testing::HasSubstr;
using core::task::ExecutorType;
using infra::db::JsonValue;
using lib::CommandEntry;
using lib::RunKind;
using vantro::testing::FakeCatalog;
using vantro::testing::product;
using vantro::testing::ScopedEnvironment;
using vantro::testing::TempFolder;

// The task lines of the command table.
const CommandEntry kTaskCommands[] = {
    {"create_task", RunKind::Blocking, bind_and_run<&create_task>},
    {"list_tasks", RunKind::Blocking, bind_and_run<&list_tasks>, "list_tasks join: {}"},
    {"list_tasks_page", RunKind::Blocking, bind_and_run<&list_tasks_page>, "list_tasks_page join: {}"},
    {"get_task", RunKind::Blocking, bind_and_run<&get_task>},
    {"cancel_task", RunKind::Blocking, bind_and_run<&cancel_task>},
    {"retry_task", RunKind::Blocking, bind_and_run<&retry_task>},
    {"create_task_group", RunKind::Blocking, bind_and_run<&create_task_group>},
    {"list_task_children", RunKind::Blocking, bind_and_run<&list_task_children>},
    {"list_tasks_recent", RunKind::Blocking, bind_and_run<&list_tasks_recent>, "list_tasks_recent join: {}"},
    {"task_summary_counts", RunKind::Blocking, bind_and_run<&task_summary_counts>, "task_summary_counts join: {}"},
    {"validate_task_files", RunKind::Blocking, bind_and_run<&validate_task_files>, "validate_task_files join: {}"},
    {"scan_task_files_in_directory", RunKind::Direct, bind_and_run<&scan_task_files_in_directory>},
};

// Both token keys must go while the rest of the input stays.
TEST(TaskForPage, LeavesTheAccessTokensOut) {
    Task task;
    task.input = JsonValue::parse(R"({"__cloudAccessToken":"v1:sealed","access_token":"v1:sealed too","image":"a.png"})");
    EXPECT_EQ(for_page(task).input, JsonValue::parse(R"({"image":"a.png"})"));
    // An input that is not an object has no keys to drop and must pass through unchanged.
    task.input = JsonValue::parse("[1]");
    EXPECT_EQ(for_page(task).input, JsonValue::parse("[1]"));
}

// The application state of a fresh folder with a small catalog, its task
// commands reached over HTTP the way the page reaches them in serve mode.
class Served {
public:
    // APPDATA is set in the initialiser list, before the body creates the state, so the state
    // keeps its files under this folder and a second Served on the same folder finds what the
    // first one stored. Failures throw because gtest's fatal checks cannot be used in a
    // constructor.
    explicit Served(const TempFolder& folder) : appdata_("APPDATA", (folder / "appdata").string()) {
        app_state::AppStateOverrides overrides;
        // Both products require an image, which is why a task with a missing or blank one is
        // refused at creation.
        overrides.products = [](const infra::config::AppConfig&) {
            auto catalog = std::make_shared<FakeCatalog>();
            catalog->add(product("local.upscale", ExecutorType::Local, {{"image", true}}))
                .add(product("cloud.product_set", ExecutorType::Cloud, {{"image", true}}));
            return Result<std::shared_ptr<const core::task::ProductLookup>>(
                std::shared_ptr<const core::task::ProductLookup>(std::move(catalog)));
        };
        auto created = app_state::AppState::create(overrides);
        if (!created) throw std::runtime_error(created.message());
        state_ = std::move(created).value();
        // The dispatcher sits in an optional because it needs the finished state, which exists
        // only from here on.
        dispatcher_.emplace(kTaskCommands, state_, runtime_);
        // Port 0 lets the system pick a free port; call asks serve_ for the number it got.
        auto serving = lib::ServeMode::start(*dispatcher_, pages_, dialogs_, 0);
        if (!serving) throw std::runtime_error(serving.message());
        serve_ = std::move(serving).value();
    }
    // The server stops first so that no new request comes in, then the runtime that runs the
    // commands, and last the state those commands work on. If the constructor throws, this
    // destructor does not run, so the pointers are set here.
    ~Served() {
        serve_->stop();
        runtime_.stop();
        state_->shutdown();
    }

    // Each call opens its own client and sends the token of this server. With no HTTP answer at
    // all the status is 0, which fails both the 200 and the 400 checks of the callers.
    std::pair<int, std::string> call(const std::string& command, const std::string& body = "{}") {
        httplib::Client client("127.0.0.1", serve_->port());
        client.set_read_timeout(std::chrono::seconds(60));
        auto response = client.Post(("/ipc/" + command).c_str(), {{"X-Vantro-Token", serve_->token()}}, body,
                                    "application/json");
        if (!response) return {0, ""};
        return {response->status, response->body};
    }

    // The JSON of a successful call.
    JsonValue ok(const std::string& command, const std::string& body = "{}") {
        auto [status, text] = call(command, body);
        EXPECT_EQ(status, 200) << command << " " << body << ": " << text;
        // A refusal may be plain text such as "task not found: task-404", so only a 200 answer is
        // parsed; otherwise the caller gets a null value and the test goes on.
        return status == 200 ? JsonValue::parse(text) : JsonValue();
    }

    // Polls get_task until the task has the status.
    JsonValue wait_for(const std::string& id, const std::string& status) {
        JsonValue task;
        // 1500 tries with 20 ms between them give about 30 seconds plus the time of the calls. A
        // status that comes and goes between two polls is missed, so wait for one in which the
        // task rests.
        for (int attempt = 0; attempt < 1500; ++attempt) {
            task = ok("get_task", JsonValue{{"payload", {{"taskId", id}}}}.dump());
            // get_task answers null for an unknown id, hence the object check before the lookup.
            if (task.is_object() && task["status"] == status) return task;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << id << " never reached " << status << ": " << task.dump();
        return task;
    }

    const app_state::AppState& state() const { return *state_; }

private:
    // Members are destroyed from the bottom up: the server goes before the dispatcher, pages and
    // dialogs it was started with, and APPDATA is restored only after the state is gone.
    ScopedEnvironment appdata_;
    std::shared_ptr<app_state::AppState> state_;
    lib::CommandRuntime runtime_{2, 8};
    std::optional<lib::Dispatcher> dispatcher_;
    lib::PageFiles pages_{lib::embedded_page_files()};
    lib::QueuedDialogAnswers dialogs_;
    std::unique_ptr<lib::ServeMode> serve_;
};

// Wraps the arguments the way the commands expect them: {"taskId": "x"} becomes {"payload":
// {"taskId": "x"}}.
std::string payload(const JsonValue& value) { return JsonValue{{"payload", value}}.dump(); }

TEST(TaskCommands, CreatedTasksAreStoredQueuedPickedByWorkersAndSurviveARestart) {
    TempFolder folder;
    std::string single_id;
    std::string root_id;
    std::string child_id;
    {
        // The block ends the first run completely before the database is edited by hand and a
        // second run starts on it.
        Served served(folder);
        JsonValue created = served.ok("create_task", payload({{"productType", "cloud.product_set"},
                                                              {"input", {{"image", "/in/shoe.png"}}},
                                                              {"accessToken", "secret-1"}}));
        single_id = created["id"];
        // The whole input is compared, so a token under any other key would show up as well.
        EXPECT_EQ(created["input"], JsonValue({{"image", "/in/shoe.png"}})) << "the token never returns to the page";
        EXPECT_EQ(created["pointsSpent"], FakeCatalog::kPointsPerRun);
        JsonValue failed = served.wait_for(single_id, "failed");
        // The cloud road reads the cloud's own catalog, which has no such product.
        EXPECT_EQ(failed["error"], "product not found: cloud.product_set");

        JsonValue group = served.ok("create_task_group", payload({{"productType", "local.upscale"},
                                                                  {"inputs", {{{"image", "a.png"}}, {{"image", "b.png"}}}},
                                                                  {"accessToken", nullptr}}));
        root_id = group["root"]["id"];
        ASSERT_EQ(group["children"].size(), 2u);
        // Children follow the order of the inputs, so index 1 is the b.png task; the error text
        // checked after the restart depends on that.
        child_id = group["children"][1]["id"];
        EXPECT_EQ(group["children"][0]["status"], "pending");
        EXPECT_EQ(group["root"]["childTotal"], 2);
        served.wait_for(child_id, "failed");
        JsonValue root = served.wait_for(root_id, "failed");
        // The root is expected to settle as failed with both children counted, not at the first
        // failure.
        EXPECT_EQ(root["childFailed"], 2);

        JsonValue children = served.ok("list_task_children", payload({{"parentId", root_id}}));
        ASSERT_EQ(children.size(), 2u);
        EXPECT_EQ(children[1]["id"], child_id);
        // Child counts belong to a root; a child does not carry the key at all.
        EXPECT_FALSE(children[0].contains("childTotal"));

        // The query matches /in/shoe.png although the case differs, and the group's a.png and
        // b.png do not match.
        JsonValue page = served.ok("list_tasks_page", payload({{"offset", 0}, {"limit", 10}, {"fileQuery", "SHOE"}}));
        EXPECT_EQ(page["total"], 1);
        EXPECT_EQ(page["tasks"][0]["id"], single_id);
        EXPECT_EQ(served.ok("list_tasks").size(), 2u) << "the root and the single task, never the children";
        // The root was created after the single task, so a list of one holds the root, and not one
        // of its children.
        EXPECT_EQ(served.ok("list_tasks_recent", payload({{"limit", 1}}))[0]["id"], root_id);
        // The total of 2 is the root and the single task; the two failed children are not counted
        // separately.
        EXPECT_EQ(served.ok("task_summary_counts").dump(),
                  R"({"canceled":0,"failed":2,"partialSuccess":0,"pending":0,"queued":0,"running":0,"success":0,"total":2})");

        // Retry puts the failed task back to work; cancel then ends it.
        JsonValue retried = served.ok("retry_task", payload({{"taskId", single_id}}));
        // A worker may already have run it again by the time it is read back.
        if (retried["status"] != "failed") {
            // If the task is read before it fails again, the error of its first run must already
            // be cleared.
            EXPECT_TRUE(retried["error"].is_null());
        }
        // Waiting here lets the cancel meet a task that has finished failing, and shows that a
        // failed task can still be canceled.
        served.wait_for(single_id, "failed");
        JsonValue canceled = served.ok("cancel_task", payload({{"taskId", single_id}}));
        EXPECT_EQ(canceled["status"], "canceled");
        EXPECT_FALSE(canceled["input"].contains("__cloudAccessToken"));
    }

    // The stored input kept the token, sealed.
    infra::db::testing::RawDb raw(infra::db::database_path(folder / "appdata/com.quorvel.ai"));
    // The clear token must appear in no row, whichever key it might be stored under.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM tasks WHERE input_json LIKE '%secret-1%'"), "0");
    // The pattern has no space after the colon, so it also relies on the input being stored as
    // compact JSON.
    EXPECT_EQ(raw.scalar(fmt::format("SELECT input_json LIKE '%\"__cloudAccessToken\":\"v1:%' FROM tasks "
                                     "WHERE id = '{}'", single_id)),
              "1");
    // A task left queued by the last run is resumed by the next start.
    raw.exec(fmt::format("UPDATE tasks SET status = 'queued', error = NULL WHERE id = '{}'", child_id));

    // The child's status and error were reset by hand above, so the wait below cannot be met by
    // the old failure, and the error it reads must come from a new run.
    Served again(folder);
    EXPECT_EQ(again.ok("get_task", payload({{"taskId", single_id}}))["status"], "canceled");
    JsonValue resumed = again.wait_for(child_id, "failed");
    // It ran again: on the local road, whose first check finds no input image.
    EXPECT_EQ(resumed["error"], "input image does not exist: b.png");
    // Resuming reuses the stored child and adds no new top-level task.
    EXPECT_EQ(again.ok("list_tasks").size(), 2u);
}

TEST(TaskCommands, BadRequestsGetTheirTextAndChangeNothing) {
    TempFolder folder;
    Served served(folder);
    JsonValue created = served.ok("create_task", payload({{"productType", "local.upscale"},
                                                          {"input", {{"image", "a.png"}}},
                                                          {"accessToken", nullptr}}));
    // The task has to come to rest before the snapshot, or its worker could change the row and the
    // comparison at the end would fail for the wrong reason.
    served.wait_for(created["id"], "failed");
    infra::db::testing::RawDb raw(infra::db::database_path(folder / "appdata/com.quorvel.ai"));
    auto before = raw.rows("SELECT * FROM tasks");

    struct Case {
        std::string command;
        std::string body;
        std::string answer;  // the text, or a part of it
    };
    // The cases cover wrong input types, unknown products, blank or missing fields, unknown ids,
    // and numbers that are negative or far too large. In the group with two inputs the first is
    // good and the second lacks its image: the whole group is refused. An unknown product is
    // reported even when the list of inputs is empty.
    const Case cases[] = {
        {"create_task", payload({{"productType", "local.upscale"}, {"input", JsonValue::array()}, {"accessToken", "t"}}),
         "task input must be a JSON object"},
        {"create_task", payload({{"productType", "local.upscale"}, {"input", nullptr}, {"accessToken", nullptr}}),
         "task input must be a JSON object"},
        {"create_task", payload({{"productType", "nope"}, {"input", JsonValue::object()}, {"accessToken", nullptr}}),
         "product not found: nope"},
        {"create_task",
         payload({{"productType", "local.upscale"}, {"input", {{"image", " "}}}, {"accessToken", nullptr}}),
         "required task field is missing: image"},
        {"create_task_group", payload({{"productType", "nope"}, {"inputs", JsonValue::array()}, {"accessToken", nullptr}}),
         "product not found: nope"},
        {"create_task_group",
         payload({{"productType", "local.upscale"}, {"inputs", {{{"image", "a"}}, JsonValue::object()}}, {"accessToken", "t"}}),
         "required task field is missing: image"},
        {"cancel_task", payload({{"taskId", "task-404"}}), "task not found: task-404"},
        {"retry_task", payload({{"taskId", "task-404"}}), "task not found after retry: task-404"},
        {"get_task", "{}", "invalid args `payload` for command `get_task`: command get_task missing required key payload"},
        {"list_tasks_page", payload({{"offset", -1}, {"limit", 10}}), "invalid args `payload` for command `list_tasks_page`"},
        {"list_tasks_page", payload({{"offset", 0}, {"limit", 1e30}}), "invalid args `payload` for command `list_tasks_page`"},
        {"list_tasks_recent", payload({{"limit", -5}}), "invalid args `payload` for command `list_tasks_recent`"},
        {"scan_task_files_in_directory", payload({{"directoryPath", (folder / "absent").string()}}), "所选路径不是文件夹"},
    };
    for (const auto& c : cases) {
        auto [status, text] = served.call(c.command, c.body);
        EXPECT_EQ(status, 400) << c.command << " " << c.body;
        EXPECT_THAT(text, HasSubstr(c.answer)) << c.command << " " << c.body;
    }
    // All columns of all rows are compared, so a half-made group or a touched status would be
    // noticed.
    EXPECT_EQ(raw.rows("SELECT * FROM tasks"), before);

    // Unlike cancel and retry, reading an unknown id is no error: the answer is null.
    EXPECT_TRUE(served.ok("get_task", payload({{"taskId", "task-404"}})).is_null());
    // The largest unsigned offset is accepted, and the total still counts the one match that lies
    // before the page.
    EXPECT_EQ(served.ok("list_tasks_page", payload({{"offset", std::numeric_limits<std::uint64_t>::max()}, {"limit", 50000}}))["total"], 1);
    // As a bare LIKE pattern the percent sign would match any text; taken literally it finds
    // nothing in a task for a.png.
    JsonValue huge = served.ok("list_tasks_page", payload({{"offset", 0}, {"limit", 50000}, {"fileQuery", "%"},
                                                           {"statusFilter", "Failed"}}));
    EXPECT_EQ(huge["total"], 0) << "a percent sign is matched literally";
    // A limit of 0 is valid and gives an empty list, while the -5 above was refused.
    EXPECT_TRUE(served.ok("list_tasks_recent", payload({{"limit", 0}})).empty());
}

TEST(TaskCommands, FileChecksAnswerThroughTheServeMode) {
    TempFolder folder;
    Served served(folder);
    std::filesystem::create_directories(folder / "media/sub");
    // The temporary stream closes at the end of the statement, so the two bytes are on disk before
    // the scan reads the size.
    std::ofstream(folder / "media/sub/b.png") << "12";
    std::ofstream(folder / "media/a.txt") << "1";
    JsonValue scanned = served.ok("scan_task_files_in_directory",
                                  payload({{"directoryPath", (folder / "media").string()}, {"fileExt", {"PNG"}},
                                           {"maxFileSize", nullptr}}));
    // The scan goes into subfolders, matches "PNG" against .png regardless of case and leaves
    // a.txt out.
    EXPECT_EQ(scanned.dump(),
              JsonValue::array({{{"path", (folder / "media/sub/b.png").string()}, {"sizeBytes", 2}}}).dump());
    // A null extension list admits a.txt, the limit is inclusive since its size is exactly 1 byte,
    // and the path that does not exist is dropped from the answer without an error.
    JsonValue valid = served.ok("validate_task_files",
                                payload({{"paths", {(folder / "media/a.txt").string(), "/nowhere"}},
                                         {"fileExt", nullptr}, {"maxFileSize", 1}}));
    ASSERT_EQ(valid.size(), 1u);
    EXPECT_EQ(valid[0]["path"], (folder / "media/a.txt").string());
}

}  // namespace
}  // namespace vantro::api::tasks
