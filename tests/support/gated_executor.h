// An executor for scheduler tests: every run writes its task's progress, then
// waits at a gate until the test opens it for that task (or the scheduler
// stops), and ends with the outcome the test chose. The gate records what
// ran, how many runs overlapped, and whether one task ever ran twice at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/executor/executor.h"
#include "core/task/task_model.h"

namespace vantro::testing {

class Gate {
public:
    using Outcome = std::function<core::executor::ExecutionOutcome(const core::task::Task&)>;

    explicit Gate(core::task::TaskRepository tasks) : tasks_(std::move(tasks)) {}

    // What a released run ends with; completed with {"ran":"<id>"} unless set.
    void set_outcome(Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }

    void open(const std::string& id) {
        std::lock_guard lock(mutex_);
        opened_.insert(id);
        changed_.notify_all();
    }
    void open_all() {
        std::lock_guard lock(mutex_);
        open_all_ = true;
        changed_.notify_all();
    }

    // Waits until `count` runs are inside the gate at once.
    bool wait_for_inside(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return inside_.size() >= count; });
    }
    // Waits until `count` runs have ended.
    bool wait_for_finished(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return finished_ >= count; });
    }

    std::size_t most_inside_at_once() const {
        std::lock_guard lock(mutex_);
        return most_inside_;
    }
    bool one_task_ran_twice_at_once() const {
        std::lock_guard lock(mutex_);
        return overlap_;
    }
    std::vector<std::string> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::set<std::size_t> workers() const {
        std::lock_guard lock(mutex_);
        return workers_;
    }

    core::executor::ExecutionOutcome run(std::size_t worker, const core::task::Task& task, std::stop_token stop) {
        (void)core::task::set_running_progress(tasks_, task.id, 0.10f);
        // Registered before the lock is taken: a stop already requested runs
        // the callback at once, on this thread.
        std::stop_callback wake(stop, [this] {
            std::lock_guard wake_lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        workers_.insert(worker);
        started_.push_back(task.id);
        if (inside_.count(task.id) > 0) overlap_ = true;
        inside_.insert(task.id);
        most_inside_ = std::max(most_inside_, inside_.size());
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_all_ || opened_.count(task.id) > 0 || stop.stop_requested(); });
        bool interrupted = !open_all_ && opened_.count(task.id) == 0;
        opened_.erase(task.id);
        inside_.erase(inside_.find(task.id));
        ++finished_;
        changed_.notify_all();
        if (interrupted) return core::executor::ExecutionOutcome::interrupted();
        if (outcome_) return outcome_(task);
        return core::executor::ExecutionOutcome::completed(core::task::JsonValue{{"ran", task.id}});
    }

private:
    core::task::TaskRepository tasks_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Outcome outcome_;
    std::set<std::string> opened_;
    bool open_all_ = false;
    std::multiset<std::string> inside_;
    std::size_t most_inside_ = 0;
    std::size_t finished_ = 0;
    bool overlap_ = false;
    std::vector<std::string> started_;
    std::set<std::size_t> workers_;
};

class GatedExecutor final : public core::executor::TaskExecutor {
public:
    GatedExecutor(Gate& gate, std::size_t worker) : gate_(gate), worker_(worker) {}
    core::executor::ExecutionOutcome run(const core::task::Task& task, std::stop_token stop) override {
        return gate_.run(worker_, task, std::move(stop));
    }

private:
    Gate& gate_;
    std::size_t worker_;
};

// Every worker's local and cloud executors pass through `gate`.
inline core::executor::ExecutorFactory gated_executors(Gate& gate) {
    return [&gate](std::size_t worker) -> Result<core::executor::WorkerExecutors> {
        core::executor::WorkerExecutors executors;
        executors.local = std::make_unique<GatedExecutor>(gate, worker);
        executors.cloud = std::make_unique<GatedExecutor>(gate, worker);
        return executors;
    };
}

}  // namespace vantro::testing
