/*
 * Exercises the workflow automation commands against the application running as a separate
 * process, which lets one test kill it midway. Automation starts the process, sets the workspace
 * and wraps the commands: ok expects status 200, refused expects 400 and gives back the error
 * text. The tests follow a record through its life: it is created as queued, claimed oldest first,
 * which makes it running, and written back by the page when finished. They also pin what is stored
 * when a batch fails, when a status has changed meanwhile, and when the process dies during a run.
 */
#include "api/workflow_automation.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::workflow_automation {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Json = nlohmann::json;
using testing::ServeProcess;
using testing::TempFolder;

// A record as the page's automation dialog creates it.
Json record(const std::string& id, std::int64_t created_at, const std::string& status = "queued") {
    // configJson and nodesStateJson are strings that hold JSON, not nested objects. updatedAt
    // starts equal to createdAt, so a later change by the application is easy to see. The Chinese
    // paths and name check that such text survives the round trip.
    return Json{{"id", id},
                {"batchId", "batch-1"},
                {"sourceImagePath", "/图片/" + id + ".png"},
                {"productId", ""},
                {"productName", "杯子"},
                {"productBaseImagePath", "/商品库/杯子/基准图.png"},
                {"status", status},
                {"configJson", R"({"nodes":["main_image","detail_image"]})"},
                {"nodesStateJson", "{}"},
                {"executedNodes", 0},
                {"failedNodes", 0},
                {"errorMessage", nullptr},
                {"createdAt", created_at},
                {"updatedAt", created_at}};
}

// The application in serve mode on a fresh APPDATA, or on the APPDATA of an
// earlier run, with its workspace set as the page sets it first.
class Automation {
public:
    // With appdata_of, both APPDATA and the workspace come from the earlier run's folder, so the
    // new process opens the same records; the process still gets its own folder for the rest.
    // Without it, the map is empty and nothing is overridden.
    explicit Automation(const TempFolder& folder, const TempFolder* appdata_of = nullptr)
        : serve_(folder, appdata_of ? std::map<std::string, std::optional<std::string>>{
                                          {"APPDATA", (*appdata_of / "appdata").string()}}
                                    : std::map<std::string, std::optional<std::string>>{}) {
        ok("set_workspace_directory", {{"path", ((appdata_of ? *appdata_of : folder) / "workspace").string()}});
    }

    // A wrong status is recorded but does not stop the test; the answer is returned either way.
    Json ok(const std::string& command, const Json& arguments = Json::object()) {
        auto [status, answer] = serve_.call_json(command, arguments);
        EXPECT_EQ(status, 200) << command << " " << arguments.dump() << ": " << answer.dump();
        return answer;
    }

    std::string refused(const std::string& command, const Json& arguments) {
        auto [status, answer] = serve_.call_json(command, arguments);
        EXPECT_EQ(status, 400) << command << " " << arguments.dump() << ": " << answer.dump();
        // An error normally arrives as a JSON string; any other answer is dumped so that a failed
        // comparison shows it.
        return answer.is_string() ? answer.get<std::string>() : answer.dump();
    }

    Json create(const Json& records) { return ok("create_workflow_automation_tasks", {{"payload", {{"tasks", records}}}}); }
    Json get(const std::string& id) { return ok("get_workflow_automation_task", {{"payload", {{"id", id}}}}); }
    Json update(const Json& row) { return ok("update_workflow_automation_task", {{"payload", {{"task", row}}}}); }
    // Takes no arguments: the application picks the record, and the answer is null when none is
    // queued.
    Json claim() { return ok("try_claim_workflow_automation_task"); }
    Json count() { return ok("count_workflow_automation_queued_running_tasks"); }
    Json list() { return ok("list_workflow_automation_tasks"); }

    // Keeps the order of the answer, which the tests compare.
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const auto& row : list()) ids.push_back(row.at("id"));
        return ids;
    }

    // For tests that need the raw status with the answer, or the process itself.
    ServeProcess& serve() { return serve_; }

private:
    ServeProcess serve_;
};

TEST(WorkflowAutomationCommands, StoreClaimCountAndWriteBackRecords) {
    TempFolder folder;
    Automation app(folder);

    // An empty table is no error: the claim succeeds with null.
    EXPECT_EQ(app.claim(), nullptr) << "nothing stored";
    EXPECT_EQ(app.count(), 0);
    EXPECT_EQ(app.list(), Json::array());
    EXPECT_EQ(app.create(Json::array()), nullptr);
    EXPECT_EQ(app.list(), Json::array());

    // Records only running or finished: nothing to claim.
    auto busy = record("busy", 10, "running");
    busy["errorMessage"] = "step 2 failed";
    app.create(Json::array({busy, record("done", 20, "completed_success")}));
    EXPECT_EQ(app.claim(), nullptr);
    // Only "busy" counts; a completed record is neither queued nor running.
    EXPECT_EQ(app.count(), 1);

    // Older products without a name or base image leave both keys out.
    auto early = record("early", 50);
    early.erase("productName");
    early.erase("productBaseImagePath");
    early.erase("errorMessage");
    // The newer record is inserted first, so the claim below can return "early" only by going by
    // createdAt and not by the order of insertion.
    EXPECT_EQ(app.create(Json::array({record("late", 100), early})), nullptr);
    // One running record, "busy", and the two new queued ones.
    EXPECT_EQ(app.count(), 3);
    auto stored_early = app.get("early");
    // Missing texts are stored as empty strings, while a missing error message stays null.
    EXPECT_EQ(stored_early.at("productName"), "");
    EXPECT_EQ(stored_early.at("productBaseImagePath"), "");
    EXPECT_EQ(stored_early.at("errorMessage"), nullptr);
    EXPECT_EQ(app.get("busy").at("errorMessage"), "step 2 failed");

    // The claim stamps the record with the current time, so the clock is read on both sides of it
    // and the stamp must lie between the two readings.
    auto before = platform::unix_millis();
    auto first = app.claim();
    auto after = platform::unix_millis();
    ASSERT_TRUE(first.is_object()) << first.dump();
    EXPECT_EQ(first.at("id"), "early");
    EXPECT_EQ(first.at("status"), "running");
    EXPECT_GE(first.at("updatedAt").get<std::int64_t>(), before);
    EXPECT_LE(first.at("updatedAt").get<std::int64_t>(), after);
    // Starting from the stored record and changing two fields shows that a claim touches nothing
    // else.
    auto unchanged = stored_early;
    unchanged["status"] = "running";
    unchanged["updatedAt"] = first.at("updatedAt");
    EXPECT_EQ(first, unchanged);
    EXPECT_EQ(app.count(), 3) << "a claim moves a record from queued to running";
    EXPECT_EQ(app.claim().at("id"), "late");
    EXPECT_EQ(app.claim(), nullptr);

    // The page writes the finished record back; its creation time stays.
    auto finished = first;
    finished["status"] = "completed_success";
    finished["executedNodes"] = 2;
    finished["nodesStateJson"] = R"({"main_image":"success"})";
    finished["productId"] = "prod-1";
    // This creation time is sent on purpose to be ignored: the record keeps 50, whereas the
    // updatedAt of 12345 is stored as sent.
    finished["createdAt"] = 999;
    finished["updatedAt"] = 12345;
    EXPECT_EQ(app.update(finished), nullptr);
    auto expected = finished;
    expected["createdAt"] = 50;
    EXPECT_EQ(app.get("early"), expected);
    // "busy" and "late" are still running; "early" no longer counts.
    EXPECT_EQ(app.count(), 2);

    // Unknown ids: null, and nothing written.
    auto listed = app.list();
    EXPECT_EQ(app.get("nobody"), nullptr);
    EXPECT_EQ(app.update(record("nobody", 1)), nullptr);
    EXPECT_EQ(app.list(), listed);

    // A batch whose second record repeats an id: the first stays, the third is not tried.
    EXPECT_EQ(app.refused("create_workflow_automation_tasks",
                          {{"payload", {{"tasks", Json::array({record("A", 60), record("early", 70), record("C", 80)})}}}}),
              "UNIQUE constraint failed: workflow_automation_tasks.id");
    // The batch is not rolled back as a whole: "A" was inserted before the duplicate was met.
    EXPECT_EQ(app.get("A").at("createdAt"), 60);
    EXPECT_EQ(app.get("C"), nullptr);
    EXPECT_EQ(app.get("early"), expected);

    // Newest first by creation time: 100, 60, 50, 20, 10. "early" stands at 50, which also shows
    // that neither the 999 nor the 70 was taken.
    EXPECT_THAT(app.listed_ids(), ElementsAre("late", "A", "early", "done", "busy"));
}

// A write that names the status it read lands only while that status still
// stands, so two windows (or a second press) never both start one record.
TEST(WorkflowAutomationCommands, AnUpdateWithAnExpectedStatusWritesOnlyOverThatStatus) {
    TempFolder folder;
    Automation app(folder);
    app.create(Json::array({record("r1", 10, "completed_failed")}));
    // Calls the process directly because both the status and the answer are compared, and either
    // outcome may be the expected one.
    auto update_expecting = [&](const Json& row, const Json& expected) {
        return app.serve().call_json("update_workflow_automation_task",
                                     {{"payload", {{"task", row}, {"expectedStatus", expected}}}});
    };
    // The refusal is a fixed code and not a sentence, and it is the same for a changed status and
    // for an unknown id.
    const std::pair<int, Json> changed{400, "app_state_workflow_task_changed"};

    auto rerun = app.get("r1");
    rerun["status"] = "running";
    rerun["updatedAt"] = 20;
    EXPECT_EQ(update_expecting(rerun, "completed_failed"), (std::pair<int, Json>{200, nullptr}));
    EXPECT_EQ(app.get("r1"), rerun);

    // The second press read the old status: refused, and nothing of it is written.
    auto second = rerun;
    second["updatedAt"] = 30;
    second["errorMessage"] = "second press";
    EXPECT_EQ(update_expecting(second, "completed_failed"), changed);
    // Without an expectation, an update of an unknown id is answered with null; with one, it is
    // refused.
    EXPECT_EQ(update_expecting(record("nobody", 1), "queued"), changed) << "no record has that status";
    EXPECT_EQ(app.get("r1"), rerun);
    EXPECT_EQ(app.get("nobody"), nullptr);

    // A null expectation is none: the write is unconditional, as without the key.
    auto finished = rerun;
    finished["status"] = "completed_success";
    EXPECT_EQ(update_expecting(finished, nullptr), (std::pair<int, Json>{200, nullptr}));
    EXPECT_EQ(app.get("r1"), finished);
}

TEST(WorkflowAutomationCommands, RecordsTheDecoderRefusesAreNeverWritten) {
    TempFolder folder;
    Automation app(folder);
    // One good record gives the final comparison something that a wrong update could damage.
    app.create(Json::array({record("kept", 5)}));
    const auto stored = app.list();

    auto without = [](const std::string& key) {
        auto row = record("new", 6);
        row.erase(key);
        return row;
    };
    auto with = [](const std::string& key, const Json& value) {
        auto row = record("new", 6);
        row[key] = value;
        return row;
    };
    struct Case {
        Json row;
        std::string reason;
    };
    // The two integers lie one step outside the 32-bit range, whose limits are 2147483647 and
    // -2147483648. A product name of null is refused although leaving the key out is allowed.
    const Case cases[] = {
        {with("executedNodes", 2147483648LL), "invalid value: integer `2147483648`, expected i32"},
        {with("failedNodes", -2147483649LL), "invalid value: integer `-2147483649`, expected i32"},
        {with("createdAt", 1.5), "invalid type: floating point `1.5`, expected i64"},
        {with("productName", nullptr), "invalid type: null, expected a string"},
        {without("status"), "missing field `status`"},
        {without("updatedAt"), "missing field `updatedAt`"},
        {without("nodesStateJson"), "missing field `nodesStateJson`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.dump());
        // Inside a batch, after a good record that must not be stored either.
        auto created = app.refused("create_workflow_automation_tasks",
                                   {{"payload", {{"tasks", Json::array({record("first", 7), c.row})}}}});
        // Only the start of the text is pinned; whatever follows the reason may differ.
        EXPECT_THAT(created, StartsWith("invalid args `payload` for command `create_workflow_automation_tasks`: " + c.reason));

        auto update = c.row;
        // An update of an unknown id writes nothing anyway, so the bad row takes the id of the
        // stored record; otherwise the last check could not notice a wrong write.
        update["id"] = "kept";
        auto updated = app.refused("update_workflow_automation_task", {{"payload", {{"task", update}}}});
        EXPECT_THAT(updated, StartsWith("invalid args `payload` for command `update_workflow_automation_task`: " + c.reason));
    }
    // Not even "first" was stored: the whole payload is decoded before the first insert, unlike a
    // duplicate id, which is met only during the inserts.
    EXPECT_EQ(app.list(), stored);
}

TEST(WorkflowAutomationCommands, ARecordRunningWhenTheProcessIsKilledIsQueuedAtTheNextStart) {
    // Declared outside the block because the second process works on this folder after the first
    // is dead.
    TempFolder first_run;
    Json claimed;
    {
        Automation app(first_run);
        app.create(Json::array({record("cut-off", 100), record("waiting", 200), record("finished", 50, "completed_failed")}));
        claimed = app.claim();
        // "finished" is older but not queued, so the oldest queued record is taken.
        ASSERT_EQ(claimed.at("id"), "cut-off");
        // SIGKILL cannot be caught, so no shutdown code gets a chance to tidy the record; it is
        // still marked running in the database.
        app.serve().process().signal(SIGKILL);
        // The process must be gone before the next one opens the same database. For a process
        // ended by a signal, code holds the signal number.
        auto ended = app.serve().process().wait();
        ASSERT_FALSE(ended.exited);
        ASSERT_EQ(ended.code, SIGKILL);
    }

    TempFolder second_run;
    // The two readings enclose the whole start, since that is when the record is put back in the
    // queue and stamped.
    auto before = platform::unix_millis();
    Automation again(second_run, &first_run);
    auto after = platform::unix_millis();

    auto requeued = again.get("cut-off");
    EXPECT_EQ(requeued.at("status"), "queued");
    EXPECT_GE(requeued.at("updatedAt").get<std::int64_t>(), before);
    EXPECT_LE(requeued.at("updatedAt").get<std::int64_t>(), after);
    EXPECT_EQ(again.get("waiting").at("updatedAt"), 200) << "records that were not running keep their time";
    EXPECT_EQ(again.get("finished").at("status"), "completed_failed");
    // The record put back and the one still waiting; the failed one is left alone.
    EXPECT_EQ(again.count(), 2);
    EXPECT_EQ(again.claim().at("id"), "cut-off") << "it is claimed again first, being the oldest";
}

}  // namespace
}  // namespace vantro::api::workflow_automation
