// Records of the page's batch automation (table workflow_automation_tasks).
//
// The page owns what a record means: its status words beyond "queued" and
// "running", its JSON texts and its counters are stored and returned exactly
// as written. The repository only hands queued records out one at a time and
// counts the unfinished ones.
//
// Every operation follows the repository protocol of database.h, except that
// a poisoned lock reads "poisoned lock: another task failed inside".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "infra/db/database.h"
#include "infra/db/workflow_automation_row.h"
#include "platform/result.h"

namespace vantro::infra::db {

class WorkflowAutomationRepository {
public:
    explicit WorkflowAutomationRepository(Database database) : database_(std::move(database)) {}

    // One row of the fourteen columns in the record's field order. The
    // counters must fit in 32 bits.
    static Result<WorkflowAutomationTaskRow> map_row(const Row& row);

    // The records in list order, each in its own hold of the lock and without
    // a transaction: the first failure (a repeated id) is returned, the
    // records before it stay stored and the ones after it are not tried.
    Status insert(std::span<const WorkflowAutomationTaskRow> records) const;

    // Every field but the id and the creation time; `updated_at` is the
    // record's own. An id that no record has changes nothing and succeeds.
    Status update(const WorkflowAutomationTaskRow& record) const;
    // The same in one statement that writes only while the stored status is
    // `expected_status`; whether it wrote (false too for an unknown id).
    Result<bool> update_if_status(const WorkflowAutomationTaskRow& record, std::string_view expected_status) const;

    Result<std::optional<WorkflowAutomationTaskRow>> get(std::string_view id) const;

    // Newest `created_at` first; records of one creation time (a batch) in
    // the order they were stored.
    Result<std::vector<WorkflowAutomationTaskRow>> list() const;

    // Moves the oldest queued record (by `created_at`, then the order records
    // were stored) to "running" with the current time and returns it as it
    // now stands; absent when nothing is queued. The choice and the move are
    // one statement, so no two claims hand out one record, whether they come
    // through this connection or another one on the same file.
    Result<std::optional<WorkflowAutomationTaskRow>> claim_next() const;

    // Records whose status is "queued" or "running".
    Result<std::int64_t> count_active() const;

    // Puts every "running" record back to "queued" with the given update time,
    // so that work cut off by a shutdown is claimed again; the number of
    // records moved.
    Result<std::int64_t> requeue_running(std::int64_t updated_at) const;

private:
    Database database_;
};

}  // namespace vantro::infra::db
