/*
 * Reads the text in an image either with a local Python script or through the cloud service, and
 * brings both answers into one result type. The local road checks interpreter and models, writes
 * the script to a private temporary file, runs it and parses the JSON it prints. The cloud road is
 * split into building the request, sending it and reading the outcome, so the first and last steps
 * work without a network. Both pass region corners through `normalize_quad`, so a region in a
 * result has four points.
 */
#include "core/media/text_recognition.h"

#include <sys/stat.h>
#include <unistd.h>


#include <fmt/format.h>

#include "core/media/file_naming.h"
#include "infra/cloud_api/content_types.h"
#include "infra/config/paths.h"
#include "infra/http/http_client.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/private_temp.h"
#include "platform/utf8.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using infra::json::field;
using infra::json::Presence;

// These two limits cap how much of a reply body is quoted in an error message, in characters
// rather than bytes: the shorter for a reply that does not parse, the longer for a refused
// request.
constexpr std::size_t kParseBodyChars = 240;
constexpr std::size_t kStatusBodyChars = 1200;
constexpr auto kCloudTimeout = std::chrono::seconds(180);

std::string strip(std::string_view text) { return std::string(platform::trim_white_space(text)); }

// `stat` follows symbolic links, so a link to a regular file passes, while a folder or a dangling
// link does not.
bool is_regular_file(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// True for a file of whatever kind, folders included; a path that cannot be examined counts as
// absent.
bool path_exists(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Deletes the script file when the call ends, whichever way it ends.
struct ScriptFileGuard {
    // An empty path means there is nothing to delete. The guard must not be copied, since each
    // copy would unlink the same path when it ends.
    fs::path path;
    ~ScriptFileGuard() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

Status write_script(platform::TempFile& file) {
    TRY(platform::write_all(file.fd.get(), kPpocrScanScript));
    // Releasing the descriptor first hands it over to this `close`, so the TempFile does not close
    // it a second time. The result is checked because some write errors are reported only on
    // closing, and Python would then run a cut-off script.
    if (::close(file.fd.release()) != 0) return Error{platform::os_error_text(errno)};
    return ok();
}

// The `error` of a script output that reads as ScanScriptJson, when not empty.
std::optional<std::string> script_error(const std::string& output) {
    // Text that is not such JSON is no failure here: the caller tries this on both output streams
    // and falls back to the raw text.
    auto parsed = infra::json::read_text<ScanScriptJson>(output);
    if (!parsed || !parsed->error || parsed->error->empty()) return std::nullopt;
    return parsed->error;
}

}  // namespace

const infra::json::RecordDescriptor<WorkspacePpocrRegion>& WorkspacePpocrRegion::descriptor() {
    static const infra::json::RecordDescriptor<WorkspacePpocrRegion> d{"WorkspacePpocrRegion",
                                                                       {field("quad", &WorkspacePpocrRegion::quad)}};
    return d;
}

const infra::json::RecordDescriptor<WorkspacePpocrResult>& WorkspacePpocrResult::descriptor() {
    // `skip_when_none` leaves the `regions` key out when there are no regions, so a reader can
    // tell "no positions known" from an empty list.
    static const infra::json::RecordDescriptor<WorkspacePpocrResult> d{
        "WorkspacePpocrResult",
        {field("texts", &WorkspacePpocrResult::texts),
         field("regions", &WorkspacePpocrResult::regions, Presence::Optional).skip_when_none()}};
    return d;
}

const infra::json::RecordDescriptor<ScanScriptItem>& ScanScriptItem::descriptor() {
    static const infra::json::RecordDescriptor<ScanScriptItem> d{
        "ScanScriptItem",
        {field("text", &ScanScriptItem::text), field("quad", &ScanScriptItem::quad, Presence::Defaulted)}};
    return d;
}

const infra::json::RecordDescriptor<ScanScriptJson>& ScanScriptJson::descriptor() {
    static const infra::json::RecordDescriptor<ScanScriptJson> d{
        "ScanScriptJson",
        {field("texts", &ScanScriptJson::texts, Presence::Defaulted),
         field("items", &ScanScriptJson::items, Presence::Defaulted),
         field("error", &ScanScriptJson::error, Presence::Optional)}};
    return d;
}

const infra::json::RecordDescriptor<WorkspacePpocrCloudRegion>& WorkspacePpocrCloudRegion::descriptor() {
    static const infra::json::RecordDescriptor<WorkspacePpocrCloudRegion> d{
        "WorkspacePpocrCloudRegion", {field("quad", &WorkspacePpocrCloudRegion::quad)}};
    return d;
}

const infra::json::RecordDescriptor<WorkspacePpocrCloudResponse>& WorkspacePpocrCloudResponse::descriptor() {
    static const infra::json::RecordDescriptor<WorkspacePpocrCloudResponse> d{
        "WorkspacePpocrCloudResponse",
        {field("texts", &WorkspacePpocrCloudResponse::texts),
         field("regions", &WorkspacePpocrCloudResponse::regions, Presence::Defaulted)}};
    return d;
}

// Turns a list of points of whatever length into exactly four. Only the first four entries are
// looked at; those with fewer than two numbers are skipped and further coordinates dropped. Gaps
// are filled with the last good point, so [[1,2],[3],[5,6]] becomes (1,2), (5,6), (5,6), (5,6),
// and an empty list becomes four times (0,0).
Quad normalize_quad(const std::vector<Point>& points) {
    Quad quad;
    for (std::size_t index = 0; index < points.size() && index < 4; ++index) {
        if (points[index].size() < 2) continue;
        quad.push_back({points[index][0], points[index][1]});
    }
    while (quad.size() < 4) quad.push_back(quad.empty() ? Point{0, 0} : quad.back());
    return quad;
}

// Keeps `regions[i]` paired with `texts[i]` even when the service sends unequal counts. Three
// texts with one region repeat that region three times, texts with no region get all-zero corners,
// and surplus regions are cut off. With no texts at all, `regions` stays unset.
WorkspacePpocrResult cloud_reply_to_result(const WorkspacePpocrCloudResponse& reply) {
    std::vector<WorkspacePpocrRegion> regions;
    regions.reserve(reply.regions.size());
    for (const auto& region : reply.regions) regions.push_back({normalize_quad(region.quad)});
    while (regions.size() < reply.texts.size())
        regions.push_back(regions.empty() ? WorkspacePpocrRegion{normalize_quad({})} : regions.back());
    regions.resize(reply.texts.size());
    WorkspacePpocrResult result;
    result.texts = reply.texts;
    if (!regions.empty()) result.regions = std::move(regions);
    return result;
}

fs::path ppocr_model_folder(const infra::config::AppConfig& config) {
    return infra::config::resolve_runtime_root(config.runtime) / "comfyui" / "models" / "ocr" / "ppocrv4";
}

Result<WorkspacePpocrResult> run_workspace_ppocr_with_config(const infra::config::AppConfig& config,
                                                             const std::string& image_path,
                                                             const fs::path& local_folder) {
    // When no interpreter resolves, the configured location takes its place, so the check below
    // still has a path to name in its message.
    const fs::path interpreter = infra::config::resolve_python_path(config.runtime)
                                     .value_or(infra::config::python_executable(config.runtime));
    // A folder or anything else in the interpreter's place is no runtime:
    // running it could only fail with a less helpful text.
    if (!platform::is_regular_file_at(interpreter))
        return fail("未找到运行时 Python：{}。请确认本地运行时已安装。", path_text(interpreter));
    const fs::path models = ppocr_model_folder(config);
    // One model file stands for the whole folder: its presence is all that is tested here, and the
    // folder's path is what the script receives.
    if (!path_exists(models / "ch_PP-OCRv4_det_infer.onnx"))
        return fail("未找到 PP-OCRv4 模型目录（{}）。请先在首页完成「图片翻译」相关本地环境准备。",
                    path_text(models));

    auto script = platform::create_private_temp_file(local_folder, "quorvel_ppocr_scan_", ".py");
    if (!script) return fail("写入 OCR 脚本失败：{}", script.message());
    // Set up before the script is written, so a failed write removes the file too. It lives until
    // the function returns, which is after the child has ended and no longer needs the script.
    ScriptFileGuard guard{script->path};
    if (auto written = write_script(*script); !written) return fail("写入 OCR 脚本失败：{}", written.message());

    platform::ChildSpec spec;
    spec.program = interpreter;
    // The order is a contract with the script, which sees the image path as its first argument and
    // the model folder as its second.
    spec.arguments = {script->path.string(), image_path, models.string()};
    // Python otherwise picks its output encoding from the locale, where recognised Chinese text
    // could fail to print or arrive in another encoding than the UTF-8 expected below.
    spec.environment = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};
    spec.standard_output = platform::ChildOutput::capture();
    spec.standard_error = platform::ChildOutput::capture();
    auto run = platform::run_child(spec);
    if (!run) return fail("执行 OCR 失败：{}", run.message());

    // Invalid bytes are replaced rather than refused, so a stray byte in a message does not hide
    // the rest of it.
    const std::string output = strip(platform::to_utf8_lossy(run->standard_output));
    const std::string errors = strip(platform::to_utf8_lossy(run->standard_error));
    if (run->status.success()) {
        auto parsed = infra::json::read_text<ScanScriptJson>(output);
        if (!parsed) return fail("解析 OCR 输出失败：{}", parsed.message());
        // The script may end with success and still report an error in its JSON, which counts as a
        // failure.
        if (parsed->error && !parsed->error->empty()) return Error{*parsed->error};
        WorkspacePpocrResult result;
        // Without items there are only plain texts, so `regions` stays unset. With items, the loop
        // below fills texts and regions together and `parsed->texts` is not used.
        if (parsed->items.empty()) {
            result.texts = std::move(parsed->texts);
            return result;
        }
        std::vector<WorkspacePpocrRegion> regions;
        for (auto& item : parsed->items) {
            result.texts.push_back(std::move(item.text));
            regions.push_back({normalize_quad(item.quad)});
        }
        result.regions = std::move(regions);
        return result;
    }
    // From the most to the least specific: the script's own error on standard output, then on
    // standard error, then raw standard error, which may hold a Python traceback, then raw
    // standard output, and a fixed text when both are empty.
    if (auto error = script_error(output)) return Error{*error};
    if (auto error = script_error(errors)) return Error{*error};
    if (!errors.empty()) return fail("文字识别失败：{}", errors);
    if (!output.empty()) return fail("文字识别失败：{}", output);
    return Error{"文字识别失败（进程异常退出）。"};
}

// The image is checked before the configuration is loaded, so a bad path is reported as such even
// when the configuration cannot be read. The call returns only once the script has ended.
Result<WorkspacePpocrResult> run_workspace_ppocr_blocking(std::string_view image_path) {
    const std::string image = strip(image_path);
    if (image.empty()) return Error{"图片路径不能为空。"};
    if (!is_regular_file(image)) return Error{"源图片不存在或不可读取。"};
    const auto config = TRY(infra::config::AppConfig::load());
    return run_workspace_ppocr_with_config(config, image, infra::config::app_root() / ".local");
}

Result<infra::http::Request> workspace_ppocr_cloud_request(const infra::config::AppConfig& config,
                                                           std::string_view access_token,
                                                           std::string_view image_path) {
    const std::string image = strip(image_path);
    const std::string token = strip(access_token);
    if (token.empty()) return Error{"请先登录后再使用云端文字识别。"};
    TRY(infra::cloud_api::check_access_token(token));
    if (!is_regular_file(image)) return Error{"源图片不存在或不可读取。"};
    // The client reads the file while sending; one it cannot open fails here, in this command's words.
    if (::access(image.c_str(), R_OK) != 0) return fail("failed to read image file: {}", platform::os_error_text(errno));

    infra::http::FormPart part;
    part.name = "image";
    auto name = file_name_of(image);
    // A file name that is not valid UTF-8 is replaced, since it goes into the form's headers as
    // text.
    part.file_name = name && platform::is_valid_utf8(*name) ? *name : "image.png";
    // Taken from the name being sent, not from the path, so that name and type agree within the
    // form part.
    part.content_type = infra::cloud_api::image_mime_for_path(*part.file_name);
    // Storing a path instead of a string makes this part a file to send rather than literal text.
    part.content = std::filesystem::path(image);

    infra::http::Request request;
    request.method = infra::http::Method::Post;
    // Trimming the base first avoids a double slash when the configured address ends in one.
    request.url = std::string(infra::http::trim_trailing_slashes(config.cloud_api_base_url)) + "/ocr/workspace";
    request.bearer_token = token;
    request.form.push_back(std::move(part));
    infra::http::TimeLimits limits;
    limits.total = kCloudTimeout;
    request.limits = limits;
    return request;
}

Result<WorkspacePpocrResult> workspace_ppocr_cloud_result(const infra::http::Outcome& outcome) {
    // No usable response arrived. A failure while reading the body means the server had begun to
    // answer, so it gets its own wording apart from a request that failed earlier.
    if (!outcome) {
        const auto& failure = outcome.failure();
        if (failure.kind == infra::http::FailureKind::Body)
            return fail("failed to read workspace ocr response body: {}", failure.detail);
        return fail("failed to request cloud workspace ocr: {}", failure.detail);
    }
    const std::string body = platform::to_utf8_lossy(outcome->body);
    // The status is tested before parsing, because an error reply need not have the shape of a
    // recognition result; its body is quoted instead.
    if (!outcome->is_success())
        return fail("cloud workspace ocr failed ({}): {}", outcome->status,
                    platform::first_characters(body, kStatusBodyChars));
    auto reply = infra::json::read_text<WorkspacePpocrCloudResponse>(body);
    if (!reply)
        return fail("failed to parse workspace ocr response: {}; body={}", reply.message(),
                    platform::first_characters(body, kParseBodyChars));
    return cloud_reply_to_result(*reply);
}

Result<WorkspacePpocrResult> run_workspace_ppocr_cloud_with_config(const infra::http::Client& client,
                                                                   const infra::config::AppConfig& config,
                                                                   std::string_view access_token,
                                                                   std::string_view image_path) {
    // Refused input returns here, so nothing is sent without a token or a readable image.
    const auto request = TRY(workspace_ppocr_cloud_request(config, access_token, image_path));
    return workspace_ppocr_cloud_result(client.send(request));
}

}  // namespace vantro::core::media
