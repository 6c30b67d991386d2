/*
 * Builds the pair of executors a worker runs its tasks with, and adapts the local road to the
 * common executor interface. The factory from builtin_executors keeps one context and hands it to
 * build_executor twice per worker, once for each executor type. A local run then goes from
 * LocalExecutor into run_local_task, which reports back through RepositoryProgress, and its
 * outcome is translated into the form the worker records. A type listed as absent still gets an
 * executor, one that fails every task with a message.
 */
#include "core/executor/executor_registry.h"

#include <algorithm>
#include <array>

#include "core/executor/cloud_executor.h"
#include "core/executor/local_executor.h"
#include "core/executor/published_outputs.h"
#include "core/executor/task_progress.h"
#include "core/task/input_tokens.h"

namespace vantro::core::executor {
namespace {

// Each executor's own work removes its word here and adds its builder to
// build_executor below.
constexpr std::array<std::string_view, 0> kNotInThisBuild{};

// Compares by the database word of the type. With an empty list the search ends at once and every
// type counts as built in.
bool is_in_this_build(ExecutorType type) {
    return std::find(kNotInThisBuild.begin(), kNotInThisBuild.end(), infra::db::to_word(type)) ==
           kNotInThisBuild.end();
}

class UnavailableExecutor final : public TaskExecutor {
public:
    ExecutionOutcome run(const Task& task, std::stop_token) override {
        return ExecutionOutcome::failed(executor_not_available(task.executor_type));
    }
};

// Progress of a local run goes to the task and then to its group.
class RepositoryProgress final : public TaskProgress {
public:
    explicit RepositoryProgress(infra::db::TaskRepository tasks) : tasks_(std::move(tasks)) {}

    // A refused update becomes an error, so the local run stops at its next progress step instead
    // of working on for a task that no longer runs.
    Status set_running(std::string_view task_id, float progress) override {
        if (!TRY(task::set_running_progress(tasks_, task_id, progress)))
            return fail("task {} is no longer running", task_id);
        return ok();
    }

    Status store_published(std::string_view task_id, const JsonValue& record) override {
        return tasks_.merge_input(task_id, JsonValue{{std::string(kPublishedOutputsKey), record}});
    }

private:
    infra::db::TaskRepository tasks_;
};

class LocalExecutor final : public TaskExecutor {
public:
    LocalExecutor(LocalTaskExecutor executor, infra::db::TaskRepository tasks, std::filesystem::path token_key_folder)
        : executor_(std::move(executor)), progress_(std::move(tasks)), token_key_folder_(std::move(token_key_folder)) {}

    ExecutionOutcome run(const Task& task, std::stop_token stop) override {
        // The workflow is filled with the input's values, the page's token among them.
        Task opened = task;
        // Only this copy carries the opened token; the caller's task keeps its input as it was.
        opened.input = task::with_clear_input_token(std::move(opened.input), token_key_folder_);
        auto outcome = run_local_task(executor_, progress_, opened, std::move(stop));
        switch (outcome.kind) {
            case LocalRunOutcome::Kind::Completed: return ExecutionOutcome::completed(std::move(outcome.output));
            case LocalRunOutcome::Kind::Interrupted: return ExecutionOutcome::interrupted();
            // Leaves the switch for the shared return below, which passes on the error text.
            case LocalRunOutcome::Kind::Failed: break;
        }
        return ExecutionOutcome::failed(std::move(outcome.error));
    }

private:
    LocalTaskExecutor executor_;
    RepositoryProgress progress_;
    std::filesystem::path token_key_folder_;
};

Result<std::unique_ptr<TaskExecutor>> build_executor(ExecutorType type, const ExecutorContext& context) {
    if (!is_in_this_build(type)) return std::unique_ptr<TaskExecutor>(std::make_unique<UnavailableExecutor>());
    if (type == ExecutorType::Local) {
        // Checked here because LocalTaskExecutor::catalog() dereferences the pointer without a
        // test of its own.
        if (!context.local_catalog) return fail("the local executor has no product catalog");
        auto local = TRY(LocalTaskExecutor::create(context.config, context.local_catalog));
        return std::unique_ptr<TaskExecutor>(std::make_unique<LocalExecutor>(std::move(local), context.tasks,
                                                                                  context.token_key_folder));
    }
    if (type == ExecutorType::Cloud) {
        if (!context.cloud_catalog) return fail("the cloud executor has no product catalog");
        return std::unique_ptr<TaskExecutor>(std::make_unique<CloudExecutor>(CloudRoadContext{
            context.tasks, context.config, context.cloud_catalog, context.token_key_folder, context.local_folder}));
    }
    return fail("no builder for the executor `{}`", infra::db::to_word(type));
}

}  // namespace

std::span<const std::string_view> executors_not_in_this_build() { return kNotInThisBuild; }

std::string executor_not_available(ExecutorType type) {
    return fmt::format("executor `{}` is not available in this build", infra::db::to_word(type));
}

// The factory owns its context, so it can be called once per worker. The worker index plays no
// part, and a failure of either executor yields no pair at all; the local one is built first.
ExecutorFactory builtin_executors(ExecutorContext context) {
    return [context = std::move(context)](std::size_t) -> Result<WorkerExecutors> {
        WorkerExecutors executors;
        executors.local = TRY(build_executor(ExecutorType::Local, context));
        executors.cloud = TRY(build_executor(ExecutorType::Cloud, context));
        return executors;
    };
}

}  // namespace vantro::core::executor
