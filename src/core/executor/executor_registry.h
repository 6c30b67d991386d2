// The executors built into this program, and the scaffolding list of the
// executor types that this build cannot run yet.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/executor/executor.h"
#include "core/executor/local_catalog.h"
#include "core/task/cloud_product.h"
#include "infra/config/app_config.h"
#include "infra/db/task_repository.h"

namespace vantro::core::executor {

// What the built-in executors work with.
struct ExecutorContext {
    infra::db::TaskRepository tasks;
    infra::config::AppConfig config;
    // What local runs read of the product catalog; shared by every worker.
    std::shared_ptr<const LocalCatalog> local_catalog;
    // What cloud runs read of it; shared by every worker.
    std::shared_ptr<const task::CloudCatalog> cloud_catalog;
    // Where the key that unprotects stored access tokens lives.
    std::filesystem::path token_key_folder;
    // The application's `.local` folder (its private temporary folder).
    std::filesystem::path local_folder;
};

// The words of the executor types that have no executor in this build.
std::span<const std::string_view> executors_not_in_this_build();

// "executor `{}` is not available in this build"
std::string executor_not_available(ExecutorType type);

// Builds every worker's executors. A task whose executor type has no executor
// in this build fails with executor_not_available.
ExecutorFactory builtin_executors(ExecutorContext context);

}  // namespace vantro::core::executor
