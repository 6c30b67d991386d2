// The cloud road through the running application: a task created by the
// page is charged, sent to the cloud, followed by the synchronisation and
// its results saved into the merchant's folder, against a stateful stand-in
// for the cloud's task and points service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "infra/db/database.h"
#include "infra/db/db_test_support.h"
#include "platform/text.h"
#include "products/catalog_fixtures.h"
#include "support/child_process.h"
#include "support/cloud_double.h"
#include "support/cloud_task_service.h"
#include "support/image_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api {
namespace {

namespace fs = std::filesystem;
namespace fx = vantro::products::fixtures;
using namespace std::chrono_literals;
using infra::db::testing::RawDb;
using nlohmann::json;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::CloudTaskService;
using testing::ServedFile;
using testing::ServeProcess;
using testing::TaskScript;
using testing::TempFolder;

constexpr std::string_view kToken = "clear-token-7d1e9a";
constexpr std::string_view kJsonProduct = "cloud.photo_retouch";
constexpr std::string_view kMultipartProduct = "cloud.photo_upload";
constexpr int kPoints = 9;
const std::vector<double> kResultPixel = {200, 40, 90};

std::string road_catalog() {
    return fx::catalog(
        {fx::product(std::string(kJsonProduct)),
         fx::product(std::string(kMultipartProduct), {{"isMultipart", "true"}})},
        {},
        {{"pointsRules", fmt::format(R"([{{"productType":"{}","modelKey":"","pointsCost":{}}},)"
                                     R"({{"productType":"{}","modelKey":"","pointsCost":{}}}])",
                                     kJsonProduct, kPoints, kMultipartProduct, kPoints)}});
}

// The application in serve mode with its cloud pointed at the service, a
// workspace folder, the catalog read, an account for kToken and a product
// picture to work on.
class CloudRoad {
public:
    CloudRoad() : service_(cloud_) {
        cloud_.set_catalog(road_catalog());
        service_.open_account(std::string(kToken));
        service_.set_cost(std::string(kJsonProduct), kPoints);
        service_.set_cost(std::string(kMultipartProduct), kPoints);
        service_.serve_file("result.png", ServedFile::of(testing::png_bytes(8, 6, kResultPixel), "image/png"));
        serve_.emplace(folder_, std::map<std::string, std::optional<std::string>>{{"CLOUD_API_BASE_URL", cloud_.base_url()}});
        fs::create_directories(folder_ / "ws");
        ok("set_workspace_directory", {{"path", (folder_ / "ws").string()}});
        ok("sync_products_from_cloud", {{"payload", json::object()}});
        fs::create_directories(input_image().parent_path());
        testing::write_png(input_image(), 4, 4, {10, 20, 30});
    }

    json ok(const std::string& command, const json& arguments = json::object()) {
        auto [status, answer] = serve_->call_json(command, arguments);
        EXPECT_EQ(status, 200) << command << " " << arguments.dump() << ": " << answer.dump();
        answers_.push_back(answer.dump());
        return answer;
    }

    json task(const std::string& id) { return ok("get_task", {{"payload", {{"taskId", id}}}}); }

    // The page's create call for the product, results to be saved in output_folder().
    std::string create(std::string_view product_type) {
        json input = {{"image", input_image().string()}, {"output_dir", output_folder().string()}};
        json created = ok("create_task", {{"payload", {{"productType", product_type}, {"input", input},
                                                       {"accessToken", kToken}}}});
        EXPECT_TRUE(created.contains("id")) << created.dump();
        return created.value("id", "");
    }

    // Runs synchronisation passes, as the page asks for them, until the task
    // is finished; a bounded number of passes, each an exchange with the
    // cloud, never a pause.
    json sync_until_finished(const std::string& id) {
        json current;
        for (int pass = 0; pass < 400; ++pass) {
            current = task(id);
            const std::string status = current.value("status", "");
            if (status == "success" || status == "failed" || status == "canceled") return current;
            ok("sync_cloud_tasks");
        }
        ADD_FAILURE() << id << " never finished: " << current.dump();
        return current;
    }

    fs::path input_image() const { return folder_ / "ws" / "in" / "shoe.png"; }
    fs::path output_folder() const { return folder_ / "out"; }
    fs::path app_folder() const { return folder_ / "appdata" / "com.quorvel.ai"; }
    RawDb raw() const { return RawDb(infra::db::database_path(app_folder())); }
    std::string app_log() const {
        return testing::ChildProcess::read(app_folder() / ".local" / "data" / "logs" / "app.log");
    }
    const std::vector<std::string>& answers() const { return answers_; }

    CloudDouble& cloud() { return cloud_; }
    CloudTaskService& service() { return service_; }

private:
    TempFolder folder_;
    CloudDouble cloud_;
    CloudTaskService service_;
    std::optional<ServeProcess> serve_;
    std::vector<std::string> answers_;
};

TaskScript success_script(const CloudTaskService& service) {
    TaskScript script;
    script.statuses = {"running", "success"};
    script.output = json{{"artifacts", {{{"type", "image"}, {"url", service.file_url("result.png")}}}}};
    return script;
}

// Every key of the value and of what it holds.
void collect_keys(const json& value, std::vector<std::string>& keys) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            keys.push_back(key);
            collect_keys(member, keys);
        }
    } else if (value.is_array()) {
        for (const auto& member : value) collect_keys(member, keys);
    }
}

std::vector<std::string> reserved_keys(const json& value) {
    std::vector<std::string> keys;
    collect_keys(value, keys);
    std::erase_if(keys, [](const std::string& key) { return !key.starts_with("__"); });
    return keys;
}

struct RoadCase {
    std::string_view product_type;
    bool multipart;
    std::string create_path;
    // A file of the result's name already lies in the output folder.
    bool name_taken = false;
};

class ServedCloudRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(ServedCloudRoad, ChargesOnceCreatesAndSavesTheResultIntoTheOutputFolder) {
    const RoadCase& road_case = GetParam();
    CloudRoad road;
    const std::string kept = "the merchant's earlier file";
    if (road_case.name_taken) {
        fs::create_directories(road.output_folder());
        std::ofstream(road.output_folder() / "shoe.png", std::ios::binary) << kept;
    }
    road.service().script_next(success_script(road.service()));
    const std::string id = road.create(road_case.product_type);
    ASSERT_TRUE(road.cloud().wait_for_request("POST", road_case.create_path, 30s));

    json done = road.sync_until_finished(id);
    ASSERT_EQ(done["status"], "success") << done.dump();

    // One charge, with what the cloud bills by and nothing the client keeps for itself.
    EXPECT_EQ(road.service().debit_count(id), 1);
    EXPECT_EQ(road.service().total_refunds(), 0);
    EXPECT_EQ(road.service().balance(std::string(kToken)), 1000 - kPoints);
    EXPECT_EQ(done["pointsSpent"], kPoints);
    auto debits = road.cloud().requests_to("POST", "/points/cloud-task/debit");
    ASSERT_EQ(debits.size(), 1u);
    json debit = json::parse(debits[0].body);
    EXPECT_TRUE(debit.contains("modelKey")) << debit.dump();
    EXPECT_FALSE(debit.contains("ledgerCycleId")) << "a first run has no ledger cycle: " << debit.dump();
    EXPECT_THAT(reserved_keys(debit), ::testing::IsEmpty()) << debit.dump();

    auto created = road.service().task_by_client_id(id);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->multipart, road_case.multipart);
    EXPECT_EQ(created->product_type, road_case.product_type);
    EXPECT_THAT(reserved_keys(created->input), ::testing::IsEmpty()) << created->input.dump();
    EXPECT_EQ(road.cloud().requests_to("POST", road_case.multipart ? "/tasks" : "/tasks/multipart").size(), 0u);

    // The result file, in the folder the task named, holds what the cloud served.
    ASSERT_TRUE(done["output"].is_object()) << done.dump();
    const json& output = done["output"];
    ASSERT_TRUE(output["primaryPath"].is_string()) << output.dump();
    const fs::path primary = output["primaryPath"].get<std::string>();
    EXPECT_EQ(primary.parent_path(), road.output_folder());
    // Named after the input picture, with its extension.
    EXPECT_EQ(primary.filename(), road_case.name_taken ? "shoe_1.png" : "shoe.png");
    if (road_case.name_taken) {
        EXPECT_EQ(testing::ChildProcess::read(road.output_folder() / "shoe.png"), kept) << "never overwritten";
    }
    EXPECT_THAT(output["savedPaths"], ::testing::Contains(primary.string())) << output.dump();
    ASSERT_TRUE(fs::is_regular_file(primary));
    auto saved = testing::read_image(primary);
    EXPECT_EQ(saved.width, 8);
    EXPECT_EQ(saved.height, 6);
    EXPECT_EQ(saved.pixel, kResultPixel);
    EXPECT_EQ(road.service().file_requests("result.png"), 1);

    // The cloud's own record of the result is kept beside the task.
    const std::string cloud_result =
        road.raw().scalar(fmt::format("SELECT IFNULL(cloud_result, '') FROM tasks WHERE id = '{}'", id));
    EXPECT_EQ(json::parse(cloud_result, nullptr, false), *success_script(road.service()).output) << cloud_result;

    // The clear token is only ever sent as the bearer of a request.
    for (const auto& request : road.cloud().requests()) {
        EXPECT_EQ(request.body.find(kToken), std::string::npos) << request.method << " " << request.path;
        EXPECT_EQ(request.target.find(kToken), std::string::npos) << request.target;
        for (const auto& part : request.parts) {
            EXPECT_EQ(part.bytes.find(kToken), std::string::npos) << request.path << " part " << part.name;
        }
        for (const auto& [name, value] : request.headers) {
            if (!platform::equals_ignore_ascii_case(name, "Authorization")) {
                EXPECT_EQ(value.find(kToken), std::string::npos) << name;
            }
        }
    }
    for (const auto& answer : road.answers()) {
        EXPECT_EQ(answer.find(kToken), std::string::npos) << answer;
    }
    const std::string log = road.app_log();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(kToken), std::string::npos);
    EXPECT_EQ(road.raw().scalar(fmt::format("SELECT COUNT(*) FROM tasks WHERE input_json LIKE '%{}%' "
                                            "OR output_json LIKE '%{}%'",
                                            kToken, kToken)),
              "0");
}

INSTANTIATE_TEST_SUITE_P(Routes, ServedCloudRoad,
                         ::testing::Values(RoadCase{kJsonProduct, false, "/tasks"},
                                           RoadCase{kMultipartProduct, true, "/tasks/multipart"},
                                           RoadCase{kJsonProduct, false, "/tasks", true}),
                         [](const auto& param_info) {
                             return std::string(param_info.param.multipart ? "Multipart" : "Json") +
                                    (param_info.param.name_taken ? "IntoATakenName" : "");
                         });

// A failed task, wherever it fails, costs the merchant nothing in the end.
TEST(ServedCloudRoadFailure, ATaskTheCloudDoesNotFinishIsRefundedOnceAndShowsWhy) {
    struct Case {
        std::string name;
        std::vector<std::string> statuses;
        std::optional<std::string> error_message;
        // Bytes served as the one result, when the cloud reports success.
        std::optional<std::string> served;
        std::string status;
        std::string error;  // a part of the task's error
    };
    const Case cases[] = {
        {"failed", {"running", "failed"}, "模型推理失败", std::nullopt, "failed", "模型推理失败"},
        {"canceled", {"running", "canceled"}, std::nullopt, std::nullopt, "canceled", ""},
        {"unreadable result", {"running", "success"}, std::nullopt, "these bytes are no picture", "failed",
         "failed to decode downloaded cloud image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudRoad road;
        TaskScript script;
        script.statuses = c.statuses;
        script.error_message = c.error_message;
        if (c.served) {
            road.service().serve_file("broken.png", ServedFile::of(*c.served, "image/png"));
            script.output = json{{"artifacts", {{{"type", "image"}, {"url", road.service().file_url("broken.png")}}}}};
        }
        road.service().script_next(script);
        const std::string id = road.create(kJsonProduct);
        ASSERT_TRUE(road.cloud().wait_for_request("POST", "/tasks", 30s));

        json done = road.sync_until_finished(id);
        EXPECT_EQ(done["status"], c.status) << done.dump();
        if (!c.error.empty()) {
            EXPECT_THAT(done.value("error", ""), ::testing::HasSubstr(c.error));
        }
        EXPECT_EQ(done["pointsSpent"], 0);
        if (done["input"].contains("__cloudPointsDebited")) {
            EXPECT_EQ(done["input"]["__cloudPointsDebited"], false);
        }
        // Further passes find nothing left to settle.
        road.ok("sync_cloud_tasks");
        EXPECT_EQ(road.service().debit_count(id), 1);
        EXPECT_EQ(road.service().refund_count(id), 1);
        EXPECT_EQ(road.service().balance(std::string(kToken)), 1000);
        EXPECT_FALSE(fs::exists(road.output_folder()) && !fs::is_empty(road.output_folder()));
    }
}

TEST(ServedCloudRoadFailure, ACreateTheCloudRefusesIsRefundedOnceAndARetryChargesInACycleOfItsOwn) {
    CloudRoad road;
    road.cloud().queue("POST", "/tasks", {CloudAnswer::json(R"({"statusCode":500,"message":"upstream down"})", 500)});
    const std::string id = road.create(kJsonProduct);
    ASSERT_TRUE(road.cloud().wait_for_request("POST", "/points/cloud-task/refund", 30s));

    json done = road.sync_until_finished(id);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["pointsSpent"], 0);
    road.ok("sync_cloud_tasks");
    EXPECT_EQ(road.service().debit_count(id), 1);
    EXPECT_EQ(road.service().refund_count(id), 1);
    EXPECT_EQ(road.service().balance(std::string(kToken)), 1000);
    EXPECT_TRUE(road.service().tasks().empty());
    EXPECT_THAT(done.value("error", ""), ::testing::HasSubstr("500")) << done.dump();

    // A retry is a new charge in a ledger cycle of its own; the first one stays refunded.
    road.service().script_next(success_script(road.service()));
    road.ok("retry_task", {{"payload", {{"taskId", id}}}});
    json again = road.sync_until_finished(id);
    EXPECT_EQ(again["status"], "success") << again.dump();
    auto debits = road.cloud().requests_to("POST", "/points/cloud-task/debit");
    ASSERT_EQ(debits.size(), 2u);
    json second = json::parse(debits[1].body);
    ASSERT_TRUE(second.contains("ledgerCycleId")) << second.dump();
    const std::string cycle = second["ledgerCycleId"].get<std::string>();
    EXPECT_FALSE(cycle.empty());
    EXPECT_EQ(road.service().debit_count(id, cycle), 1);
    EXPECT_EQ(road.service().refund_count(id, cycle), 0);
    EXPECT_EQ(road.service().refund_count(id), 1);
    EXPECT_EQ(road.service().balance(std::string(kToken)), 1000 - kPoints);
    EXPECT_EQ(again["pointsSpent"], kPoints);
}

// The bytes of the database and its journal files, as a copy of the folder would give them away.
std::string database_bytes(const fs::path& app_folder) {
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(app_folder / ".local")) {
        if (entry.path().filename().string().starts_with("app.db")) bytes += testing::ChildProcess::read(entry.path());
    }
    return bytes;
}

// The page also writes the session token into a task's input as
// "access_token". It is sealed before the row is written, left out of every
// answer and of the search, and opened only for the request to the cloud.
TEST(ServedCloudRoadTokens, TheInputsOwnTokenIsSealedAtRestLeftOutOfAnswersAndSentWithTheInput) {
    CloudRoad road;
    road.service().set_default_script(success_script(road.service()));
    // The single task's first create is refused, so its retry answers too.
    road.cloud().queue("POST", "/tasks", {CloudAnswer::json(R"({"statusCode":500,"message":"upstream down"})", 500)});
    auto input = [&](const std::string& name) {
        return json{{"image", road.input_image().string()},
                    {"output_dir", (road.output_folder() / name).string()},
                    {"access_token", kToken}};
    };
    const json single = road.ok("create_task", {{"payload", {{"productType", kJsonProduct},
                                                             {"input", input("single")},
                                                             {"accessToken", kToken}}}});
    const std::string single_id = single.value("id", "");
    ASSERT_TRUE(road.cloud().wait_for_request("POST", "/points/cloud-task/refund", 30s));
    ASSERT_EQ(road.sync_until_finished(single_id)["status"], "failed");
    road.ok("retry_task", {{"payload", {{"taskId", single_id}}}});

    const json group = road.ok("create_task_group", {{"payload", {{"productType", kJsonProduct},
                                                                  {"inputs", json::array({input("a"), input("b")})},
                                                                  {"accessToken", kToken}}}});
    std::vector<std::string> ids{single_id};
    for (const auto& child : group["children"]) ids.push_back(child["id"]);
    ASSERT_EQ(ids.size(), 3u) << group.dump();
    for (const auto& id : ids) EXPECT_EQ(road.sync_until_finished(id)["status"], "success") << id;

    // Every answer the page can ask for, the search for the token among them.
    road.ok("list_tasks");
    road.ok("list_tasks_recent", {{"payload", {{"limit", 10}}}});
    road.ok("list_task_children", {{"payload", {{"parentId", group["root"]["id"]}}}});
    const json page = road.ok("list_tasks_page", {{"payload", {{"offset", 0}, {"limit", 10}}}});
    EXPECT_EQ(page["total"], 2) << page.dump();
    const json searched = road.ok("list_tasks_page", {{"payload", {{"offset", 0}, {"limit", 10}, {"fileQuery", kToken}}}});
    EXPECT_EQ(searched["total"], 0) << searched.dump();
    for (const auto& id : ids) {
        const json task = road.task(id);
        EXPECT_FALSE(task["input"].contains("access_token")) << task.dump();
        EXPECT_EQ(task["input"]["image"], road.input_image().string());
    }
    for (const auto& answer : road.answers()) EXPECT_EQ(answer.find(kToken), std::string::npos) << answer;

    // At rest only the sealed form, in the rows and in the journal alike.
    EXPECT_EQ(database_bytes(road.app_folder()).find(kToken), std::string::npos);
    for (const auto& id : ids) {
        const json stored = json::parse(road.raw().scalar(fmt::format("SELECT input_json FROM tasks WHERE id = '{}'", id)));
        EXPECT_TRUE(stored.value("access_token", "").starts_with("v1:")) << stored.dump();
    }
    EXPECT_EQ(road.app_log().find(kToken), std::string::npos);

    // The cloud receives each input as the page wrote it.
    for (const auto& id : ids) {
        auto created = road.service().task_by_client_id(id);
        ASSERT_TRUE(created.has_value()) << id;
        EXPECT_EQ(created->input.value("access_token", ""), kToken) << created->input.dump();
        EXPECT_EQ(created->token, kToken);
    }
}

// The background synchronisation asks for a running cloud task by itself.
TEST(ServedCloudRoadLoop, ARunningCloudTaskIsQueriedWithoutThePageAsking) {
    CloudRoad road;
    TaskScript script;
    script.statuses = {"running"};
    road.service().script_next(script);
    const std::string id = road.create(kJsonProduct);
    ASSERT_TRUE(road.cloud().wait_for_request("POST", "/tasks", 30s));
    ASSERT_TRUE(road.cloud().wait_for_request("POST", "/tasks/query", 30s));
    auto created = road.service().task_by_client_id(id);
    ASSERT_TRUE(created.has_value());
    std::vector<json> asked;
    for (const auto& query : road.cloud().requests_to("POST", "/tasks/query")) {
        const json body = json::parse(query.body);
        for (const auto& task_id : body["taskIds"]) asked.push_back(task_id);
    }
    EXPECT_THAT(asked, ::testing::Contains(created->id));
    EXPECT_EQ(road.task(id)["status"], "running");
}

}  // namespace
}  // namespace vantro::api
