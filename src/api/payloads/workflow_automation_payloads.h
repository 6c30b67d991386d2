// Request records of the workflow automation commands. The record they carry,
// `WorkflowAutomationTaskRow`, is also what those commands return; it lives
// with the database layer that stores it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "infra/db/workflow_automation_row.h"
#include "infra/json/record.h"

namespace vantro::api {

using infra::db::WorkflowAutomationTaskRow;
using infra::json::RecordDescriptor;

// create_workflow_automation_tasks: the rows in insertion order.
struct CreateWorkflowAutomationTasksPayload {
    std::vector<WorkflowAutomationTaskRow> tasks;

    static const RecordDescriptor<CreateWorkflowAutomationTasksPayload>& descriptor();
};

// update_workflow_automation_task: the row's whole new state. With
// `expected_status` the row is written only while its stored status is that
// one, so two windows, or a second press, never both start one record.
struct UpdateWorkflowAutomationTaskPayload {
    WorkflowAutomationTaskRow task;
    std::optional<std::string> expected_status;

    static const RecordDescriptor<UpdateWorkflowAutomationTaskPayload>& descriptor();
};

// get_workflow_automation_task
struct GetWorkflowAutomationTaskPayload {
    std::string id;

    static const RecordDescriptor<GetWorkflowAutomationTaskPayload>& descriptor();
};

}  // namespace vantro::api
