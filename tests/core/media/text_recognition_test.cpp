#include "core/media/text_recognition.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/media_fixtures.h"
#include "support/cloud_double.h"
#include "support/rapidocr_standin.h"
#include "support/temp_folder.h"
#include "support/file_contents.h"

namespace vantro::core::media {
namespace {

using vantro::testing::file_contents;

namespace fs = std::filesystem;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::ScopedEnvironment;
using testing::TempFolder;

// Adds no padding of its own, so an expected quad has to spell out its four corners.
Quad q(std::initializer_list<std::pair<double, double>> points) {
    Quad quad;
    for (auto [x, y] : points) quad.push_back({x, y});
    return quad;
}

TEST(NormalizeQuadTest, FirstFourEntriesOnly) {
    struct Case {
        std::vector<Point> points;
        Quad quad;
    };
    // The first four entries are taken before short ones are skipped: in the fourth case {1} to
    // {4} have no second coordinate, {5, 6} comes too late to help, and the result is zeros. In
    // the second case {3} contributes nothing, so {1, 2} fills the four corners. A third
    // coordinate, such as the 9 in {1, 2, 9}, is ignored.
    const Case cases[] = {
        {{}, q({{0, 0}, {0, 0}, {0, 0}, {0, 0}})},
        {{{1, 2}, {3}}, q({{1, 2}, {1, 2}, {1, 2}, {1, 2}})},
        {{{1, 2, 9}, {3, 4}, {5, 6}, {7, 8}, {9, 9}}, q({{1, 2}, {3, 4}, {5, 6}, {7, 8}})},
        {{{1}, {2}, {3}, {4}, {5, 6}}, q({{0, 0}, {0, 0}, {0, 0}, {0, 0}})},
        {{{1, 2}, {3, 4}}, q({{1, 2}, {3, 4}, {3, 4}, {3, 4}})},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_quad(c.points), c.quad);
}

TEST(CloudReplyTest, OneRegionPerText) {
    const auto result = [](const std::string& body) {
        // The parsed value is taken unchecked, so bodies passed to this helper must be valid
        // replies; the malformed one below is parsed directly.
        return infra::json::write_text(cloud_reply_to_result(infra::json::read_text<WorkspacePpocrCloudResponse>(body).value()));
    };
    // Three texts with one region: the last region is repeated for "b" and "c", which keeps texts
    // and regions the same length. Whole numbers come back as doubles, 1 as 1.0.
    EXPECT_EQ(result(R"({"texts":["a","b","c"],"regions":[{"quad":[[1,2],[3,4],[5,6],[7,8]]}]})"),
              R"({"texts":["a","b","c"],"regions":[{"quad":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]]},)"
              R"({"quad":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]]},{"quad":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]]}]})");
    EXPECT_EQ(result(R"({"texts":["a","b"]})"),
              R"({"texts":["a","b"],"regions":[{"quad":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]]},)"
              R"({"quad":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]]}]})");
    // The count follows the texts, so two regions without a text are dropped, and an empty region
    // list is left out of the written JSON.
    EXPECT_EQ(result(R"({"texts":[],"regions":[{"quad":[]},{"quad":[]}]})"), R"({"texts":[]})");
    // Leaving out "regions" altogether is accepted above, but a region that is present must have
    // its quad. Column 28 is the closing brace of the empty region, the point where the field is
    // known to be absent.
    auto missing_quad = infra::json::read_text<WorkspacePpocrCloudResponse>(R"({"texts":["a"],"regions":[{}]})");
    EXPECT_EQ(missing_quad.message(), "missing field `quad` at line 1 column 28");
}

class LocalOcrTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_rapidocr_standin(standin_.path());
        models_ = testing::write_ppocr_models(runtime_.path());
        testing::write_solid_image(image_, 20, 10, {255, 255, 255});
        config_ = infra::config::AppConfig::defaults();
        config_.runtime.runtime_root = runtime_.path().string();
        config_.runtime.python_path = testing::isolated_python(standin_ / "env").string();
        // Without rows of its own a test gets an image with no text, which reads back as
        // {"texts":[]}.
        rows(R"({"rows": []})");
    }

    // The temporary stream closes at the end of the statement, so the whole JSON is on disk before
    // a child can read it. Opening it again truncates the previous rows.
    void rows(const std::string& json) { std::ofstream(runtime_ / "rows.json") << json; }

    Result<WorkspacePpocrResult> recognise(const std::string& image) {
        return run_workspace_ppocr_with_config(config_, image, local_.path());
    }

    // Folds success and failure into one string, so a table can hold either in the same column;
    // failures carry the prefix "error: ".
    std::string result_json(const std::string& image) {
        auto result = recognise(image);
        if (!result) return "error: " + result.message();
        return infra::json::write_text(*result);
    }

    // A tmp folder that was not created counts as nothing left over; the check comes first because
    // directory_iterator throws on a missing path.
    std::vector<std::string> leftover_scripts() {
        std::vector<std::string> names;
        if (!fs::exists(local_ / "tmp")) return names;
        for (const auto& entry : fs::directory_iterator(local_ / "tmp")) names.push_back(entry.path().filename().string());
        return names;
    }

    // Declaration order matters from here down: image_ and the environment entries are initialised
    // from the folders' paths, so the folders have to be constructed before them.
    TempFolder standin_;
    TempFolder runtime_;
    TempFolder local_;
    TempFolder images_;
    fs::path models_;
    // The space and the non-ASCII characters make the runs prove that the path reaches the child
    // process unchanged.
    fs::path image_ = images_ / "图片 one.png";
    infra::config::AppConfig config_;
    ScopedEnvironment python_path_{"PYTHONPATH", standin_.path().string()};
    ScopedEnvironment rows_{"STANDIN_ROWS", (runtime_ / "rows.json").string()};
    ScopedEnvironment log_{"STANDIN_LOG", (runtime_ / "standin.log").string()};
    ScopedEnvironment accepts_{"STANDIN_ACCEPTS", std::nullopt};
};

TEST_F(LocalOcrTest, LinesComeInReadingOrderWithTheirBoxes) {
    // Rows are given out of order. "higher" starts at y 1 and comes first; "left" and "right"
    // share y 12, so x 10 goes before x 50. Blank text, null text and a row with a box alone are
    // dropped. Coordinates are rounded to two decimals: 40.125 is an exact tie and goes to the
    // even 40.12, while 5.555 is stored just below its tie and gives 5.55. Two points A, B become
    // A, B, B, A, whereas three points repeat the last.
    rows(R"({"rows": [
        [[[50, 12], [90, 12], [90, 22], [50, 22]], "right", 0.9],
        [[[10, 12], [40, 12], [40, 22], [10, 22]], "left", 0.8],
        [[[70, 1], [99, 1], [99, 9], [70, 9]], "higher", 0.7],
        [[[0, 0], [1, 1]], "   ", 0.9],
        [[[0, 0]], null, 0.9],
        [[[5.555, 40.125], [8, 44]], "two points", 0.5],
        [[[1, 60], [2, 61], [3, 62]], "three points", 0.5],
        [[[1, 2]]]
    ]})");
    EXPECT_EQ(result_json(image_.string()),
              R"({"texts":["higher","left","right","two points","three points"],"regions":[)"
              R"({"quad":[[70.0,1.0],[99.0,1.0],[99.0,9.0],[70.0,9.0]]},)"
              R"({"quad":[[10.0,12.0],[40.0,12.0],[40.0,22.0],[10.0,22.0]]},)"
              R"({"quad":[[50.0,12.0],[90.0,12.0],[90.0,22.0],[50.0,22.0]]},)"
              R"({"quad":[[5.55,40.12],[8.0,44.0],[8.0,44.0],[5.55,40.12]]},)"
              R"({"quad":[[1.0,60.0],[2.0,61.0],[3.0,62.0],[3.0,62.0]]}]})");
    // The dictionary lost its byte-order mark and its empty lines, not its space.
    EXPECT_EQ(file_contents(runtime_ / "standin.log"), R"({"form": "character_dict", "keys": ["甲", "乙", " ", "丙"]})");
    // A run must take its temporary script away again, after success here and after the failures
    // tested below.
    EXPECT_TRUE(leftover_scripts().empty());
}

TEST_F(LocalOcrTest, ArrayBoxesAndConstructorForms) {
    rows(R"({"arrays": true, "rows": [[[[1, 2], [3, 4], [5, 6], [7, 8]], "数组", 0.9]]})");
    struct Case {
        std::optional<std::string> accepts;
        std::string form;
    };
    // With STANDIN_ACCEPTS unset the other tests log the form "character_dict". These values drive
    // the remaining forms, and the recognised text has to be the same whichever one was used.
    const Case cases[] = {{"rec_keys_path", "rec_keys_path"}, {"character_dict_path", "character_dict_path"}, {"", "none"}};
    for (const auto& c : cases) {
        // Lives for one pass of the loop and covers the fixture's own entry for the same variable
        // meanwhile.
        ScopedEnvironment accepts("STANDIN_ACCEPTS", c.accepts);
        EXPECT_EQ(result_json(image_.string()), R"({"texts":["数组"],"regions":[{"quad":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]]}]})");
        EXPECT_NE(file_contents(runtime_ / "standin.log").find("\"form\": \"" + c.form + "\""), std::string::npos) << c.form;
    }
}

TEST_F(LocalOcrTest, GbDictionaryAndNoText) {
    // The byte 0xBC cannot start a UTF-8 character, so this dictionary is unreadable as UTF-8 and
    // the keys in the log show that it was decoded as GB 18030 instead. Truncating replaces the
    // dictionary that SetUp wrote.
    std::ofstream(models_ / "ppocr_keys_v1.txt", std::ios::trunc) << "\xBC\xD7\n\xD2\xD2\n";  // 甲 乙 in GB 18030
    EXPECT_EQ(result_json(image_.string()), R"({"texts":[]})");
    EXPECT_EQ(file_contents(runtime_ / "standin.log"), R"({"form": "character_dict", "keys": ["甲", "乙"]})");
    // Null in place of a row list means that nothing was found, not that the run failed.
    rows(R"({"rows": null})");
    EXPECT_EQ(result_json(image_.string()), R"({"texts":[]})");
}

TEST_F(LocalOcrTest, ScriptFailuresReachThePage) {
    rows(R"({"crash": true})");
    auto crashed = recognise(image_.string());
    ASSERT_FALSE(crashed);
    EXPECT_TRUE(crashed.message().starts_with("文字识别失败：Traceback")) << crashed.message();
    // The traceback is passed on as far as its last line, which names the cause, and the image
    // path in it is intact.
    EXPECT_NE(crashed.message().find("RuntimeError: the model failed on " + image_.string()), std::string::npos);

    // The order of the two removals matters. With the cls file gone the message names that one
    // file; once the det file is gone too, the message about the whole model folder takes
    // precedence. Removing det first would give the folder message both times.
    fs::remove(models_ / "ch_ppocr_mobile_v2.0_cls_infer.onnx");
    EXPECT_EQ(recognise(image_.string()).message(),
              "missing model file: " + (models_ / "ch_ppocr_mobile_v2.0_cls_infer.onnx").string());

    fs::remove(models_ / "ch_PP-OCRv4_det_infer.onnx");
    EXPECT_EQ(recognise(image_.string()).message(),
              "未找到 PP-OCRv4 模型目录（" + models_.string() + "）。请先在首页完成「图片翻译」相关本地环境准备。");
    EXPECT_TRUE(leftover_scripts().empty());
}

// A folder where the interpreter should be is no interpreter: the user is
// told the runtime is missing, not that running it failed.
TEST_F(LocalOcrTest, AnInterpreterThatIsNoFileIsAMissingRuntime) {
    const auto layout = runtime_ / "envs/comfyui-default/bin/python3";
    fs::create_directories(layout);
    fs::create_directories(runtime_ / "folder-python");
    fs::create_symlink(runtime_ / "folder-python", runtime_ / "link-to-folder");
    struct Case {
        std::optional<std::string> configured;
        fs::path interpreter;
    };
    // With no configured path the interpreter is looked for in the layout under the runtime root.
    // The link case shows that links are followed to see what they point at, while the message
    // still names the path as configured.
    const Case cases[] = {
        {std::nullopt, layout},
        {(runtime_ / "folder-python").string(), runtime_ / "folder-python"},
        {(runtime_ / "link-to-folder").string(), runtime_ / "link-to-folder"},
        {(runtime_ / "absent-python").string(), runtime_ / "absent-python"},
    };
    for (const auto& c : cases) {
        config_.runtime.python_path = c.configured;
        EXPECT_EQ(recognise(image_.string()).message(),
                  "未找到运行时 Python：" + c.interpreter.string() + "。请确认本地运行时已安装。")
            << c.interpreter;
    }
    EXPECT_TRUE(leftover_scripts().empty());
}

TEST_F(LocalOcrTest, MissingPackageAndInterpreterLayout) {
    // Hides the fixture's PYTHONPATH, so the interpreter starts but cannot import the package.
    // That gives a message of its own, apart from the one for a missing interpreter.
    ScopedEnvironment no_standin("PYTHONPATH", std::nullopt);
    EXPECT_TRUE(recognise(image_.string()).message().starts_with("rapidocr_onnxruntime not importable: "));

    config_.runtime.python_path.reset();
    const auto interpreter = runtime_ / "envs/comfyui-default/bin/python3";
    EXPECT_EQ(recognise(image_.string()).message(),
              "未找到运行时 Python：" + interpreter.string() + "。请确认本地运行时已安装。");
    // Going up twice from envs/comfyui-default/bin/python3 gives envs/comfyui-default, the root in
    // which the environment is created. The same configuration that was just refused then works.
    testing::isolated_python(interpreter.parent_path().parent_path());
    ScopedEnvironment standin("PYTHONPATH", standin_.path().string());
    EXPECT_EQ(result_json(image_.string()), R"({"texts":[]})");
}

// A stand-in interpreter that prints what a test wants, for the readings of
// the output that a real script never gives.
TEST_F(LocalOcrTest, OutputReadings) {
    struct Case {
        std::string output;  // printed on standard output
        std::string errors;  // printed on standard error
        int status;
        std::string result;
    };
    // An "error" that is not empty wins even at exit status 0 and is also found on standard error;
    // an empty one counts as success. Texts without items come back without regions, while an item
    // without a box gets a quad of zeros. Output that is not valid JSON is a parse failure at
    // status 0 but is quoted as the failure text at status 3.
    const Case cases[] = {
        {R"({"texts":[],"error":""})", "", 0, R"({"texts":[]})"},
        {R"({"texts":["only"],"items":[]})", "", 0, R"({"texts":["only"]})"},
        {R"({"items":[{"text":"x"}]})", "", 0, R"({"texts":["x"],"regions":[{"quad":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]]}]})"},
        {R"({"error":"image not found: /x"})", "", 1, "error: image not found: /x"},
        {R"({"texts":[],"error":"said at exit 0"})", "", 0, "error: said at exit 0"},
        {"", R"({"error":"from stderr"})", 1, "error: from stderr"},
        {"", "", 0, "error: 解析 OCR 输出失败：syntax error while parsing value - unexpected end of input"},
        {R"({"texts":[]} trailing)", "", 0, "error: 解析 OCR 输出失败："},
        {"garbage \xff", "", 0, "error: 解析 OCR 输出失败："},
        {R"({"items":[{"text":"a","text":"b"}]})", "", 0, "error: 解析 OCR 输出失败：duplicate field `text`"},
        {"plain words", "", 3, "error: 文字识别失败：plain words"},
        {"", "", 3, "error: 文字识别失败（进程异常退出）。"},
    };
    const auto fake = runtime_ / "fake-python";
    config_.runtime.python_path = fake.string();
    for (const auto& c : cases) {
        // The output passes through files and cat, so quotes and raw bytes such as 0xFF need no
        // shell quoting; binary mode keeps them as they are.
        std::ofstream(runtime_ / "out.txt", std::ios::binary | std::ios::trunc) << c.output;
        std::ofstream(runtime_ / "err.txt", std::ios::binary | std::ios::trunc) << c.errors;
        std::ofstream(fake, std::ios::trunc) << "#!/bin/sh\ncat '" << (runtime_ / "out.txt").string() << "'\ncat '"
                                            << (runtime_ / "err.txt").string() << "' >&2\nexit " << c.status << "\n";
        // A newly created file has no execute permission, and without it the script could not be
        // started as the interpreter.
        fs::permissions(fake, fs::perms::owner_all);
        const std::string result = result_json(image_.string());
        // Compared by prefix because some expected texts stop where the parser's own wording
        // begins.
        EXPECT_TRUE(result.starts_with(c.result)) << c.output << " -> " << result;
    }
    EXPECT_TRUE(leftover_scripts().empty());
}

TEST_F(LocalOcrTest, TheCommandBodyChecksThePathFirst) {
    // This entry point takes no configuration, so the test cannot steer it to a prepared runtime.
    // The path has to be refused before the runtime is looked at, or the messages would depend on
    // the machine.
    EXPECT_EQ(run_workspace_ppocr_blocking("   ").message(), "图片路径不能为空。");
    EXPECT_EQ(run_workspace_ppocr_blocking(images_.path().string()).message(), "源图片不存在或不可读取。");
    EXPECT_EQ(run_workspace_ppocr_blocking((images_ / "none.png").string()).message(), "源图片不存在或不可读取。");
}

TEST(ScanScriptTest, TheProgramCarriesTheScriptFileByteForByte) {
    const std::string file =
        file_contents(std::filesystem::path(VANTRO_TEST_SUPPORT_DIR) / "../../src/core/media/ppocr_scan.py");
    ASSERT_FALSE(file.empty());
    // Quotes and backslashes are where a generated literal goes wrong.
    ASSERT_NE(file.find('\\'), std::string::npos);
    ASSERT_NE(file.find('"'), std::string::npos);
    EXPECT_EQ(kPpocrScanScript, file);
}

// Runs the script directly under the system interpreter with nothing set up for OCR, so both
// replies must come before the package or the models are needed. Status 2 marks wrong usage and 1
// a failed scan; the reason is JSON on standard output in both cases.
TEST(ScanScriptTest, UsageAndMissingImage) {
    TempFolder folder;
    std::ofstream(folder / "scan.py") << kPpocrScanScript;
    EXPECT_TRUE(kPpocrScanScript.starts_with("#!/usr/bin/env python3\n"));
    const auto run = [&](std::vector<std::string> arguments) {
        platform::ChildSpec spec;
        spec.program = "/usr/bin/python3";
        spec.arguments = {(folder / "scan.py").string()};
        spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
        spec.standard_output = platform::ChildOutput::capture();
        return platform::run_child(spec).value();
    };
    auto usage = run({"only-one"});
    EXPECT_EQ(usage.status.text(), "exit status: 2");
    EXPECT_EQ(usage.standard_output, "{\"error\": \"usage: ppocr_scan.py <image_path> <model_dir>\"}\n");
    auto missing = run({"/nonexistent/图.png", "/models", "ignored"});
    EXPECT_EQ(missing.status.text(), "exit status: 1");
    EXPECT_EQ(missing.standard_output, "{\"error\": \"image not found: /nonexistent/图.png\"}\n");
}

// Points the configuration at a local HTTP double, so a test can set the answer and then look at
// what was sent.
class CloudOcrTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = infra::config::AppConfig::defaults();
        // The two extra slashes make the requests depend on the base address being trimmed before
        // the path is joined to it.
        config_.cloud_api_base_url = cloud_.base_url() + "//";
        // The explicit length keeps the zero byte, which a plain C string would end at: 2 marker
        // bytes, 10 of text and the zero make 13. The upper-case extension must still map to
        // image/jpeg.
        std::ofstream(folder_ / "photo.JPG", std::ios::binary) << std::string("\xff\xd8jpeg bytes\0!", 13);
    }
    Result<WorkspacePpocrResult> recognise(const std::string& token, const std::string& image) {
        return run_workspace_ppocr_cloud_with_config(client_, config_, token, image);
    }
    // A later call within a test takes the place of the earlier answer.
    void reply(int status, std::string body) {
        cloud_.always("POST", "/ocr/workspace", CloudAnswer::json(std::move(body), status));
    }
    std::vector<testing::RecordedRequest> ocr_requests() const { return cloud_.requests_to("POST", "/ocr/workspace"); }

    CloudDouble cloud_;
    infra::http::Client client_;
    TempFolder folder_;
    infra::config::AppConfig config_;
};

TEST_F(CloudOcrTest, SendsOneImagePartWithTheBearerToken) {
    reply(200, R"({"texts":["标题","b"],"regions":[{"quad":[[1,2],[3,4],[5,6],[7,8],[9,9]]}],"extra":1})");
    // The blanks around the token and the path are there to be trimmed; the header check below
    // expects "Bearer token-123" with single spacing.
    auto result = recognise("  token-123 ", " " + (folder_ / "photo.JPG").string());
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(infra::json::write_text(*result),
              R"({"texts":["标题","b"],"regions":[{"quad":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]]},)"
              R"({"quad":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]]}]})");
    const auto requests = ocr_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/ocr/workspace") << "trailing slashes of the base are dropped";
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-123");
    EXPECT_TRUE(requests[0].header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
    ASSERT_EQ(requests[0].parts.size(), 1u);
    EXPECT_EQ(requests[0].parts[0].name, "image");
    EXPECT_EQ(requests[0].parts[0].file_name, "photo.JPG");
    EXPECT_EQ(requests[0].parts[0].content_type, "image/jpeg");
    EXPECT_EQ(requests[0].parts[0].bytes, std::string("\xff\xd8jpeg bytes\0!", 13));
    EXPECT_FALSE(requests[0].header("x-locale"));
}

TEST_F(CloudOcrTest, RepliesThatAreNotResults) {
    const std::string image = (folder_ / "photo.JPG").string();
    // Longer than the 1200 characters of a failed reply that the message quotes, so the cut is
    // visible. The unparsable reply below has 306 characters and is cut at 240.
    const std::string long_body(1500, 'e');
    reply(401, long_body);
    EXPECT_EQ(recognise("t", image).message(), "cloud workspace ocr failed (401): " + long_body.substr(0, 1200));
    const std::string not_json = "<html>" + std::string(300, 'x');
    reply(200, not_json);
    auto parsed = recognise("t", image);
    EXPECT_TRUE(parsed.message().starts_with("failed to parse workspace ocr response: ")) << parsed.message();
    EXPECT_TRUE(parsed.message().ends_with("; body=" + not_json.substr(0, 240))) << parsed.message();
    reply(200, R"({"regions":[]})");
    EXPECT_TRUE(recognise("t", image).message().starts_with("failed to parse workspace ocr response: missing field `texts`"));
    // 0xE9 followed by a quote is not valid UTF-8. That single byte becomes U+FFFD, written EF BF
    // BD, before the JSON is parsed, so the closing quote survives and the reply still counts as a
    // result.
    reply(200, std::string(R"({"texts":["caf)") + "\xe9" + R"("]})");
    EXPECT_EQ(infra::json::write_text(recognise("t", image).value()), "{\"texts\":[\"caf\xEF\xBF\xBD\"],\"regions\":[{\"quad\":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]]}]}")
        << "the body is read as UTF-8 with replacements";
}

TEST_F(CloudOcrTest, RefusalsBeforeAnyRequest) {
    EXPECT_EQ(recognise("   ", (folder_ / "photo.JPG").string()).message(), "请先登录后再使用云端文字识别。");
    EXPECT_EQ(recognise("t", "").message(), "源图片不存在或不可读取。");
    EXPECT_EQ(recognise("t", folder_.path().string()).message(), "源图片不存在或不可读取。");
    // The token goes into a header line, which CR LF would end, so it is refused rather than sent.
    EXPECT_EQ(recognise("t\r\nX-Injected: 1", (folder_ / "photo.JPG").string()).message(),
              "invalid access token: control characters are not allowed");
    // Has to come before the address changes below, while the double is still the server that
    // would have received a request.
    EXPECT_TRUE(ocr_requests().empty());
    config_.cloud_api_base_url = "http://127.0.0.1:9/api";
    EXPECT_TRUE(recognise("t", (folder_ / "photo.JPG").string()).message().starts_with("failed to request cloud workspace ocr: "));
}

}  // namespace
}  // namespace vantro::core::media
