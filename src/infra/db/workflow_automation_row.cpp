/*
 * Binds the JSON keys of an automation record to the struct's members in one table, which the JSON
 * layer takes through descriptor(). A member left out of the table has no key there, so a new
 * column needs an entry here as well as in the struct and the SQL.
 */
#include "infra/db/workflow_automation_row.h"

namespace vantro::infra::db {

using json::field;
using json::Presence;

const json::RecordDescriptor<WorkflowAutomationTaskRow>& WorkflowAutomationTaskRow::descriptor() {
    using AutomationRow = WorkflowAutomationTaskRow;
    // Built on the first call and kept until the process ends, so the reference handed out stays
    // valid.
    static const json::RecordDescriptor<AutomationRow> d{
        "WorkflowAutomationTaskRow",
        {
            field("id", &AutomationRow::id),
            field("batchId", &AutomationRow::batch_id),
            field("sourceImagePath", &AutomationRow::source_image_path),
            field("productId", &AutomationRow::product_id),
            field("productName", &AutomationRow::product_name, Presence::Defaulted),
            field("productBaseImagePath", &AutomationRow::product_base_image_path, Presence::Defaulted),
            field("status", &AutomationRow::status),
            field("configJson", &AutomationRow::config_json),
            field("nodesStateJson", &AutomationRow::nodes_state_json),
            field("executedNodes", &AutomationRow::executed_nodes),
            field("failedNodes", &AutomationRow::failed_nodes),
            field("errorMessage", &AutomationRow::error_message, Presence::Optional),
            field("createdAt", &AutomationRow::created_at),
            field("updatedAt", &AutomationRow::updated_at),
        }};
    return d;
}

}  // namespace vantro::infra::db
