// The one application state of the process, handed to every command. Built
// once by AppState::create, step by step in a fixed order; each shared part is
// one member with its own lock, so a handle to the state is cheap to pass.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "infra/config/app_config.h"
#include "infra/db/database.h"
#include "infra/db/settings_repository.h"
#include "platform/result.h"
#include "products/catalog_service.h"

namespace vantro::app_state {

class AppState {
public:
    // Opens and migrates the database, loads the configuration, loads the
    // product catalog and starts its synchronisation, reads the runtime
    // environment settings from the cloud and prepares the workspace folder.
    // The first failing step's text is returned.
    static Result<std::shared_ptr<AppState>> create();

    const infra::config::AppConfig& config() const { return config_; }
    const infra::db::Database& database() const { return database_; }
    const infra::db::SettingsRepository& settings() const { return settings_; }
    const products::ProductCatalogService& catalog() const { return catalog_; }

    // Stores the normalised interface language and returns it.
    Result<std::string> set_app_locale(std::string_view locale) const;

private:
    AppState(infra::db::Database database, infra::config::AppConfig config, products::ProductCatalogService catalog);

    infra::db::Database database_;
    products::ProductCatalogService catalog_;
    infra::config::AppConfig config_;
    infra::db::SettingsRepository settings_;
};

}  // namespace vantro::app_state
