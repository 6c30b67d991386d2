// Text recognition through the running application: locally with the scan
// script run by the configured interpreter over the RapidOCR stand-in, and
// through the cloud's text-recognition double.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/media_fixtures.h"
#include "support/cloud_double.h"
#include "support/rapidocr_standin.h"
#include "support/runtime_fixture.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::ServeProcess;
using testing::TempFolder;

// Each test posts a command to one running application and compares the answer's text, the files
// left behind and the uploads a local HTTP double recorded. The application, its folder and the
// double are started once and shared by the suite, so a test that changes the rows, the model
// files or the saved configuration affects those after it. Local runs take their recognised lines
// from a rows file, and cloud runs take theirs from the reply set on the double. The image folder
// is new for each test.
class ServeTextRecognition : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the folder comes first because everything is written under it, and
        // write_config reads both cloud_ and python_. The configuration and the first rows are on
        // disk before the application starts.
        home_ = new TempFolder();
        cloud_ = new CloudDouble();
        const TempFolder& home = *home_;
        testing::write_rapidocr_standin(home / "standin");
        models_ = new fs::path(testing::write_ppocr_models(home / "runtime"));
        python_ = new fs::path(testing::isolated_python(home / "env"));
        write_config(cloud_->base_url() + "/");
        rows(R"({"rows": []})");
        serve_ = new ServeProcess(home, {{"PYTHONPATH", (home / "standin").string()},
                                         {"STANDIN_ROWS", (home / "rows.json").string()},
                                         {"STANDIN_LOG", (home / "standin.log").string()},
                                         {"STANDIN_ACCEPTS", std::nullopt}});
    }
    static void TearDownTestSuite() {
        // The application goes first, while the double and the folder it works with still exist;
        // the folder goes last.
        delete serve_;
        delete cloud_;
        delete models_;
        delete python_;
        delete home_;
    }
    void SetUp() override {
        fs::create_directories(dir_);
        testing::write_solid_image(image_, 40, 20, {255, 255, 255});
    }

    static fs::path local_folder() { return *home_ / "appdata/com.quorvel.ai/.local"; }
    // Needs cloud_ and python_ handled by SetUpTestSuite: python_ is dereferenced here. It
    // replaces the whole configuration, so the runtime settings are written again along with the
    // address.
    static void write_config(const std::string& cloud_address) {
        const json config{{"cloud_api_base_url", cloud_address},
                          {"runtime",
                           {{"autostart_comfyui", false},
                            {"runtime_root", (*home_ / "runtime").string()},
                            {"python_path", python_->string()}}}};
        testing::write_text_file(local_folder() / "app_config.json", config.dump());
    }
    // The tests call this repeatedly for the same route and count on the latest reply being the
    // one served.
    static void reply(int status, std::string body) {
        cloud_->always("POST", "/ocr/workspace", CloudAnswer::json(std::move(body), status));
    }
    static std::vector<testing::RecordedRequest> ocr_requests() { return cloud_->requests_to("POST", "/ocr/workspace"); }
    static void rows(const std::string& spec) { testing::write_text_file(*home_ / "rows.json", spec); }
    // Gives back the HTTP status and the raw body. The body stays unparsed so that tests can pin
    // key order, number format and absent keys.
    static std::pair<int, std::string> run(const std::string& command, const json& payload) {
        return serve_->call(command, json{{"payload", payload}}.dump());
    }

    // The scan scripts still in the application's temporary folder.
    static std::vector<std::string> leftover_scripts() {
        std::vector<std::string> names;
        const auto folder = local_folder() / "tmp";
        // Iterating a folder that does not exist would throw; a missing one counts as no scripts
        // left.
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }

    // Owned by the suite: filled in SetUpTestSuite, deleted in TearDownTestSuite, and null outside
    // that span.
    static TempFolder* home_;
    static CloudDouble* cloud_;
    static fs::path* models_;
    static fs::path* python_;
    static ServeProcess* serve_;
    TempFolder work_;
    // Initialised from work_, and image_ from this, so the three must stay declared in this order.
    // The spaces, both kinds of quote and non-ASCII letters test how paths pass through JSON and
    // to the script.
    fs::path dir_ = work_ / "图片 \"素材\" it's";
    fs::path image_ = dir_ / "标题 one.png";
};

TempFolder* ServeTextRecognition::home_ = nullptr;
CloudDouble* ServeTextRecognition::cloud_ = nullptr;
fs::path* ServeTextRecognition::models_ = nullptr;
fs::path* ServeTextRecognition::python_ = nullptr;
ServeProcess* ServeTextRecognition::serve_ = nullptr;

TEST_F(ServeTextRecognition, LocalLinesComeInReadingOrderWithTheirBoxes) {
    // The rows are given out of order. "two points" is highest and comes first; "left" and "右边"
    // share y 12, so x 10 goes before x 50. The blank text is dropped with its box. The two-point
    // box becomes four corners by repeating its points as first, second, second, first, and 5.555
    // and 1.125 are expected as 5.55 and 1.12.
    rows(R"({"rows": [
        [[[50, 12], [90, 12], [90, 22], [50, 22]], "右边", 0.9],
        [[[10, 12], [40, 12], [40, 22], [10, 22]], "left", 0.8],
        [[[0, 0], [1, 1]], "   ", 0.9],
        [[[5.555, 1.125], [8, 2]], "two points", 0.5]
    ]})");
    auto [status, body] = run("run_workspace_ppocr", {{"imagePath", "  " + image_.string() + " "}});
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(body, R"({"texts":["two points","left","右边"],"regions":[)"
                    R"({"quad":[[5.55,1.12],[8.0,2.0],[8.0,2.0],[5.55,1.12]]},)"
                    R"({"quad":[[10.0,12.0],[40.0,12.0],[40.0,22.0],[10.0,22.0]]},)"
                    R"({"quad":[[50.0,12.0],[90.0,12.0],[90.0,22.0],[50.0,22.0]]}]})");
    EXPECT_EQ(ChildProcess::read(*home_ / "standin.log"), R"({"form": "character_dict", "keys": ["甲", "乙", " ", "丙"]})");

    rows(R"({"rows": []})");
    std::tie(status, body) = run("run_workspace_ppocr", {{"imagePath", image_.string()}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, R"({"texts":[]})") << "no regions key without regions";
    EXPECT_TRUE(leftover_scripts().empty());
}

TEST_F(ServeTextRecognition, LocalFailuresReachThePageAndLeaveNoScript) {
    rows(R"({"crash": true})");
    auto [status, body] = run("run_workspace_ppocr", {{"imagePath", image_.string()}});
    EXPECT_EQ(status, 400);
    // An error body is a JSON string. Parsing it undoes the escapes, without which the quotes in
    // the image path would keep the search below from matching.
    const std::string crashed = json::parse(body).get<std::string>();
    EXPECT_TRUE(crashed.starts_with("文字识别失败：Traceback")) << crashed;
    EXPECT_NE(crashed.find("RuntimeError: the model failed on " + image_.string()), std::string::npos) << crashed;
    // The rows file outlives the test, so the crash is taken back before the next cases.
    rows(R"({"rows": []})");

    struct Case {
        std::string image_path;
        std::string text;
    };
    const Case cases[] = {
        {"   ", "图片路径不能为空。"},
        {dir_.string(), "源图片不存在或不可读取。"},
        {(dir_ / "none.png").string(), "源图片不存在或不可读取。"},
    };
    for (const auto& c : cases) {
        std::tie(status, body) = run("run_workspace_ppocr", {{"imagePath", c.image_path}});
        EXPECT_EQ(status, 400) << c.image_path;
        EXPECT_EQ(body, json(c.text).dump()) << c.image_path;
    }

    // Files of the runtime's model folder missing: the script names the
    // file, the command the folder when the detection model is gone.
    const auto cls = *models_ / "ch_ppocr_mobile_v2.0_cls_infer.onnx";
    fs::rename(cls, cls.string() + ".away");
    std::tie(status, body) = run("run_workspace_ppocr", {{"imagePath", image_.string()}});
    EXPECT_EQ(body, json("missing model file: " + cls.string()).dump());
    // The classifier file is still away here, so this also shows that a missing detection model is
    // reported ahead of it.
    const auto det = *models_ / "ch_PP-OCRv4_det_infer.onnx";
    fs::rename(det, det.string() + ".away");
    std::tie(status, body) = run("run_workspace_ppocr", {{"imagePath", image_.string()}});
    EXPECT_EQ(body, json("未找到 PP-OCRv4 模型目录（" + models_->string() + "）。请先在首页完成「图片翻译」相关本地环境准备。").dump());
    // The model folder is shared by the suite. The checks above are EXPECT, not ASSERT, so a
    // mismatch still reaches these renames.
    fs::rename(det.string() + ".away", det);
    fs::rename(cls.string() + ".away", cls);
    EXPECT_TRUE(leftover_scripts().empty());
}

TEST_F(ServeTextRecognition, CloudSendsTheImageWithTheTokenAndAnswersOneRegionPerText) {
    // One region serves two texts, and it has five points: the answer keeps the first four, gives
    // the second text the same box, writes the integers as decimals and leaves "extra" out.
    reply(200, R"({"texts":["标题","b"],"regions":[{"quad":[[1,2],[3,4],[5,6],[7,8],[9,9]]}],"extra":1})");
    const auto photo = dir_ / "照片 \"1\".JPG";
    // The explicit length keeps the zero byte, where a plain C string would stop. The temporary
    // stream closes at the end of the statement, so the file is complete before the upload.
    std::ofstream(photo, std::ios::binary) << std::string("\xff\xd8jpeg bytes\0!", 13);
    auto [status, body] = run("run_workspace_ppocr_cloud", {{"accessToken", "  token-123 "}, {"imagePath", " " + photo.string()}});
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(body, R"({"texts":["标题","b"],"regions":[{"quad":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]]},)"
                    R"({"quad":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]]}]})");
    const auto requests = ocr_requests();
    // The double's record spans the suite, so this count also requires that no earlier test posted
    // here.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/ocr/workspace");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-123");
    ASSERT_EQ(requests[0].parts.size(), 1u);
    EXPECT_EQ(requests[0].parts[0].name, "image");
    // Quotes in the part's file name travel escaped, as HTML forms send them.
    EXPECT_EQ(requests[0].parts[0].file_name, "照片 %221%22.JPG");
    EXPECT_EQ(requests[0].parts[0].content_type, "image/jpeg");
    EXPECT_EQ(requests[0].parts[0].bytes, std::string("\xff\xd8jpeg bytes\0!", 13));

    // Longer than the quoted limit on purpose: of 1500 characters, the message carries the first
    // 1200.
    const std::string long_body(1500, 'e');
    reply(401, long_body);
    std::tie(status, body) = run("run_workspace_ppocr_cloud", {{"accessToken", "t"}, {"imagePath", photo.string()}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body, json("cloud workspace ocr failed (401): " + long_body.substr(0, 1200)).dump());
    reply(200, "<html>not json</html>");
    std::tie(status, body) = run("run_workspace_ppocr_cloud", {{"accessToken", "t"}, {"imagePath", photo.string()}});
    EXPECT_EQ(status, 400);
    const std::string unreadable = json::parse(body).get<std::string>();
    // Only the start and end are pinned; the JSON parser's own wording stands between them.
    EXPECT_TRUE(unreadable.starts_with("failed to parse workspace ocr response: ")) << unreadable;
    EXPECT_TRUE(unreadable.ends_with("; body=<html>not json</html>")) << unreadable;

    // The record already holds the uploads above, so the refusals are checked against this count
    // and not against zero.
    const auto sent = ocr_requests().size();
    std::tie(status, body) = run("run_workspace_ppocr_cloud", {{"accessToken", "   "}, {"imagePath", photo.string()}});
    EXPECT_EQ(body, json("请先登录后再使用云端文字识别。").dump());
    std::tie(status, body) = run("run_workspace_ppocr_cloud", {{"accessToken", "t"}, {"imagePath", dir_.string()}});
    EXPECT_EQ(body, json("源图片不存在或不可读取。").dump());
    EXPECT_EQ(ocr_requests().size(), sent) << "refusals send nothing";
}

TEST_F(ServeTextRecognition, CloudTakesTheAddressSavedWhileTheApplicationRuns) {
    CloudDouble moved;
    moved.always("POST", "/ocr/workspace", CloudAnswer::json(R"({"texts":["moved"]})"));
    // The two doubles answer with different texts, so the body alone tells which address was used.
    reply(200, R"({"texts":["started"]})");
    const auto sent = ocr_requests().size();
    // The suite's other tests expect the address the application started with.
    struct Restore {
        // A destructor, so the address is put back even when a check ends the test early. It runs
        // before moved is destroyed, since restore is declared later.
        ~Restore() { write_config(cloud_->base_url() + "/"); }
    } restore;
    // No trailing slash here, unlike the address at start, so both spellings have to work.
    write_config(moved.base_url());

    auto [status, body] = run("run_workspace_ppocr_cloud", {{"accessToken", "t"}, {"imagePath", image_.string()}});
    EXPECT_EQ(status, 200) << body;
    // The reply has no regions at all, and its text still gets a box, with every corner at zero.
    EXPECT_EQ(body, R"({"texts":["moved"],"regions":[{"quad":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]]}]})");
    EXPECT_EQ(moved.requests_to("POST", "/ocr/workspace").size(), 1u);
    EXPECT_EQ(ocr_requests().size(), sent) << "nothing goes to the address read at start";
}

}  // namespace
}  // namespace vantro::lib
