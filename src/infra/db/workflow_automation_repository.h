// Records of the page's batch automation (table workflow_automation_tasks).
#pragma once

#include <cstdint>

#include "infra/db/database.h"
#include "platform/result.h"

namespace vantro::infra::db {

class WorkflowAutomationRepository {
public:
    explicit WorkflowAutomationRepository(Database database) : database_(std::move(database)) {}

    // Puts every "running" record back to "queued" with the given update time,
    // so that work cut off by a shutdown is claimed again; the number of
    // records moved.
    Result<std::int64_t> requeue_running(std::int64_t updated_at) const;

private:
    Database database_;
};

}  // namespace vantro::infra::db
