// The library folders inside the workspace folder, made on demand in the
// interface language's names.
#pragma once

#include <filesystem>

#include "infra/db/settings_repository.h"
#include "platform/result.h"
#include "products/library_names.h"

namespace vantro::products {

// The workspace setting is read ("app_state_workspace_not_configured" when
// unset; a read failure passes its text on), the kind's folder for the stored
// language is created under the stripped root with missing parents, and its
// path is returned. A failed creation: "app_state_create_workspace_library_failed:{}".
Result<std::filesystem::path> ensure_workspace_library_dirs(const infra::db::SettingsRepository& settings,
                                                            LibraryKind kind);

}  // namespace vantro::products
