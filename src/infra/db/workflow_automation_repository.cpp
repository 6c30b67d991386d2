#include "infra/db/workflow_automation_repository.h"

namespace vantro::infra::db {
namespace {

// This repository words a poisoned lock differently from the others.
constexpr std::string_view kPoisonedLockMessage = "poisoned lock: another task failed inside";

}  // namespace

Result<std::int64_t> WorkflowAutomationRepository::requeue_running(std::int64_t updated_at) const {
    auto session = TRY(database_.lock(kPoisonedLockMessage));
    return session.connection().execute(
        "UPDATE workflow_automation_tasks SET status = 'queued', updated_at = ?1 WHERE status = 'running'",
        updated_at);
}

}  // namespace vantro::infra::db
