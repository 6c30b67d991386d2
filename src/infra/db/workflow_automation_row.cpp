#include "infra/db/workflow_automation_row.h"

namespace vantro::infra::db {

using json::field;
using json::Presence;

const json::RecordDescriptor<WorkflowAutomationTaskRow>& WorkflowAutomationTaskRow::descriptor() {
    using Row = WorkflowAutomationTaskRow;
    static const json::RecordDescriptor<Row> d{
        "WorkflowAutomationTaskRow",
        {
            field("id", &Row::id),
            field("batchId", &Row::batch_id),
            field("sourceImagePath", &Row::source_image_path),
            field("productId", &Row::product_id),
            field("productName", &Row::product_name, Presence::Defaulted),
            field("productBaseImagePath", &Row::product_base_image_path, Presence::Defaulted),
            field("status", &Row::status),
            field("configJson", &Row::config_json),
            field("nodesStateJson", &Row::nodes_state_json),
            field("executedNodes", &Row::executed_nodes),
            field("failedNodes", &Row::failed_nodes),
            field("errorMessage", &Row::error_message, Presence::Optional),
            field("createdAt", &Row::created_at),
            field("updatedAt", &Row::updated_at),
        }};
    return d;
}

}  // namespace vantro::infra::db
