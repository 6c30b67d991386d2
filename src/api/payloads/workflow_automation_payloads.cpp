/*
 * Maps the JSON keys of the workflow automation requests to the members of their records. Each
 * descriptor is a function-local static, built on the first call and returned by reference from
 * then on, so callers share one table per record.
 */
#include "api/payloads/workflow_automation_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;

const RecordDescriptor<CreateWorkflowAutomationTasksPayload>& CreateWorkflowAutomationTasksPayload::descriptor() {
    static const RecordDescriptor<CreateWorkflowAutomationTasksPayload> d{
        "CreateWorkflowAutomationTasksPayload", {field("tasks", &CreateWorkflowAutomationTasksPayload::tasks)}};
    return d;
}

const RecordDescriptor<UpdateWorkflowAutomationTaskPayload>& UpdateWorkflowAutomationTaskPayload::descriptor() {
    // The key is camel case while the member is expected_status; the page depends on the key, so
    // only the member can be renamed freely. A request may leave it out, and the row is then
    // written whatever its stored status.
    static const RecordDescriptor<UpdateWorkflowAutomationTaskPayload> d{
        "UpdateWorkflowAutomationTaskPayload",
        {
            field("task", &UpdateWorkflowAutomationTaskPayload::task),
            field("expectedStatus", &UpdateWorkflowAutomationTaskPayload::expected_status, Presence::Optional)
                .only_in_object_form(),
        }};
    return d;
}

const RecordDescriptor<GetWorkflowAutomationTaskPayload>& GetWorkflowAutomationTaskPayload::descriptor() {
    static const RecordDescriptor<GetWorkflowAutomationTaskPayload> d{
        "GetWorkflowAutomationTaskPayload", {field("id", &GetWorkflowAutomationTaskPayload::id)}};
    return d;
}

}  // namespace vantro::api
