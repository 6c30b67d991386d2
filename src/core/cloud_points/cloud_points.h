// Points of cloud tasks: the charge before a task is submitted and the
// refund when it does not succeed. The service knows a charge by the client
// task id and, for a retried task, its ledger cycle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/task/task_model.h"
#include "infra/config/app_config.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::core::cloud_points {

using task::JsonValue;

// The answer of a debit.
struct CloudTaskDebitResponse {
    std::int32_t cost = 0;
    std::int32_t balance_after = 0;
    bool skipped = false;
    bool already_debited = false;

    static const infra::json::RecordDescriptor<CloudTaskDebitResponse>& descriptor();
};

// How a debit ended. A debit whose answer never came (time-out, dropped
// connection, a 5xx) may have charged: `possibly_charged` tells the caller
// to refund as for a charge when the task goes no further.
struct DebitAttempt {
    Result<CloudTaskDebitResponse> result;  // a failure's text is for the user
    bool possibly_charged = false;          // only for a failed result
};

// POST {base}/points/cloud-task/debit.
DebitAttempt debit_points(const infra::config::AppConfig& config, std::string_view access_token,
                          std::string_view client_task_id, std::string_view product_type, std::string_view model_key,
                          const std::optional<JsonValue>& billing_factors,
                          const std::optional<std::string>& ledger_cycle);

// "failed to parse cloud points debit response: {}; body={}": the reader's
// message with its position, then the whole body.
std::string parse_debit_response(std::string_view reader_error, std::string_view body);

// POST {base}/points/cloud-task/refund; the body of the answer is not read.
Status request_refund(const infra::config::AppConfig& config, std::string_view access_token,
                      std::string_view client_task_id, const std::optional<std::string>& ledger_cycle);

// The trimmed "__cloudPointsLedgerCycle" of a task input; none when missing, not text or blank.
std::optional<std::string> ledger_cycle_of(const JsonValue& input);

// The clear access token of a task input: none when "__cloudAccessToken" is
// missing, not text, or cannot be unprotected with the key in `key_folder`.
std::optional<std::string> access_token_of(const JsonValue& input, const std::filesystem::path& key_folder);

// Refunds the task's points with its own stored token and marks them
// refunded ("__cloudPointsDebited" false, points spent 0). Fails only when
// the task cannot be loaded; a refused or unsent refund is logged.
Status refund_task_points(const task::TaskRepository& tasks, const infra::config::AppConfig& config,
                          const std::filesystem::path& key_folder, std::string_view task_id);

}  // namespace vantro::core::cloud_points
