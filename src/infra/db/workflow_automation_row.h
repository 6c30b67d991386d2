// One record of the batch automation that the page drives: stored in
// `workflow_automation_tasks`, sent by the page to create and update records
// and returned to it unchanged. The native side reads only the kinds of its
// values; what the statuses and the JSON texts mean is the page's matter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "infra/json/record.h"

namespace vantro::infra::db {

struct WorkflowAutomationTaskRow {
    std::string id;
    std::string batch_id;
    std::string source_image_path;
    std::string product_id;
    // Added to the table later than the other columns: a page may leave them
    // out (they read as empty), though null is still refused.
    std::string product_name;
    std::string product_base_image_path;
    std::string status;            // "queued" and "running" are the native side's; others are the page's
    std::string config_json;       // JSON text, never parsed here
    std::string nodes_state_json;  // JSON text, never parsed here
    std::int32_t executed_nodes = 0;
    std::int32_t failed_nodes = 0;
    std::optional<std::string> error_message;
    std::int64_t created_at = 0;  // Unix milliseconds
    std::int64_t updated_at = 0;  // Unix milliseconds

    bool operator==(const WorkflowAutomationTaskRow&) const = default;

    static const json::RecordDescriptor<WorkflowAutomationTaskRow>& descriptor();
};

}  // namespace vantro::infra::db
