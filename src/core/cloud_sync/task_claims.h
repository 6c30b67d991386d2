// One actor at a time per cloud task, process-wide: the executor's run, the
// background synchronisation and the page's synchronisation each take a
// task's id before acting on it and give it back once the outcome is
// written, so a task is never refunded, downloaded or completed twice. A
// claim that finds the id taken does nothing: the holder's outcome stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantro::core::cloud_sync {

class TaskClaim {
public:
    TaskClaim(TaskClaim&& other) noexcept : task_id_(std::move(other.task_id_)) { other.task_id_.clear(); }
    TaskClaim& operator=(TaskClaim&&) = delete;
    TaskClaim(const TaskClaim&) = delete;
    ~TaskClaim();

    const std::string& task_id() const { return task_id_; }

    // The claim of the id, or none while someone else holds it.
    static std::optional<TaskClaim> try_claim(std::string_view task_id);

private:
    explicit TaskClaim(std::string task_id) : task_id_(std::move(task_id)) {}

    std::string task_id_;
};

}  // namespace vantro::core::cloud_sync
