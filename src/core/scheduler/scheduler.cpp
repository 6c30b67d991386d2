#include "core/scheduler/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/cloud_sync/library_sync.h"
#include "infra/logging/logging.h"
#include "platform/files.h"
#include "platform/owned_threads.h"

namespace vantro::core::scheduler {
namespace {

using executor::ExecutionOutcome;
using infra::db::TaskRepository;
using task::JsonValue;
using task::TaskStatus;

const logging::Logger& scheduler_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::scheduler");
    return logger;
}

// The ids and what the workers are doing with them, under one mutex that a
// worker holds only while it takes or gives back an id, never while it
// touches the database.
struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    // Signalled whenever the queue may have become idle (or was closed).
    std::condition_variable idle;
    std::deque<std::string> ids;
    // Ids with an entry still to be taken: in `ids`, or set aside in `deferred`.
    std::unordered_set<std::string> waiting;
    // Ids that a worker is running now.
    std::unordered_set<std::string> running;
    // Ids taken while another worker ran them; sent again when that run ends.
    std::unordered_set<std::string> deferred;
    bool closed = false;
    std::stop_source stop;

    // Nothing to take and nothing running: every id sent so far has been run
    // and its outcome recorded. A deferred id implies its run is still going.
    bool is_idle() const { return ids.empty() && running.empty(); }
};

// The next id that no other worker is running, or none once the queue is closed.
std::optional<std::string> take(Queue& queue) {
    std::unique_lock lock(queue.mutex);
    for (;;) {
        queue.ready.wait(lock, [&] { return queue.closed || !queue.ids.empty(); });
        if (queue.closed) return std::nullopt;
        std::string id = std::move(queue.ids.front());
        queue.ids.pop_front();
        if (queue.running.contains(id)) {
            queue.deferred.insert(std::move(id));
            continue;
        }
        queue.waiting.erase(id);
        queue.running.insert(id);
        return id;
    }
}

void give_back(Queue& queue, const std::string& id) {
    std::lock_guard lock(queue.mutex);
    queue.running.erase(id);
    if (queue.deferred.erase(id) == 0) {
        if (queue.is_idle()) queue.idle.notify_all();
        return;
    }
    queue.ids.push_back(id);
    queue.ready.notify_one();
}

ExecutionOutcome run_guarded(executor::TaskExecutor& executor, const task::Task& loaded, std::stop_token stop) {
    try {
        return executor.run(loaded, std::move(stop));
    } catch (const std::exception& error) {
        return ExecutionOutcome::failed(error.what());
    }
}

// The files a run saved for an outcome that was never recorded: nothing
// points at them any more.
void remove_unrecorded_outputs(const JsonValue& output) {
    if (!output.is_object()) return;
    auto remove_named = [](const JsonValue& path) {
        if (path.is_string()) (void)platform::remove_regular_file(path.get<std::string>());
    };
    if (auto saved = output.find("savedPaths"); saved != output.end() && saved->is_array()) {
        for (const auto& path : *saved) remove_named(path);
    }
    if (auto primary = output.find("primaryPath"); primary != output.end()) remove_named(*primary);
}

// A write of an outcome that the database refuses (a full disk, most often)
// is tried again after a pause that doubles up to kLongestRetryPause: the
// run's work is done, and the task should end once the write can be made,
// without a restart. After kOutcomeRetryLimit the worker gives up and goes
// on; the row stays running and the next start runs the task again.
constexpr std::chrono::milliseconds kFirstRetryPause{100};
constexpr std::chrono::milliseconds kLongestRetryPause{5000};
constexpr std::chrono::minutes kOutcomeRetryLimit{10};

// What the log says when the database refuses a write, given its error.
using RefusalText = std::function<std::string(std::string_view error)>;

// Runs `write` until the database takes it: whether it wrote the row, or
// none when the worker gave up or the scheduler stopped first. Only the first
// refusal and the end are logged, so a long full disk does not fill the log.
std::optional<bool> write_until_taken(std::size_t worker, const std::string& id, const RefusalText& refused,
                                      const std::function<Result<bool>()>& write, const std::stop_token& stop) {
    const auto give_up_at = std::chrono::steady_clock::now() + kOutcomeRetryLimit;
    auto pause = kFirstRetryPause;
    for (int attempt = 1;; ++attempt) {
        auto written = write();
        if (written) {
            if (attempt > 1)
                scheduler_log()->info("scheduler worker {} recorded task {} at attempt {}", worker, id, attempt);
            return *written;
        }
        if (attempt == 1) scheduler_log()->error("{}; trying again", refused(written.message()));
        if (std::chrono::steady_clock::now() + pause > give_up_at) {
            scheduler_log()->error("{}; gave up after {} attempts, the next start runs the task again",
                                   refused(written.message()), attempt);
            return std::nullopt;
        }
        if (platform::sleep_unless_stopped(stop, pause)) {
            scheduler_log()->info("scheduler worker {} left task {} for the next start: the scheduler is stopping",
                                  worker, id);
            return std::nullopt;
        }
        pause = std::min(pause * 2, kLongestRetryPause);
    }
}

void record(std::size_t worker, const TaskRepository& tasks, const WorkerLibraries& libraries, const std::string& id,
            const ExecutionOutcome& outcome, const std::stop_token& stop) {
    std::function<Result<bool>()> write;
    RefusalText refused;
    switch (outcome.kind()) {
        case ExecutionOutcome::Kind::Released:
            scheduler_log()->info("scheduler worker {} submitted async cloud task {} and released the worker", worker, id);
            return;
        case ExecutionOutcome::Kind::Interrupted:
            scheduler_log()->info("scheduler worker {} left task {} for the next start: the scheduler is stopping", worker, id);
            return;
        case ExecutionOutcome::Kind::Failed:
            write = [&] { return tasks.fail_running(id, outcome.error()); };
            // Until the row takes it, the log is the only place that holds
            // why the run failed.
            refused = [&](std::string_view error) {
                return fmt::format("scheduler worker {}: failed to mark task {} as failed: {}; the run failed with: {}",
                                   worker, id, error, outcome.error());
            };
            break;
        case ExecutionOutcome::Kind::Canceled:
            write = [&] { return tasks.cancel_running(id); };
            refused = [&](std::string_view error) {
                return fmt::format("scheduler worker {}: failed to mark task {} as canceled: {}", worker, id, error);
            };
            break;
        case ExecutionOutcome::Kind::Completed:
            write = [&] { return tasks.complete_running(id, outcome.output()); };
            refused = [&](std::string_view error) {
                return fmt::format("scheduler worker {}: failed to complete task {}: {}", worker, id, error);
            };
            break;
    }

    // Each outcome is written only while the task is still running, the
    // writes tried again included: when someone else ended it first (a
    // cancel that won the race), theirs stands.
    auto written = write_until_taken(worker, id, refused, write, stop);
    if (!written) return;
    if (!*written) {
        scheduler_log()->info("scheduler worker {} dropped the outcome of task {}: it is no longer running", worker, id);
        if (outcome.kind() == ExecutionOutcome::Kind::Completed) remove_unrecorded_outputs(outcome.output());
        return;
    }
    // The group is tried again on its own: the outcome's write, made a
    // second time, would find the task no longer running and drop it.
    auto refreshed = write_until_taken(
        worker, id, refused,
        [&]() -> Result<bool> {
            if (auto refresh = task::refresh_parent_status(tasks, id); !refresh) return refresh.error();
            return true;
        },
        stop);
    if (!refreshed || outcome.kind() == ExecutionOutcome::Kind::Completed) return;
    // A model or scene entry waiting for this task's picture learns that none comes.
    cloud_sync::sync_library_items_with_task(tasks, libraries.models, libraries.scenes, id);
}

void run_one(std::size_t worker, const TaskRepository& tasks, const WorkerLibraries& libraries,
             executor::WorkerExecutors& executors, const std::string& id, std::stop_token stop) {
    auto loaded = task::get_task(tasks, id);
    if (!loaded) {
        scheduler_log()->error("scheduler worker {}: failed to load task {}: {}", worker, id, loaded.message());
        return;
    }
    if (!loaded.value()) {
        scheduler_log()->error("scheduler worker {}: task {} not found", worker, id);
        return;
    }
    const task::Task& found = *loaded.value();
    if (found.status == TaskStatus::Success || found.status == TaskStatus::Canceled) {
        scheduler_log()->info("scheduler worker {} skipped task {} because status is {}", worker, id,
                    infra::db::to_word(found.status));
        return;
    }
    // The one move from queued to running: a cancel that landed since the
    // read above makes it change nothing, and the task is not run.
    auto taken = task::start_task(tasks, id);
    if (!taken) {
        scheduler_log()->error("scheduler worker {}: failed to start task {}: {}", worker, id, taken.message());
        return;
    }
    if (!*taken) {
        scheduler_log()->info("scheduler worker {} skipped task {} because it is no longer queued", worker, id);
        return;
    }
    scheduler_log()->info("scheduler worker {} started task {}", worker, id);
    // The outcome may hold what the run must keep until its outcome is
    // written (a cloud task's claim): it goes only after the recording.
    const ExecutionOutcome outcome = run_guarded(executors.for_type(found.executor_type), found, stop);
    record(worker, tasks, libraries, id, outcome, stop);
}

// Hands ids whose queued mark is written to the workers; an id already
// waiting is not added twice.
Status send_to_workers(Queue& queue, std::span<const std::string> task_ids) {
    std::lock_guard lock(queue.mutex);
    if (queue.closed) return fail("failed to enqueue task: sending on a closed channel");
    for (const auto& task_id : task_ids) {
        auto [entry, added] = queue.waiting.emplace(task_id);
        if (!added) continue;
        queue.ids.push_back(*entry);
        queue.ready.notify_one();
    }
    return ok();
}

void run_worker(std::size_t worker, std::shared_ptr<Queue> queue, TaskRepository tasks, WorkerLibraries libraries,
                executor::ExecutorFactory make_executors) {
    // The logs carry the index, which the OS's short name may cut off.
    platform::name_current_thread(fmt::format("scheduler-worker-{}", worker));

    auto executors = make_executors(worker);
    if (!executors) {
        scheduler_log()->error("scheduler worker {} failed to initialize executor: {}", worker, executors.message());
        return;
    }
    while (auto id = take(*queue)) {
        run_one(worker, tasks, libraries, *executors, *id, queue->stop.get_token());
        give_back(*queue, *id);
    }
    scheduler_log()->info("scheduler worker {} stopped: scheduler queue closed: receiving on a closed channel", worker);
}

}  // namespace

struct Scheduler::Shared {
    Shared(TaskRepository repository, std::shared_ptr<Queue> shared_queue)
        : tasks(std::move(repository)), queue(std::move(shared_queue)) {}
    ~Shared() { stop(); }

    void stop() {
        {
            std::lock_guard lock(queue->mutex);
            queue->closed = true;
        }
        queue->ready.notify_all();
        queue->idle.notify_all();
        queue->stop.request_stop();
        std::lock_guard lock(workers_mutex);
        for (auto& worker : workers) {
            if (worker.joinable()) worker.join();
        }
    }

    TaskRepository tasks;
    std::shared_ptr<Queue> queue;
    std::mutex workers_mutex;
    std::vector<std::thread> workers;  // guarded by workers_mutex
};

Result<Scheduler> Scheduler::start(TaskRepository tasks, WorkerLibraries libraries, std::size_t worker_count,
                                   executor::ExecutorFactory executors) {
    auto queue = std::make_shared<Queue>();
    auto shared = std::make_shared<Shared>(tasks, queue);
    // No other thread can reach `shared` yet, so its workers need no lock here.
    for (std::size_t worker = 0; worker < worker_count; ++worker) {
        try {
            shared->workers.emplace_back(run_worker, worker, queue, tasks, libraries, executors);
        } catch (const std::system_error&) {
            shared->stop();
            return fail("failed to spawn scheduler worker");
        }
    }
    return Scheduler(std::move(shared));
}

Status Scheduler::enqueue_task(std::string_view task_id) const {
    const std::string id(task_id);
    return enqueue_tasks(std::span(&id, 1));
}

Status Scheduler::enqueue_tasks(std::span<const std::string> task_ids) const {
    // Every status is written before any id is sent, so no worker can start
    // a task whose queued mark is still to come.
    TRY(shared_->tasks.mark_queued(task_ids));
    return send_to_workers(*shared_->queue, task_ids);
}

Status Scheduler::enqueue_new_tasks(std::span<const infra::db::Task> stored,
                                    std::span<const infra::db::Task> queued) const {
    TRY(shared_->tasks.insert_all_queued(stored, queued));
    std::vector<std::string> task_ids;
    task_ids.reserve(queued.size());
    for (const auto& task : queued) task_ids.push_back(task.id);
    return send_to_workers(*shared_->queue, task_ids);
}

Status Scheduler::resume_incomplete_tasks() const {
    auto unfinished = TRY(shared_->tasks.list_incomplete());
    std::vector<std::string> ids;
    ids.reserve(unfinished.size());
    for (auto& task : unfinished) ids.push_back(std::move(task.id));
    return enqueue_tasks(ids);
}

bool Scheduler::wait_until_idle(std::chrono::milliseconds limit) const {
    Queue& queue = *shared_->queue;
    std::unique_lock lock(queue.mutex);
    queue.idle.wait_for(lock, limit, [&] { return queue.closed || queue.is_idle(); });
    return queue.is_idle();
}

void Scheduler::stop() const { shared_->stop(); }

std::size_t Scheduler::worker_count() const {
    std::lock_guard lock(shared_->workers_mutex);
    return shared_->workers.size();
}

}  // namespace vantro::core::scheduler
