// The doubles a browser road of the product workspace sets up through the
// control server: the workspace catalog, task scripts per product type with
// a result as large as a brush edit's square, the tasks listed with the
// sizes of their uploads, and media made and read back inside the
// temporary folder only; for the feature dialogs, their option lists, the
// analysis endpoints scripted (reply, delay, failures), results of every
// product type they create, holds and the statuses tasks end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/cloud_double_control.h"
#include "support/cloud_analysis_routes.h"
#include "support/image_fixtures.h"
#include "support/media_fixtures.h"
#include "support/temp_folder.h"
#include "support/workspace_catalog.h"

namespace vantro::testing {
namespace {

using nlohmann::json;

// Starts the doubles, opens one account and gives the tests short ways to reach both servers: the
// control server, which changes how the cloud behaves, and the cloud itself, as the application
// would call it. `doubles` must stay the first member, because both clients take their ports from
// it while they are built, and members are built in the order they are declared.
struct Workspace {
    TestDoubles doubles;
    httplib::Client control{"127.0.0.1", std::stoi(doubles.control_url().substr(doubles.control_url().rfind(':') + 1))};
    httplib::Client cloud{"127.0.0.1", doubles.cloud().port()};
    std::string token = "token-1";

    Workspace() {
        // Some control requests make a video or other files before they answer; a short timeout
        // would turn such a slow answer into status 0 in post().
        control.set_read_timeout(std::chrono::seconds(60));
        // The requests below send this token as their bearer, so the account has to exist before
        // the first of them.
        doubles.tasks().open_account(token);
    }
    // Returns the status with the parsed body. Status 0 means that no answer came at all, and a
    // body that is not JSON yields a discarded value instead of an exception, so a test can still
    // compare the status.
    std::pair<int, json> post(const std::string& path, const json& body) {
        auto answer = control.Post(("/__control" + path).c_str(), body.dump(), "application/json");
        if (!answer) return {0, json()};
        return {answer->status, json::parse(answer->body, nullptr, false)};
    }
    // Creates a task as the application does and returns the record the cloud answered. The client
    // task id is derived from the product type, so two tasks of one type carry the same one; tests
    // that make such pairs tell them apart by the `id` in the answer.
    json create(const std::string& product_type, const json& input) {
        const json body{{"clientTaskId", "c-" + product_type}, {"productType", product_type}, {"input", input}};
        auto answer = cloud.Post("/api/tasks", {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->status, 201) << answer->body;
        return json::parse(answer->body);
    }
    // Reading is not neutral: a task follows its script as it is read, so with the statuses
    // running and success, create() answers "running" and the first read "success".
    json read(const std::string& id) {
        return json::parse(cloud.Get(("/api/tasks/" + id).c_str(), {{"Authorization", "Bearer " + token}})->body);
    }
    // The reading counterpart of post(): it drops the status, and a missing answer fails the test
    // and gives a null value.
    json control_get(const std::string& path) {
        auto answer = control.Get(("/__control" + path).c_str());
        EXPECT_TRUE(answer);
        return answer ? json::parse(answer->body, nullptr, false) : json();
    }
    // The file a result address names, fetched from the cloud and written into `folder`.
    std::filesystem::path download(const std::string& url, const TempFolder& folder, const std::string& name) {
        auto file = cloud.Get(url.substr(url.find("/api/")).c_str());
        EXPECT_TRUE(file);
        EXPECT_EQ(file->status, 200);
        const auto path = folder / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before the caller opens the path.
        std::ofstream(path, std::ios::binary) << file->body;
        return path;
    }
};

// A multipart analysis request, as the application sends it: texts, then a
// picture when `picture` is set.
httplib::Result post_analysis(httplib::Client& cloud, const std::string& path, const std::string& token,
                              std::vector<std::pair<std::string, std::string>> texts, bool picture = true) {
    httplib::MultipartFormDataItems items;
    // A text part has neither a file name nor a content type, which is what sets it apart from the
    // picture part below.
    for (auto& [name, value] : texts) items.push_back({name, value, "", ""});
    if (picture) items.push_back({"productImage", png_bytes(8, 8, {1, 2, 3}), "product.png", "image/png"});
    httplib::Headers headers;
    // An empty token leaves the header out altogether, which is how a test sends a request without
    // a bearer.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return cloud.Post(("/api" + path).c_str(), headers, items);
}

// Written without "/api", because post_analysis puts that in front and the control server's
// /analysis record expects the bare path.
constexpr const char* kSetPrompts = "/analysis/product-set-prompts-multipart";

// The form of a valid request for kSetPrompts. Multipart fields are text, so the type lists are
// passed as JSON arrays in text form, such as ["scene"], and the layout flag as the word true or
// false.
std::vector<std::pair<std::string, std::string>> set_prompt_texts(const std::string& main_types,
                                                                  const std::string& detail_types = "[]",
                                                                  const char* structured = "false") {
    return {{"platform", "taobao"},        {"productName", "Cup"},           {"sellingPoints", "warm"},
            {"mainImageTypes", main_types}, {"detailImageTypes", detail_types}, {"detailStructuredLayout", structured}};
}

// Collects the values of an option list for lookups; the labels and categories are left behind.
std::set<std::string> offered_values(const json& list) {
    std::set<std::string> values;
    for (const auto& entry : list["options"]) values.insert(entry["value"].get<std::string>());
    return values;
}

// First compares the product types of the catalog with the expected list, then looks closely at
// three tools whose forms offer a choice of model.
TEST(WorkspaceDoubles, TheCatalogHoldsEveryDefinitionThePageLooksUpAndPricesEachToolsModels) {
    Workspace workspace;
    auto [status, catalog] = workspace.post("/workspace-catalog", json::object());
    ASSERT_EQ(status, 200);
    std::set<std::string> types;
    for (const auto& product : catalog["products"]) types.insert(product["productType"]);
    // A repeated product type would collapse in the set, so the count is one of different types.
    EXPECT_EQ(types.size(), 24u);
    const std::vector<std::string> expected = workspace_product_types();
    EXPECT_EQ(types, std::set<std::string>(expected.begin(), expected.end()));
    // The served catalog is the one answered.
    EXPECT_EQ(json::parse(workspace.cloud.Get("/api/products/catalog")->body), catalog);

    struct Tool {
        const char* type;
        std::vector<std::string> keys;
    };
    for (const Tool& tool : std::vector<Tool>{{"cloud.ecom_image_angle_adjust", {"model_key", "angle_preset"}},
                                              {"cloud.image_translate", {"model_key", "source_lang", "target_lang"}},
                                              {"cloud.content_erase", {"model_key"}}}) {
        const auto found = std::find_if(catalog["products"].begin(), catalog["products"].end(),
                                        [&](const json& one) { return one["productType"] == tool.type; });
        // Has to stop the test here, because the iterator is dereferenced right after; the same
        // goes for the field lookup in the loop.
        ASSERT_NE(found, catalog["products"].end()) << tool.type;
        const auto& product = *found;
        for (const auto& key : tool.keys) {
            const auto& fields = product["form"]["fields"];
            auto field = std::find_if(fields.begin(), fields.end(), [&](const json& one) { return one["key"] == key; });
            ASSERT_NE(field, fields.end()) << tool.type << " " << key;
            // With fewer than two options there would be nothing to choose between.
            EXPECT_GE((*field)["options"].size(), 2u) << tool.type << " " << key;
        }
        // A tool sends its picture as a file.
        const auto multipart = product.find("isMultipart");
        // Looked up with find() because indexing a const object with a key it does not have is
        // undefined, and the key may be absent.
        EXPECT_TRUE(multipart != product.end() && *multipart == true) << tool.type;
        // Each model of the tool has its own price.
        std::set<int> costs;
        for (const auto& rule : catalog["pointsRules"])
            if (rule["productType"] == tool.type) costs.insert(rule["pointsCost"].get<int>());
        // A set again: if both models cost the same, it would hold one value and the comparison
        // would fail.
        EXPECT_EQ(costs, (std::set<int>{kWorkspaceToolCost, kWorkspaceToolCost + 1})) << tool.type;
    }
}

// Follows one scripted task from its creation to its result file, with a second task of another
// type beside it to show that the script stays with its own type.
TEST(WorkspaceDoubles, AProductTypesScriptServesASquareAsLargeAsThePaddedInput) {
    Workspace workspace;
    // The result is not a fixed file: its size is taken from the input of the task, and just its
    // colour is set here.
    ASSERT_EQ(workspace.post("/tasks/results", {{"productType", "cloud.content_erase"},
                                                {"statuses", {"running", "success"}},
                                                {"paddedSquarePixel", {250, 250, 250}}})
                  .first,
              200);
    // The square_size of 48 sent here is the width and height the result must have further down.
    const json erase = workspace.create("cloud.content_erase", {{"square_pad", {{"square_size", 48}}}});
    // Another product type keeps the default script.
    const json other = workspace.create("cloud.product_scene_image", json::object());
    EXPECT_EQ(erase["status"], "running");
    const json done = workspace.read(erase["id"]);
    EXPECT_EQ(done["status"], "success");
    // The result address appears once the task has succeeded, so it is read from the second record
    // and not from the answer to the creation.
    const std::string url = done["output"]["artifacts"][0]["url"];
    const std::string path = url.substr(url.find("/api/"));
    auto file = workspace.cloud.Get(path.c_str());
    ASSERT_TRUE(file);
    TempFolder folder;
    std::ofstream(folder / "square.png", std::ios::binary) << file->body;
    // Reads the served file back as a picture, so the test covers the bytes themselves and not
    // only the record that names them.
    const ImageFacts facts = read_image(folder / "square.png");
    EXPECT_EQ(facts.width, 48);
    EXPECT_EQ(facts.height, 48);
    EXPECT_EQ(facts.pixel, (std::vector<double>{250, 250, 250}));
    // The unscripted task must not be given the grey square made for the other type.
    EXPECT_NE(workspace.read(other["id"])["output"]["artifacts"][0]["url"], url);

    auto listed = workspace.control.Get("/__control/tasks");
    const json tasks = json::parse(listed->body);
    // The tasks are listed in the order they were created, so the erase task comes first, with the
    // input it was sent.
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["productType"], "cloud.content_erase");
    EXPECT_EQ(tasks[0]["input"]["square_pad"]["square_size"], 48);
}

TEST(WorkspaceDoubles, FixturesAreMadeAndReadBackInsideTheTemporaryFolderOnly) {
    Workspace workspace;
    TempFolder folder;
    const std::string picture = (folder / "two.png").string();
    // A red picture of 40 by 20 whose right half, from x = 20 on, is covered by a blue rectangle,
    // so the colour read back tells which point was looked at.
    ASSERT_EQ(workspace.post("/fixtures/image", {{"path", picture}, {"width", 40}, {"height", 20}, {"pixel", {255, 0, 0}},
                                                 {"rects", {{{"x", 20}, {"y", 0}, {"width", 20}, {"height", 20}, {"pixel", {0, 0, 255}}}}}})
                  .first,
              200);
    // x = 30 lies inside the blue half. The read further down names no point and must find red, so
    // the default point is in the left half.
    auto [status, right] = workspace.post("/fixtures/read", {{"path", picture}, {"x", 30}, {"y", 5}});
    ASSERT_EQ(status, 200);
    EXPECT_EQ(right["width"], 40);
    EXPECT_EQ(right["height"], 20);
    EXPECT_EQ(right["pixel"], json({0.0, 0.0, 255.0}));
    EXPECT_EQ(workspace.post("/fixtures/read", {{"path", picture}}).second["pixel"], json({255.0, 0.0, 0.0}));

    const std::string video = (folder / "clip.mp4").string();
    ASSERT_EQ(workspace.post("/fixtures/video", {{"path", video}, {"seconds", 3}, {"audio", false}}).first, 200);
    auto [probed_status, probed] = workspace.post("/fixtures/probe", {{"path", video}});
    ASSERT_EQ(probed_status, 200);
    // The length may be off by a tenth of a second either way. The width of 320 was not asked for,
    // so it is the default of the video fixture.
    EXPECT_NEAR(probed["duration"].get<double>(), 3.0, 0.1);
    EXPECT_EQ(probed["width"], 320);

    // The answer names the folder of the model files, and the check below uses that name and does
    // not assume where it lies under the runtime root.
    auto [ocr_status, ocr] = workspace.post("/fixtures/rapidocr", {{"packageFolder", (folder / "py").string()},
                                                                   {"runtimeRoot", (folder / "rt").string()},
                                                                   {"rows", json::array()}});
    ASSERT_EQ(ocr_status, 200);
    EXPECT_TRUE(std::filesystem::exists(folder / "py/rapidocr_onnxruntime/__init__.py"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ocr["models"].get<std::string>()) / "ch_PP-OCRv4_det_infer.onnx"));

    // Nothing outside the temporary folder, however the path is spelt.
    for (const std::string& outside : std::vector<std::string>{"/etc/passwd", (folder / "../../etc/passwd").string(), std::string("relative.png")}) {
        // The three spellings are an absolute path, one that begins with the temporary folder but
        // climbs out of it through "..", and a relative one. Comparing the beginning of the text
        // alone would let the second through.
        EXPECT_EQ(workspace.post("/fixtures/read", {{"path", outside}}).first, 400) << outside;
        // Writing is refused like reading, so a mistyped path cannot overwrite a file of the
        // machine.
        EXPECT_EQ(workspace.post("/fixtures/image", {{"path", outside}, {"width", 1}, {"height", 1}, {"pixel", {0}}}).first, 400)
            << outside;
    }
}

// Compares what the control server reports with what the cloud serves, checks the shape of the
// lists, feeds them to the planning endpoints and at last replaces one list and restores it.
TEST(WorkspaceDoubles, TheSixOptionListsAreServedWithCategoriesAndThePlansPickFromThem) {
    Workspace workspace;
    // Kept for the whole test: it is the reference for the served lists, the source of the plan
    // candidates and the state the restored lists must equal.
    const json lists = workspace.control_get("/workspace-options");
    ASSERT_EQ(lists.size(), 6u);
    for (const auto& key : workspace_option_keys()) {
        auto answer = workspace.cloud.Get(("/api/products/options/" + key).c_str(), {{"Authorization", "Bearer token-1"}});
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << key;
        const json served = json::parse(answer->body);
        EXPECT_EQ(served, lists[key]) << key;
        // What the application's reader requires of every record and entry.
        EXPECT_EQ(served["optionKey"], key);
        EXPECT_TRUE(served["name"].is_string()) << key;
        ASSERT_GE(served["options"].size(), 3u) << key;
        for (const auto& entry : served["options"]) {
            EXPECT_TRUE(entry["label"].is_string() && entry["value"].is_string()) << key << " " << entry.dump();
            // Each contains() adds 0 or 1, so the sum counts how many of the three spellings the
            // entry uses; none at all is allowed.
            const int category_keys = entry.contains("category") + entry.contains("Category") + entry.contains("类目");
            EXPECT_LE(category_keys, 1) << "two category keys fail the whole reply: " << entry.dump();
        }
    }
    // The shots and the main image types are grouped, one category under the cloud's Chinese key.
    for (const char* key : {"main_image_types", "main_video_types"}) {
        // Some entries must use the Chinese key, so that reading this spelling is exercised as
        // well; the other entries are free to use another.
        const json& options = lists[key]["options"];
        EXPECT_TRUE(std::any_of(options.begin(), options.end(), [](const json& entry) { return entry.contains("类目"); })) << key;
    }

    // Every value a default plan answers is one its list offers.
    struct Plan {
        const char* path;
        const char* option_key;
    };
    for (const Plan& plan : std::vector<Plan>{{"/analysis/main-image-types-plan-multipart", "main_image_types"},
                                              {"/analysis/detail-image-screens-plan-multipart", "detail_image_types"},
                                              {"/analysis/amazon-a-plus-modules-plan-multipart", "amazon_a_plus_modules"}}) {
        // The candidates travel as JSON text within a form field, just as the list offers them, so
        // the plan has the same options to pick from as the check below.
        auto answer = post_analysis(workspace.cloud, plan.path, workspace.token,
                                    {{"platform", "amazon"}, {"productName", "Cup"}, {"sellingPoints", "warm"},
                                     {"candidatesJson", lists[plan.option_key]["options"].dump()}});
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << plan.path << " " << answer->body;
        const auto values = json::parse(answer->body)["values"];
        // An empty plan would pass the loop below without a single check, so it is ruled out
        // first.
        ASSERT_FALSE(values.empty()) << plan.path;
        const std::set<std::string> offered = offered_values(lists[plan.option_key]);
        // Only membership is checked; which values a plan picks, and how many, is left open.
        for (const auto& value : values) EXPECT_TRUE(offered.contains(value.get<std::string>())) << plan.path << " " << value;
    }

    // A list a test changed is served again as it was.
    ASSERT_EQ(workspace.post("/product-options", {{"optionKey", "ad_content_types"},
                                                  {"options", {{"optionKey", "ad_content_types"}, {"name", "Ads"}, {"options", json::array()}}}})
                  .first,
              200);
    EXPECT_TRUE(json::parse(workspace.cloud.Get("/api/products/options/ad_content_types")->body)["options"].empty());
    auto [status, restored] = workspace.post("/workspace-options", json::object());
    ASSERT_EQ(status, 200);
    // The answer to the restoring request holds all the lists, not just the changed one; the line
    // after it asks the cloud too, since that is what the application sees.
    EXPECT_EQ(restored, lists);
    EXPECT_EQ(json::parse(workspace.cloud.Get("/api/products/options/ad_content_types")->body), lists["ad_content_types"]);
}

// Goes from the default answers, which depend on the request, to a scripted one, which does not,
// and back through a reset. Last come records that must be refused without a trace.
TEST(WorkspaceDoubles, PromptsAnswerWhatWasAskedAndAScriptedReplyOrResetTakesOver) {
    Workspace workspace;
    auto main = post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts(R"(["scene","size-spec"])"));
    ASSERT_EQ(main->status, 200) << main->body;
    // The prompts are an object keyed by the image type, so two types asked for give exactly two
    // keys.
    const json prompts = json::parse(main->body)["mainPrompts"];
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_TRUE(prompts.contains("scene") && prompts.contains("size-spec")) << prompts.dump();

    // A structured detail request gets a unified design and one prompt per screen, in order.
    auto detail = post_analysis(workspace.cloud, kSetPrompts, workspace.token,
                                set_prompt_texts("[]", R"(["hero","usage-scene","size-chart"])", "true"));
    const json structured = json::parse(detail->body);
    EXPECT_FALSE(structured["detailUnifiedDesign"].get<std::string>().empty());
    ASSERT_EQ(structured["detailScreenPrompts"].size(), 3u);
    // Screens are counted from 0, so index 1 is the second type sent, "usage-scene"; finding its
    // name there shows that the order was kept.
    EXPECT_NE(structured["detailScreenPrompts"][1].get<std::string>().find("usage-scene"), std::string::npos);
    // Without the layout flag only the single detail prompt comes back (as for A+ modules).
    const json flat = json::parse(post_analysis(workspace.cloud, kSetPrompts, workspace.token,
                                                set_prompt_texts("[]", R"(["brand-story"])"))->body);
    EXPECT_TRUE(flat["detailScreenPrompts"].empty());
    EXPECT_FALSE(flat["detailPrompt"].get<std::string>().empty());

    // Asks again for a single screen and sends the whole order along; the answer must name the
    // screen asked for, here 2.
    auto screen = post_analysis(workspace.cloud, "/analysis/product-detail-screen-prompt-multipart", workspace.token,
                                {{"platform", "taobao"}, {"productName", "Cup"}, {"sellingPoints", "warm"},
                                 {"unifiedDesignSnapshot", "beige"}, {"targetScreenIndex", "2"},
                                 {"screenOrder", R"(["a","b","c"])"}, {"screenPrompts", R"(["1","2","3"])"}});
    EXPECT_EQ(json::parse(screen->body)["screenIndex"], 2);

    // A scripted reply answers every request that meets the rules; a request
    // that breaks them still gets its 400; reset gives the default back.
    ASSERT_EQ(workspace.post("/analysis", {{"path", kSetPrompts}, {"json", {{"mainPrompts", {{"scene", "scripted"}}}}}}).first, 200);
    // The request asks for "x" and still gets the prompt for "scene", so the scripted reply is
    // served as it stands and not fitted to the request.
    EXPECT_EQ(json::parse(post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts(R"(["x"])"))->body),
              json({{"mainPrompts", {{"scene", "scripted"}}}}));
    // The missing picture is noticed before the script is looked at, so a scripted test still
    // catches a request the application builds wrongly.
    EXPECT_EQ(post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts(R"(["x"])"), false)->status, 400);
    ASSERT_EQ(workspace.post("/analysis", {{"path", kSetPrompts}, {"reset", true}}).first, 200);
    EXPECT_TRUE(json::parse(post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts(R"(["x"])"))->body)
                    ["mainPrompts"]
                        .contains("x"));

    // Records the control endpoint refuses, changing nothing.
    for (const json& refused : {json{{"path", "/tasks"}, {"json", json::object()}},
                                json{{"path", "/analysis/no-such-endpoint"}, {"json", json::object()}},
                                json{{"path", kSetPrompts}},
                                json{{"path", kSetPrompts}, {"delayMs", -1}},
                                json{{"path", kSetPrompts}, {"json", json::object()}, {"failNext", -2}},
                                json{{"path", kSetPrompts}, {"failNext", 1}, {"failStatus", 200}}})
        EXPECT_EQ(workspace.post("/analysis", refused).first, 400) << refused.dump();
    // One refused record paired a usable reply with a negative number of failures, and another
    // asked for a failure with status 200. Had either been applied in part, a failure would be
    // waiting here or the request below would get the empty reply.
    EXPECT_EQ(workspace.doubles.analysis().failures_left(kSetPrompts), 0u);
    EXPECT_TRUE(json::parse(post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts(R"(["y"])"))->body)
                    ["mainPrompts"]
                        .contains("y"));
}

// Sends four requests at once and judges by the clock: the delay has to be served, but side by
// side and not in a queue.
TEST(WorkspaceDoubles, ADelayedEndpointAnswersRequestsSentTogetherTogether) {
    Workspace workspace;
    // Long beside what four requests cost on a busy machine, so that one
    // after the other and together stay far apart.
    constexpr auto kDelay = std::chrono::milliseconds(2000);
    ASSERT_EQ(workspace.post("/analysis", {{"path", kSetPrompts}, {"delayMs", kDelay.count()}}).first, 200);
    const std::vector<std::string> types{"white-background", "scene", "selling-point-closeup", "size-spec"};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<std::pair<int, json>>> answers;
    for (const auto& type : types) {
        // launch::async is needed, since a deferred call would only start at get() and so run one
        // after the other. `type` is copied into each call, while `workspace` can be shared
        // because the test waits for all of them before it ends.
        answers.push_back(std::async(std::launch::async, [&workspace, type] {
            // Each call has a client of its own, because one shared client sends its requests one
            // at a time and would hide whether the server handles them together.
            httplib::Client client{"127.0.0.1", workspace.doubles.cloud().port()};
            auto answer = post_analysis(client, kSetPrompts, workspace.token, set_prompt_texts(json::array({type}).dump()));
            // A missing answer becomes status 0, so it fails the comparison with 200 in the main
            // thread.
            return answer ? std::pair{answer->status, json::parse(answer->body)} : std::pair{0, json()};
        }));
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
        // The futures are read in the order of `types`, whichever finishes first, so answer i
        // belongs to type i and mixed up replies would be noticed.
        auto [status, body] = answers[i].get();
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(body["mainPrompts"].contains(types[i])) << body.dump();
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Shows that the delay was applied at all; without this line an endpoint that ignored it would
    // pass the upper limit easily.
    EXPECT_GE(elapsed, kDelay);
    // One after the other they would take four delays; three leave room for a busy machine.
    EXPECT_LT(elapsed, 3 * kDelay) << "the requests were served one after the other";

    // A delay stays set until it is changed, and 0 takes it away; the next request must then be
    // back in less than the old delay.
    ASSERT_EQ(workspace.post("/analysis", {{"path", kSetPrompts}, {"delayMs", 0}}).first, 200);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts("[]"))->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - again, kDelay);
}

// Follows the count of ordered failures: what uses one up, what does not, and that the endpoint
// recovers by itself when none is left.
TEST(WorkspaceDoubles, FailedRequestsAreCountedThenTheEndpointAnswersAgain) {
    Workspace workspace;
    // No status is given, so the failure comes with the default, 500.
    ASSERT_EQ(workspace.post("/analysis", {{"path", kSetPrompts}, {"failNext", 1}, {"failMessage", "model overloaded"}}).first, 200);
    // The gateway refuses a request without a bearer first: it uses up no failure.
    EXPECT_EQ(post_analysis(workspace.cloud, kSetPrompts, "", set_prompt_texts(R"(["scene"])"))->status, 401);
    auto failed = post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts(R"(["scene"])"));
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(json::parse(failed->body)["message"], "model overloaded");
    // The repeat is answered.
    auto repeated = post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts(R"(["scene"])"));
    EXPECT_EQ(repeated->status, 200);
    EXPECT_TRUE(json::parse(repeated->body)["mainPrompts"].contains("scene"));

    // Failures of another status, and only on their own endpoint.
    const std::string scene = "/analysis/product-scene-prompt";
    ASSERT_EQ(workspace.post("/analysis", {{"path", scene}, {"failNext", 2}, {"failStatus", 503}}).first, 200);
    // Asked while two failures wait on the scene endpoint: this one has to answer normally and
    // must not use them up.
    EXPECT_EQ(post_analysis(workspace.cloud, kSetPrompts, workspace.token, set_prompt_texts("[]"))->status, 200);
    // This endpoint takes two pictures under names of their own and no texts, so the request is
    // built here and not by post_analysis.
    httplib::MultipartFormDataItems scene_parts{{"baseImage", png_bytes(4, 4, {0, 0, 0}), "base.png", "image/png"},
                                                {"sceneImage", png_bytes(4, 4, {9, 9, 9}), "scene.png", "image/png"}};
    const httplib::Headers bearer{{"Authorization", "Bearer " + workspace.token}};
    EXPECT_EQ(workspace.cloud.Post(("/api" + scene).c_str(), bearer, scene_parts)->status, 503);
    // Two were ordered and one request has failed, which leaves 1; the next failure uses that up
    // and the third request gets the default prompt.
    EXPECT_EQ(workspace.doubles.analysis().failures_left(scene), 1u);
    EXPECT_EQ(workspace.cloud.Post(("/api" + scene).c_str(), bearer, scene_parts)->status, 503);
    auto answered = workspace.cloud.Post(("/api" + scene).c_str(), bearer, scene_parts);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(json::parse(answered->body)["prompt"], "the product on a sunlit kitchen counter");
}

// Creates one task for every entry of workspace_result_media, with no script set, and opens each
// result as the kind of media the entry promises.
TEST(WorkspaceDoubles, EveryDialogProductTypeEndsWithItsOwnPictureOrVideoWithSound) {
    Workspace workspace;
    TempFolder folder;
    const auto media = workspace_result_media();
    ASSERT_EQ(media.size(), 14u);
    std::set<std::string> urls;
    for (const auto& [product_type, kind] : media) {
        const json created = workspace.create(product_type, {{"image", "/tmp/product.png"}});
        const json done = workspace.read(created["id"]);
        // The first read already finds the task finished, so the output can be taken from this
        // record; ASSERT keeps the test from indexing an output that is not there.
        ASSERT_EQ(done["status"], "success") << product_type;
        const json artifact = done["output"]["artifacts"][0];
        const std::string url = artifact["url"];
        urls.insert(url);
        if (kind == ResultMedia::Png) {
            EXPECT_EQ(artifact["contentType"], "image/png") << product_type;
            // The file is named after the task id, so the results lie side by side in one folder
            // without overwriting each other.
            const ImageFacts facts = read_image(workspace.download(url, folder, created["id"].get<std::string>() + ".png"));
            EXPECT_EQ(facts.width, 64) << product_type;
        } else {
            // The application tells a video by its kind or its content type.
            EXPECT_EQ(artifact["kind"], "video") << product_type;
            EXPECT_EQ(artifact["contentType"], "video/mp4") << product_type;
            const auto video = workspace.download(url, folder, created["id"].get<std::string>() + ".mp4");
            // Two questions in one answer: whether the probe could run, which ASSERT settles
            // first, and whether it found a sound track.
            auto audio = core::media::probe_has_audio(debian_media_tools(), video);
            ASSERT_TRUE(audio) << audio.message();
            EXPECT_TRUE(*audio) << product_type;
        }
    }
    // A file shared by two tasks would add its address just once and leave the set smaller than
    // the 14 entries.
    EXPECT_EQ(urls.size(), media.size()) << "each task has a result file of its own";

    // A script that names its own output keeps it; another product type gets none.
    ASSERT_EQ(workspace.post("/tasks/results", {{"productType", "cloud.product_scene_image"}, {"output", nullptr}}).first, 200);
    EXPECT_TRUE(workspace.read(workspace.create("cloud.product_scene_image", json::object())["id"])["output"].is_null());
    EXPECT_TRUE(workspace.read(workspace.create("cloud.image_same_style", json::object())["id"])["output"].is_null());
}

// A hold stops a task from following its script, either for a whole product type or for the next
// task alone, and lasts until the release.
TEST(WorkspaceDoubles, AHeldTaskStaysRunningUntilReleasedThenSucceedsWithItsOutput) {
    Workspace workspace;
    const std::string pre = "cloud.video_product_replace_pre_analysis";
    // The hold is set before the task exists, so the task is held from its first answer on and
    // there is no moment in which it could finish.
    ASSERT_EQ(workspace.post("/tasks/hold", {{"productType", pre}}).first, 200);
    const json held = workspace.create(pre, {{"replace_subject_name", "bottle"}});
    const json free = workspace.create("cloud.product_scene_image", json::object());
    EXPECT_EQ(held["status"], "running");
    // However often it is read, through either endpoint.
    for (int read = 0; read < 4; ++read) EXPECT_EQ(workspace.read(held["id"])["status"], "running");
    // The records come back in the order of the ids sent: the held task at 0, the free one at 1.
    auto queried = workspace.cloud.Post("/api/tasks/query", {{"Authorization", "Bearer " + workspace.token}},
                                        json{{"taskIds", {held["id"], free["id"]}}}.dump(), "application/json");
    const json records = json::parse(queried->body);
    EXPECT_EQ(records[0]["status"], "running");
    EXPECT_EQ(records[1]["status"], "success") << "a type not held follows its script";
    EXPECT_EQ(workspace.control_get("/tasks")[0]["held"], true);

    auto [status, released] = workspace.post("/tasks/release", {{"productType", pre}});
    ASSERT_EQ(status, 200);
    // The number of tasks let go, here the single held one; the free task is not counted.
    EXPECT_EQ(released["released"], 1);
    const json done = workspace.read(held["id"]);
    EXPECT_EQ(done["status"], "success");
    TempFolder folder;
    // Being held must not cost the task its result: the picture has the same width of 64 as that
    // of a task that was never held.
    EXPECT_EQ(read_image(workspace.download(done["output"]["artifacts"][0]["url"].get<std::string>(), folder, "pre.png")).width, 64);
    // The hold ended with the release.
    EXPECT_EQ(workspace.read(workspace.create(pre, json::object())["id"])["status"], "success");

    // "next" holds the next task created, whatever its type, and only that one.
    ASSERT_EQ(workspace.post("/tasks/hold", {{"next", true}}).first, 200);
    const json next = workspace.create("cloud.storyboard_to_video", json::object());
    const json after = workspace.create("cloud.storyboard_to_video", json::object());
    EXPECT_EQ(workspace.read(next["id"])["status"], "running");
    EXPECT_EQ(workspace.read(after["id"])["status"], "success");
    // Without a product type the release covers whatever is held, which is the one task here.
    EXPECT_EQ(workspace.post("/tasks/release", json::object()).second["released"], 1);
    EXPECT_EQ(workspace.read(next["id"])["status"], "success");

    // A hold has to say what it holds: a product type that is not empty, or `next` as a true
    // boolean. The number 0 and false are refused and not read as a hold on nothing.
    for (const json& refused : {json::object(), json{{"next", 0}}, json{{"next", false}}, json{{"productType", ""}}})
        EXPECT_EQ(workspace.post("/tasks/hold", refused).first, 400) << refused.dump();
}

// Brings tasks to the endings a script of running and success does not reach, first through a
// release and then by setting the status directly.
TEST(WorkspaceDoubles, TasksEndCanceledOrPartlySucceededOnRequest) {
    Workspace workspace;
    // Released with a status: every held task of the type ends with it.
    const std::string storyboard = "cloud.video_script_storyboard";
    ASSERT_EQ(workspace.post("/tasks/hold", {{"productType", storyboard}}).first, 200);
    const json first = workspace.create(storyboard, json::object());
    const json second = workspace.create(storyboard, json::object());
    // The status and message go with the release, so they apply to both tasks held above; a
    // release without a status lets a task succeed.
    auto [status, released] =
        workspace.post("/tasks/release", {{"productType", storyboard}, {"status", "canceled"}, {"errorMessage", "stopped by the user"}});
    ASSERT_EQ(status, 200);
    EXPECT_EQ(released["released"], 2);
    // Each record is read twice, because a canceled task that went on following its script would
    // show it at the second read.
    for (const json& task : {first, second}) {
        const json record = workspace.read(task["id"]);
        EXPECT_EQ(record["status"], "canceled");
        EXPECT_EQ(record["errorMessage"], "stopped by the user");
        // It stays so.
        EXPECT_EQ(workspace.read(task["id"])["status"], "canceled");
    }

    // Any task, held or not, named by its id or its client task id.
    struct Case {
        const char* product_type;
        const char* key;
        const char* status;
    };
    for (const Case& c : std::vector<Case>{{"cloud.product_set_image", "id", "partial_success"},
                                           {"cloud.spoken_commerce_video", "clientTaskId", "canceled"},
                                           {"cloud.product_detail_image", "id", "failed"}}) {
        const json created = workspace.create(c.product_type, json::object());
        // Takes the name that belongs to the key under test from the created record. The key is
        // made a std::string first, so that the text is compared and not two pointers.
        const std::string name = std::string(c.key) == "id" ? created["id"].get<std::string>() : created["clientTaskId"].get<std::string>();
        // The key itself is part of the record sent: {"id": ...} in one row and {"clientTaskId":
        // ...} in another.
        ASSERT_EQ(workspace.post("/tasks/status", {{c.key, name}, {"status", c.status}}).first, 200) << c.product_type;
        const json record = workspace.read(created["id"]);
        EXPECT_EQ(record["status"], c.status) << c.product_type;
        // A partial success still names what it made.
        if (std::string(c.status) == "partial_success") {
            // The picture must not be dropped along with the full success, since a page shows the
            // finished part of such a task.
            EXPECT_FALSE(record["output"]["artifacts"].empty());
        }
    }
    // An id that names no task is a 404, while a record that leaves out the status is a 400, so a
    // test can tell a wrong name from a wrong request.
    EXPECT_EQ(workspace.post("/tasks/status", {{"id", "ct-404"}, {"status", "canceled"}}).first, 404);
    EXPECT_EQ(workspace.post("/tasks/status", {{"id", "ct-1"}}).first, 400);
}

}  // namespace
}  // namespace vantro::testing
