#include "core/cloud_sync/task_output.h"

#include <string>

#include "core/task/input_tokens.h"

namespace vantro::core::cloud_sync {
namespace {

constexpr std::string_view kSubmittedMessage = "cloud task submitted";

// The task input without its reserved keys (token, points bookkeeping,
// staging files) and without the page's token: only the top level carries
// them, and the output is stored and shown to the page.
JsonValue echo_of_input(const JsonValue& input) {
    if (!input.is_object()) return input;
    JsonValue echo = JsonValue::object();
    for (const auto& [key, value] : input.items()) {
        if (key.starts_with("__") || key == task::kInputAccessTokenKey) continue;
        echo[key] = value;
    }
    return echo;
}

}  // namespace

JsonValue build_task_output(const task::Task& task, const infra::cloud_api::CloudTaskResponse& response) {
    const JsonValue* cloud_output = response.output && response.output->is_object() ? &*response.output : nullptr;

    JsonValue output = JsonValue::object();
    output["primaryAsset"] = nullptr;
    output["assets"] = JsonValue::array();
    output["assetCount"] = 0;

    output["message"] = std::string(kSubmittedMessage);
    if (cloud_output != nullptr) {
        if (auto message = cloud_output->find("message"); message != cloud_output->end() && message->is_string())
            output["message"] = *message;
    }
    output["resultText"] = response.result_text ? JsonValue(*response.result_text) : JsonValue(nullptr);
    output["productType"] = task.product_type;
    output["cloudTaskId"] = response.id;
    output["provider"] = response.provider;
    output["providerTaskId"] = response.provider_task_id;

    if (cloud_output != nullptr && cloud_output->contains("echo")) output["echo"] = cloud_output->at("echo");
    else output["echo"] = echo_of_input(task.input);
    return output;
}

}  // namespace vantro::core::cloud_sync
