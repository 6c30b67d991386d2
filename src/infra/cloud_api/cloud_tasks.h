// The cloud task API: create a task (JSON or a multipart upload of its
// files), read one back, read many in one batch, and find a task by the
// client's own id after a multipart create whose answer was lost. Every call
// blocks its thread and keeps nothing between calls. The bearer token goes in
// the Authorization header only, never into a text this module returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/config/app_config.h"
#include "infra/http/http_client.h"
#include "infra/json/json_node.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::infra::cloud_api {

using json::JsonValue;

// The cloud's report of one cloud task.
struct CloudTaskResponse {
    std::string id;
    std::optional<std::string> inference_model_key;
    std::string provider;
    std::string provider_task_id;
    // Compared exactly: "running", "success", "failed", "canceled"; any other
    // word is an unfinished state that is not running.
    std::string status;
    std::optional<std::string> result_text;
    std::optional<JsonValue> output;  // null counts as none
    std::optional<std::string> error_message;
    std::optional<std::uint64_t> poll_after_ms;
    std::optional<std::string> client_task_id;

    static const json::RecordDescriptor<CloudTaskResponse>& descriptor();
};

// The service's error body.
struct NestHttpErrorBody {
    std::optional<std::string> message;

    static const json::RecordDescriptor<NestHttpErrorBody>& descriptor();
};

// The limits of the cloud API client: 15 s for the answer to arrive, 15 s
// more for its body, 10 s to connect. Texts returned by the calls hold the
// failure's kind and address, never the token.
http::ClientOptions cloud_api_client_options();
// The multipart create's: 300 s and 300 s, no connect limit of its own.
http::ClientOptions multipart_client_options();

// The files of a multipart create; each part is read from disk while sending.
struct MultipartFiles {
    std::optional<std::filesystem::path> image;
    std::optional<std::filesystem::path> reference_image;
    std::optional<std::filesystem::path> reference_video;
    std::vector<std::filesystem::path> extra_product_images;
};

// POST {base}/tasks with {"clientTaskId","input","productType"}.
Result<CloudTaskResponse> create_task(const config::AppConfig& config, std::string_view access_token,
                                      std::string_view product_type, std::string_view client_task_id,
                                      const JsonValue& input);

// POST {base}/tasks/multipart; after a failure that may have reached the
// service (a time-out, a connection closed before the answer, an answer
// whose text says so), the task is looked up by its client task id. A file
// that cannot be read fails before anything is sent. `client_options` are
// the multipart client's limits (shorter ones in tests).
Result<CloudTaskResponse> create_task_multipart(const config::AppConfig& config, std::string_view access_token,
                                                std::string_view product_type, std::string_view client_task_id,
                                                const JsonValue& input, const MultipartFiles& files,
                                                const http::ClientOptions& client_options = multipart_client_options());

// POST {base}/tasks/query with {"taskIds":[...]}; the records in the answer's order.
Result<std::vector<CloudTaskResponse>> query_tasks(const config::AppConfig& config, std::string_view access_token,
                                                   const std::vector<std::string>& cloud_task_ids);

// GET {base}/tasks/{id}, the id as one percent-encoded path segment, so no
// id can move the request along the path.
Result<CloudTaskResponse> poll_task(const config::AppConfig& config, std::string_view access_token,
                                    std::string_view cloud_task_id);

}  // namespace vantro::infra::cloud_api
