// The doubles a browser road of the product workspace sets up through the
// control server: the workspace catalog, task scripts per product type with
// a result as large as a brush edit's square, the tasks listed with the
// sizes of their uploads, and media made and read back inside the
// temporary folder only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/cloud_double_control.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"
#include "support/workspace_catalog.h"

namespace vantro::testing {
namespace {

using nlohmann::json;

struct Workspace {
    TestDoubles doubles;
    httplib::Client control{"127.0.0.1", std::stoi(doubles.control_url().substr(doubles.control_url().rfind(':') + 1))};
    httplib::Client cloud{"127.0.0.1", doubles.cloud().port()};
    std::string token = "token-1";

    Workspace() {
        control.set_read_timeout(std::chrono::seconds(60));
        doubles.tasks().open_account(token);
    }
    std::pair<int, json> post(const std::string& path, const json& body) {
        auto answer = control.Post(("/__control" + path).c_str(), body.dump(), "application/json");
        if (!answer) return {0, json()};
        return {answer->status, json::parse(answer->body, nullptr, false)};
    }
    json create(const std::string& product_type, const json& input) {
        const json body{{"clientTaskId", "c-" + product_type}, {"productType", product_type}, {"input", input}};
        auto answer = cloud.Post("/api/tasks", {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->status, 201) << answer->body;
        return json::parse(answer->body);
    }
    json read(const std::string& id) {
        return json::parse(cloud.Get(("/api/tasks/" + id).c_str(), {{"Authorization", "Bearer " + token}})->body);
    }
};

TEST(WorkspaceDoubles, TheCatalogHoldsEveryDefinitionThePageLooksUpAndPricesEachToolsModels) {
    Workspace workspace;
    auto [status, catalog] = workspace.post("/workspace-catalog", json::object());
    ASSERT_EQ(status, 200);
    std::set<std::string> types;
    for (const auto& product : catalog["products"]) types.insert(product["productType"]);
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
        const auto& product = *std::find_if(catalog["products"].begin(), catalog["products"].end(),
                                            [&](const json& one) { return one["productType"] == tool.type; });
        for (const auto& key : tool.keys) {
            const auto& fields = product["form"]["fields"];
            auto field = std::find_if(fields.begin(), fields.end(), [&](const json& one) { return one["key"] == key; });
            ASSERT_NE(field, fields.end()) << tool.type << " " << key;
            EXPECT_GE((*field)["options"].size(), 2u) << tool.type << " " << key;
        }
        // A tool sends its picture as a file.
        EXPECT_EQ(product.value("isMultipart", false), true) << tool.type;
        // Each model of the tool has its own price.
        std::set<int> costs;
        for (const auto& rule : catalog["pointsRules"])
            if (rule["productType"] == tool.type) costs.insert(rule["pointsCost"].get<int>());
        EXPECT_EQ(costs, (std::set<int>{kWorkspaceToolCost, kWorkspaceToolCost + 1})) << tool.type;
    }
}

TEST(WorkspaceDoubles, AProductTypesScriptServesASquareAsLargeAsThePaddedInput) {
    Workspace workspace;
    ASSERT_EQ(workspace.post("/tasks/results", {{"productType", "cloud.content_erase"},
                                                {"statuses", {"running", "success"}},
                                                {"paddedSquarePixel", {250, 250, 250}}})
                  .first,
              200);
    const json erase = workspace.create("cloud.content_erase", {{"square_pad", {{"square_size", 48}}}});
    // Another product type keeps the default script.
    const json other = workspace.create("cloud.product_scene_image", json::object());
    EXPECT_EQ(erase["status"], "running");
    const json done = workspace.read(erase["id"]);
    EXPECT_EQ(done["status"], "success");
    const std::string url = done["output"]["artifacts"][0]["url"];
    const std::string path = url.substr(url.find("/api/"));
    auto file = workspace.cloud.Get(path.c_str());
    ASSERT_TRUE(file);
    TempFolder folder;
    std::ofstream(folder / "square.png", std::ios::binary) << file->body;
    const ImageFacts facts = read_image(folder / "square.png");
    EXPECT_EQ(facts.width, 48);
    EXPECT_EQ(facts.height, 48);
    EXPECT_EQ(facts.pixel, (std::vector<double>{250, 250, 250}));
    EXPECT_NE(workspace.read(other["id"])["output"]["artifacts"][0]["url"], url);

    auto listed = workspace.control.Get("/__control/tasks");
    const json tasks = json::parse(listed->body);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["productType"], "cloud.content_erase");
    EXPECT_EQ(tasks[0]["input"]["square_pad"]["square_size"], 48);
}

TEST(WorkspaceDoubles, FixturesAreMadeAndReadBackInsideTheTemporaryFolderOnly) {
    Workspace workspace;
    TempFolder folder;
    const std::string picture = (folder / "two.png").string();
    ASSERT_EQ(workspace.post("/fixtures/image", {{"path", picture}, {"width", 40}, {"height", 20}, {"pixel", {255, 0, 0}},
                                                 {"rects", {{{"x", 20}, {"y", 0}, {"width", 20}, {"height", 20}, {"pixel", {0, 0, 255}}}}}})
                  .first,
              200);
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
    EXPECT_NEAR(probed["duration"].get<double>(), 3.0, 0.1);
    EXPECT_EQ(probed["width"], 320);

    auto [ocr_status, ocr] = workspace.post("/fixtures/rapidocr", {{"packageFolder", (folder / "py").string()},
                                                                   {"runtimeRoot", (folder / "rt").string()},
                                                                   {"rows", json::array()}});
    ASSERT_EQ(ocr_status, 200);
    EXPECT_TRUE(std::filesystem::exists(folder / "py/rapidocr_onnxruntime/__init__.py"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ocr["models"].get<std::string>()) / "ch_PP-OCRv4_det_infer.onnx"));

    // Nothing outside the temporary folder, however the path is spelt.
    for (const std::string& outside : std::vector<std::string>{"/etc/passwd", (folder / "../../etc/passwd").string(), std::string("relative.png")}) {
        EXPECT_EQ(workspace.post("/fixtures/read", {{"path", outside}}).first, 400) << outside;
        EXPECT_EQ(workspace.post("/fixtures/image", {{"path", outside}, {"width", 1}, {"height", 1}, {"pixel", {0}}}).first, 400)
            << outside;
    }
}

}  // namespace
}  // namespace vantro::testing
