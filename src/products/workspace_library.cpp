/*
 * Turns the stored workspace root and interface language into a library folder on disk, reading
 * both settings again on each call.
 */
#include "products/workspace_library.h"

namespace vantro::products {

Result<std::filesystem::path> ensure_workspace_library_dirs(const infra::db::SettingsRepository& settings,
                                                            LibraryKind kind) {
    auto root = TRY(settings.get_workspace_root());
    // Checked before the locale is read, so a missing root creates nothing.
    if (!root) return Error{"app_state_workspace_not_configured"};
    const std::string locale = TRY(settings.get_app_locale());
    auto folder = library_folder_name(*root, kind, locale);
    if (!folder) return fail("app_state_create_workspace_library_failed:{}", folder.message());
    return std::move(folder).value();
}

}  // namespace vantro::products
