// The executors built into this program, and the scaffolding list of the
// executor types that this build cannot run yet.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <memory>

#include "core/executor/executor.h"
#include "core/executor/local_catalog.h"
#include "infra/config/app_config.h"
#include "infra/db/task_repository.h"

namespace vantro::core::executor {

// What the built-in executors work with.
struct ExecutorContext {
    infra::db::TaskRepository tasks;
    infra::config::AppConfig config;
    // What local runs read of the product catalog; shared by every worker.
    std::shared_ptr<const LocalCatalog> local_catalog;
};

// The words of the executor types that have no executor in this build.
std::span<const std::string_view> executors_not_in_this_build();

// "executor `{}` is not available in this build"
std::string executor_not_available(ExecutorType type);

// Builds every worker's executors. A task whose executor type has no executor
// in this build fails with executor_not_available.
ExecutorFactory builtin_executors(ExecutorContext context);

}  // namespace vantro::core::executor
