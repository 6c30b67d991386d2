// Text recognition in one image: locally, by the scan script run with the
// managed runtime's interpreter, or through the cloud service. Both answer
// the recognised lines in reading order with one four-point box per line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/config/app_config.h"
#include "infra/http/http_client.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::core::media {

// A point is [x, y]; a quad is four of them.
using Point = std::vector<double>;
using Quad = std::vector<Point>;

struct WorkspacePpocrRegion {
    Quad quad;

    static const infra::json::RecordDescriptor<WorkspacePpocrRegion>& descriptor();
    bool operator==(const WorkspacePpocrRegion&) const = default;
};

// `regions` is left out of the JSON when there are none.
struct WorkspacePpocrResult {
    std::vector<std::string> texts;
    std::optional<std::vector<WorkspacePpocrRegion>> regions;

    static const infra::json::RecordDescriptor<WorkspacePpocrResult>& descriptor();
};

// What the scan script prints.
struct ScanScriptItem {
    std::string text;
    Quad quad;

    static const infra::json::RecordDescriptor<ScanScriptItem>& descriptor();
};

struct ScanScriptJson {
    std::vector<std::string> texts;
    std::vector<ScanScriptItem> items;
    std::optional<std::string> error;

    static const infra::json::RecordDescriptor<ScanScriptJson>& descriptor();
};

// The cloud's reply.
struct WorkspacePpocrCloudRegion {
    Quad quad;

    static const infra::json::RecordDescriptor<WorkspacePpocrCloudRegion>& descriptor();
};

struct WorkspacePpocrCloudResponse {
    std::vector<std::string> texts;
    std::vector<WorkspacePpocrCloudRegion> regions;

    static const infra::json::RecordDescriptor<WorkspacePpocrCloudResponse>& descriptor();
};

// The scan script, byte for byte as it is written out: ppocr_scan.py beside
// this file, compiled in so the program needs no file of its own beside it.
extern const std::string_view kPpocrScanScript;

// The first four entries only; an entry of fewer than two numbers is
// skipped; the last point (or (0, 0)) fills up to four.
Quad normalize_quad(const std::vector<Point>& points);

WorkspacePpocrResult cloud_reply_to_result(const WorkspacePpocrCloudResponse& reply);

// The model folder under the runtime root: comfyui/models/ocr/ppocrv4.
std::filesystem::path ppocr_model_folder(const infra::config::AppConfig& config);

// The local recognition with a configuration at hand; `image_path` is
// stripped and names a regular file; the script goes to the private
// temporary folder under `local_folder` (the application's `.local`).
Result<WorkspacePpocrResult> run_workspace_ppocr_with_config(const infra::config::AppConfig& config,
                                                             const std::string& image_path,
                                                             const std::filesystem::path& local_folder);

// The command's body: checks the path, loads the configuration afresh.
Result<WorkspacePpocrResult> run_workspace_ppocr_blocking(std::string_view image_path);

// The cloud recognition's request, or the text that refuses it before anything is sent.
Result<infra::http::Request> workspace_ppocr_cloud_request(const infra::config::AppConfig& config,
                                                           std::string_view access_token, std::string_view image_path);
// The cloud recognition's result from the exchange's outcome.
Result<WorkspacePpocrResult> workspace_ppocr_cloud_result(const infra::http::Outcome& outcome);

// The cloud recognition through `client`, waiting for the answer (never on
// the client's own thread). The command itself does not wait: it starts the
// request on the shared client and answers from its completion.
Result<WorkspacePpocrResult> run_workspace_ppocr_cloud_with_config(const infra::http::Client& client,
                                                                   const infra::config::AppConfig& config,
                                                                   std::string_view access_token,
                                                                   std::string_view image_path);

}  // namespace vantro::core::media
