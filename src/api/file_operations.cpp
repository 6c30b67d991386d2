/*
 * Writes and deletes files, picks free file names and creates product folders for the page. Path
 * texts are trimmed and then converted with `path_from_text`, which refuses a NUL before a file is
 * touched. `workspace_root` asks the settings on each call, so a changed workspace applies to the
 * next one. Allocating a product folder checks that root first, then claims a name by creating the
 * folder.
 */
#include "api/file_operations.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "api/path_arguments.h"
#include "app_state/app_state.h"
#include "core/media/file_naming.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/staged_file.h"
#include "platform/utf8.h"
#include "products/workspace_library.h"

namespace vantro::api::file_operations {
namespace {

namespace fs = std::filesystem;
using core::media::contained_child;
using core::media::kMergeDefaultStem;
using core::media::next_free_path;
using core::media::parent_of;
using core::media::path_text;
using core::media::sanitize_file_name;

constexpr int kMaxProductFolderNumber = 10000;
constexpr std::string_view kProductDefaultName = "未命名产品";
constexpr std::string_view kWorkspaceNotConfigured = "请先在系统设置中配置工作目录。";
constexpr std::string_view kWorkspaceInvalid = "工作目录无效或不存在，请在系统设置中重新选择。";


// `lstat` does not follow links, so a dangling symbolic link counts as taken. Any `lstat` failure
// reads as free, which leaves the last word to `mkdir`.
bool is_taken(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// `stat` follows links, so a symbolic link to a folder is accepted as the workspace.
bool is_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

Result<std::string> workspace_root(const infra::db::SettingsRepository& settings) {
    auto root = settings.get_workspace_root();
    if (!root) return std::move(root).error();
    // The outer result says whether the setting could be read, the inner optional whether one is
    // stored.
    if (!root->has_value()) return Error{std::string(kWorkspaceNotConfigured)};
    // A stored value of white space only becomes empty here and is answered as an invalid folder,
    // not as an unconfigured one.
    std::string stripped = platform::trimmed(**root);
    auto folder = platform::path_from_text(stripped, kWorkspaceInvalid);
    if (!folder) return std::move(folder).error();
    if (!is_folder(*folder)) return Error{std::string(kWorkspaceInvalid)};
    return stripped;
}

Status save_binary_file(std::string_view file_path, std::span<const std::uint8_t> bytes) {
    const std::string path = platform::trimmed(file_path);
    if (path.empty()) return Error{"文件路径不能为空。"};
    const fs::path target = TRY(platform::path_from_text(path, kPathInvalidCharacters));
    const auto parent = parent_of(path);
    if (!parent) return Error{"文件路径无效，缺少父目录。"};
    // An empty parent leaves no folder to create, while a missing one was refused above. Folders
    // that already exist are no error for `create_directories`.
    if (!parent->empty()) {
        std::error_code error;
        fs::create_directories(*parent, error);
        if (error) return fail("创建目录失败: {}", platform::os_error_text(error));
    }
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = platform::write_file_replacing(target, content); !written)
        return fail("保存文件失败: {}", written.message());
    return ok();
}

Status remove_file_if_exists(std::string_view file_path) {
    const std::string path = platform::trimmed(file_path);
    if (path.empty()) return ok();
    // The outcome of the removal is not looked at, so a path that names nothing still succeeds.
    platform::remove_regular_file(TRY(platform::path_from_text(path, kPathInvalidCharacters)));
    return ok();
}

Result<std::string> resolve_incremental_file_path(std::string_view desired_path) {
    const std::string path = platform::trimmed(desired_path);
    if (path.empty()) return Error{"文件路径不能为空。"};
    return path_text(next_free_path(TRY(platform::path_from_text(path, kPathInvalidCharacters)), kMergeDefaultStem));
}

Result<std::string> allocate_product_library_directory(const infra::db::SettingsRepository& settings,
                                                       std::string_view product_title) {
    // Called only for its failure: an unset or invalid workspace ends the call here, before the
    // library folders are made.
    TRY(workspace_root(settings));
    const fs::path library = TRY(products::ensure_workspace_library_dirs(settings, products::LibraryKind::products));
    std::string base = sanitize_file_name(product_title);
    if (base.empty()) base = kProductDefaultName;
    // The first try has no number: "Lamp" is followed by "Lamp2", "Lamp3" and so on up to
    // "Lamp10000"; there is no "Lamp1".
    for (int number = 1; number <= kMaxProductFolderNumber; ++number) {
        const std::string name = number == 1 ? base : base + std::to_string(number);
        const auto candidate = contained_child(library, name);
        if (!candidate) return Error{"无法分配唯一保存目录，请更换商品名称后重试。"};
        if (is_taken(*candidate)) continue;
        // mkdir is the claim: a folder another call made meanwhile is not shared.
        if (::mkdir(candidate->c_str(), 0777) == 0) return path_text(*candidate);
        // The name was taken after `is_taken` looked, so the next number is tried. Other errors,
        // such as missing permission, are not about the name and end the search at once.
        if (errno == EEXIST) continue;
        return fail("创建保存目录失败: {}", platform::os_error_text(errno));
    }
    return Error{"无法分配唯一保存目录，请更换商品名称后重试。"};
}

Result<std::string> allocate_product_library_directory(const app_state::AppState& state,
                                                       std::string_view product_title) {
    return allocate_product_library_directory(state.settings(), product_title);
}

}  // namespace vantro::api::file_operations
