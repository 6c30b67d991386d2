#include "api/payloads/workflow_automation_payloads.h"

namespace vantro::api {

using infra::json::field;

const RecordDescriptor<CreateWorkflowAutomationTasksPayload>& CreateWorkflowAutomationTasksPayload::descriptor() {
    static const RecordDescriptor<CreateWorkflowAutomationTasksPayload> d{
        "CreateWorkflowAutomationTasksPayload", {field("tasks", &CreateWorkflowAutomationTasksPayload::tasks)}};
    return d;
}

const RecordDescriptor<UpdateWorkflowAutomationTaskPayload>& UpdateWorkflowAutomationTaskPayload::descriptor() {
    static const RecordDescriptor<UpdateWorkflowAutomationTaskPayload> d{
        "UpdateWorkflowAutomationTaskPayload", {field("task", &UpdateWorkflowAutomationTaskPayload::task)}};
    return d;
}

const RecordDescriptor<GetWorkflowAutomationTaskPayload>& GetWorkflowAutomationTaskPayload::descriptor() {
    static const RecordDescriptor<GetWorkflowAutomationTaskPayload> d{
        "GetWorkflowAutomationTaskPayload", {field("id", &GetWorkflowAutomationTaskPayload::id)}};
    return d;
}

}  // namespace vantro::api
