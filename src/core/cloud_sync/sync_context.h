// What a synchronisation pass works with: the repositories on the one
// database, the configuration (the cloud's address), the catalog view that
// names result files, and the folder of the key that protects access tokens.
// Every handle is a cheap copy sharing the one connection, so a pass on any
// thread holds its own context.
#pragma once

#include <filesystem>
#include <memory>

#include "core/task/cloud_product.h"
#include "infra/config/app_config.h"
#include "infra/db/model_library_repository.h"
#include "infra/db/product_library_repository.h"
#include "infra/db/product_workspace_snapshot_repository.h"
#include "infra/db/scene_library_repository.h"
#include "infra/db/settings_repository.h"
#include "infra/db/task_repository.h"

namespace vantro::core::cloud_sync {

struct SyncContext {
    infra::db::TaskRepository tasks;
    infra::db::SettingsRepository settings;
    infra::db::ProductLibraryRepository product_library;
    infra::db::ProductWorkspaceSnapshotRepository snapshots;
    infra::db::ModelLibraryRepository models;
    infra::db::SceneLibraryRepository scenes;
    infra::config::AppConfig config;
    std::shared_ptr<const task::CloudCatalog> catalog;
    std::filesystem::path token_key_folder;
};

}  // namespace vantro::core::cloud_sync
