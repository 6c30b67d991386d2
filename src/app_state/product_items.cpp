#include "app_state/product_items.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "app_state/app_state.h"
#include "platform/contained_path.h"
#include "platform/os_error.h"
#include "platform/utf8.h"
#include "products/library_names.h"

namespace vantro::app_state {
namespace {

namespace fs = std::filesystem;
using platform::Placement;

constexpr std::string_view kOutsideLibrary = "app_state_product_dir_outside_library";
constexpr std::string_view kLibraryRoot = "app_state_cannot_delete_product_library_root";

bool is_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_link(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The stored folder as the checks judge it and the removal uses it: "." and
// ".." resolved by the text, as the platform that wrote it resolves them
// (".../商品库/x/.." is the library even when x is gone), and no trailing
// separator, which would make a link at its end count as the folder it
// leads to.
fs::path stored_folder(std::string_view text) {
    std::string folder = fs::path(std::string(platform::trim_white_space(text))).lexically_normal().native();
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    return folder;
}

// The folder that the delete removes, after every check; absent when there
// is nothing to remove.
Result<std::optional<fs::path>> folder_to_remove(const AppState& state, const infra::db::ProductLibraryItem& product) {
    const fs::path folder = stored_folder(product.product_dir_path);
    if (folder.empty() || !is_folder(folder)) return std::optional<fs::path>{};
    auto root = TRY(state.settings().get_workspace_root());
    if (!root) return Error{"app_state_workspace_not_configured"};
    const fs::path workspace(std::string(platform::trim_white_space(*root)));
    if (!products::is_in_library_folder(workspace, products::LibraryKind::products, folder))
        return Error{std::string(kOutsideLibrary)};

    // The text may still lead elsewhere: through "..", a trailing "." or a
    // link on the way. Judged again where the folder really lies.
    constexpr auto kProducts = products::LibraryKind::products;
    Placement placement = products::placement_in_library(workspace, kProducts, folder);
    if (placement == Placement::Inside && is_link(folder)) {
        std::error_code error;
        const fs::path target = fs::canonical(folder, error);
        placement = error ? Placement::Outside : products::placement_in_library(workspace, kProducts, target);
    }
    if (placement == Placement::Same) return Error{std::string(kLibraryRoot)};
    if (placement == Placement::Outside) return Error{std::string(kOutsideLibrary)};
    return std::optional<fs::path>(folder);
}

Status remove_product_folder(const fs::path& folder) {
    // remove_all follows no link: a link, at the top or anywhere below, is
    // removed itself and what it leads to stays.
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return fail("app_state_delete_product_dir_failed:{}", platform::os_error_text(error));
    return ok();
}

}  // namespace

Status delete_library_product(const AppState& state, std::string_view id, RemoveFolder remove_folder) {
    auto product = TRY(state.product_library().get(id));
    if (!product) return Error{"app_state_product_not_found"};
    std::optional<fs::path> folder;
    if (remove_folder == RemoveFolder::Yes) folder = TRY(folder_to_remove(state, *product));
    if (folder) TRY(remove_product_folder(*folder));
    return state.product_library().delete_product(id);
}

}  // namespace vantro::app_state
