#include "core/executor/executor_registry.h"

#include <algorithm>
#include <array>

namespace vantro::core::executor {
namespace {

// Each executor's own work removes its word here and adds its builder to
// build_executor below.
constexpr std::array<std::string_view, 2> kNotInThisBuild{"local", "cloud"};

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

Result<std::unique_ptr<TaskExecutor>> build_executor(ExecutorType type, const ExecutorContext&) {
    if (!is_in_this_build(type)) return std::unique_ptr<TaskExecutor>(std::make_unique<UnavailableExecutor>());
    return fail("no builder for the executor `{}`", infra::db::to_word(type));
}

}  // namespace

std::span<const std::string_view> executors_not_in_this_build() { return kNotInThisBuild; }

std::string executor_not_available(ExecutorType type) {
    return fmt::format("executor `{}` is not available in this build", infra::db::to_word(type));
}

ExecutorFactory builtin_executors(ExecutorContext context) {
    return [context = std::move(context)](std::size_t) -> Result<WorkerExecutors> {
        WorkerExecutors executors;
        executors.local = TRY(build_executor(ExecutorType::Local, context));
        executors.cloud = TRY(build_executor(ExecutorType::Cloud, context));
        return executors;
    };
}

}  // namespace vantro::core::executor
