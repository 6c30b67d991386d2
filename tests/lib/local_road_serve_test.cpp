// The local road end to end: the real executable in serve mode, its catalog
// from the cloud double, its ComfyUI server the ComfyUI double; a task made
// with create_task runs on a worker and its image lands in the folder the
// task names. The session token the page puts into the input reaches the
// workflow in the clear and the database only sealed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "products/catalog_fixtures.h"
#include "support/cloud_double.h"
#include "support/comfyui_double.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
namespace fx = products::fixtures;
using vantro::testing::Json;

constexpr std::string_view kToken = "clear-session-token-41f2";

// LoadImage → ImageInvert → SaveImage; a node may take the session token
// (one that calls the cloud would), which this server ignores.
const Json kInvertWorkflow{
    {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "{{image}}"}, {"token", "{{access_token}}"}}}}},
    {"2", {{"class_type", "ImageInvert"}, {"inputs", {{"image", {"1", 0}}}}}},
    {"3", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"2", 0}}, {"filename_prefix", "{{output_prefix}}"}}}}}};

std::string local_catalog() {
    const std::string product =
        fx::product("image.invert", {{"executionMode", "\"local\""},
                                     {"productPackageRef", "\"pkg-invert@1.0.0\""},
                                     {"form", "{\"fields\":[" + fx::form_field("image", {{"required", "true"}}) + "]}"}});
    const std::string package = fx::package("pkg-invert", "1.0.0", "image.invert");
    return fx::catalog({product}, {package});
}

Json get_task(const vantro::testing::ServeProcess& serve, const std::string& id) {
    auto [status, body] = serve.call("get_task", Json{{"payload", {{"taskId", id}}}}.dump());
    return status == 200 ? Json::parse(body) : Json();
}

TEST(LocalRoadThroughServeMode, ATaskOfACatalogProductEndsWithItsImageSaved) {
    vantro::testing::TempFolder folder;
    const fs::path app = folder / "appdata" / "com.quorvel.ai";
    vantro::testing::CloudDouble cloud;
    cloud.set_catalog(local_catalog());
    vantro::testing::ComfyUiDouble comfy(app / ".local" / "runtime" / "comfyui");

    // The product's workflow as preparation leaves it installed.
    const fs::path workflow = app / ".local" / "data" / "product-packages" / "pkg-invert" / "workspace.json";
    fs::create_directories(workflow.parent_path());
    std::ofstream(workflow) << Json{{"prompt", kInvertWorkflow}, {"version", 1}}.dump();
    fs::create_directories(folder / "shop photos");
    const fs::path photo = folder / "shop photos" / "红色 shoe.png";
    vantro::testing::write_png(photo, 40, 30, {200, 100, 50});
    const fs::path out = folder / "workspace" / "out";

    vantro::testing::ServeProcess serve(
        folder, {{"CLOUD_API_BASE_URL", cloud.base_url()}, {"COMFYUI_BASE_URL", comfy.base_url()}});
    // The start-up synchronisation fills the catalog.
    for (int attempt = 0; attempt < 6000; ++attempt) {
        if (serve.call("list_products").second.find("image.invert") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    auto [status, body] = serve.call(
        "create_task", Json{{"payload",
                             {{"productType", "image.invert"},
                              {"input", {{"image", photo.string()}, {"output_dir", out.string()}, {"access_token", kToken}}}}}}
                           .dump());
    ASSERT_EQ(status, 200) << body;
    const std::string id = Json::parse(body)["id"];

    Json task;
    for (int attempt = 0; attempt < 1500; ++attempt) {
        task = get_task(serve, id);
        if (task.is_object() && (task["status"] == "success" || task["status"] == "failed")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(task["status"], "success") << task.dump();
    EXPECT_EQ(task["progress"], 1.0);

    const fs::path saved = fs::canonical(out / "红色 shoe.png");
    EXPECT_EQ(task["output"]["primaryPath"], saved.string());
    EXPECT_EQ(task["output"]["savedPaths"], Json::array({saved.string()}));
    const auto facts = vantro::testing::read_image(saved);
    EXPECT_EQ(facts.width, 40);
    EXPECT_EQ(facts.height, 30);
    ASSERT_EQ(facts.pixel.size(), 3u);
    EXPECT_NEAR(facts.pixel[0], 55, 1);
    EXPECT_NEAR(facts.pixel[1], 155, 1);
    EXPECT_NEAR(facts.pixel[2], 205, 1);
    EXPECT_EQ(comfy.count("/prompt"), 1u);

    const auto prompts = comfy.requests_to("/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(Json::parse(prompts[0].body)["prompt"]["1"]["inputs"].value("token", ""), kToken);
    EXPECT_FALSE(task["input"].contains("access_token")) << task.dump();
    std::string stored;
    for (const auto& entry : fs::directory_iterator(app / ".local")) {
        if (entry.path().filename().string().starts_with("app.db")) stored += vantro::testing::file_contents(entry.path());
    }
    EXPECT_NE(stored.find("v1:"), std::string::npos);
    EXPECT_EQ(stored.find(kToken), std::string::npos);
}

}  // namespace
}  // namespace vantro::lib
