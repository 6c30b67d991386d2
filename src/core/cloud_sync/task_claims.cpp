/*
 * Keeps the ids of claimed tasks in one mutex-guarded set shared by the process: claiming inserts
 * an id, and destroying the claim erases it.
 */
#include "core/cloud_sync/task_claims.h"

#include <mutex>
#include <set>

namespace vantro::core::cloud_sync {

namespace {

struct Claimed {
    std::mutex mutex;
    std::set<std::string, std::less<>> ids;
};

Claimed& claimed() {
    static Claimed instance;
    return instance;
}

}  // namespace

std::optional<TaskClaim> TaskClaim::try_claim(std::string_view task_id) {
    Claimed& all = claimed();
    std::lock_guard lock(all.mutex);
    if (!all.ids.emplace(task_id).second) return std::nullopt;
    return TaskClaim(std::string(task_id));
}

TaskClaim::~TaskClaim() {
    // A moved-from claim has an empty id; the claim it moved into does the release.
    if (task_id_.empty()) return;
    Claimed& all = claimed();
    std::lock_guard lock(all.mutex);
    all.ids.erase(task_id_);
}

}  // namespace vantro::core::cloud_sync
