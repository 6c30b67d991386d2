#include "api/product_library/products.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "api/file_operations.h"
#include "app_state/app_state.h"
#include "app_state/product_items.h"
#include "core/media/file_naming.h"
#include "infra/json/json_writer.h"
#include "infra/json/record.h"
#include "infra/logging/logging.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/random_id.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "products/library_names.h"
#include "products/workspace_library.h"

namespace vantro::api::product_library {
namespace {

namespace fs = std::filesystem;
using app_state::AppState;
using core::media::file_name_of;
using core::media::path_text;
using core::media::split_file_name;
using infra::json::JsonValue;

constexpr std::string_view kProductNotFound = "未找到该商品。";
constexpr std::string_view kDefaultProductName = "未命名商品";
constexpr std::size_t kMaxFolderStemCharacters = 80;
// NAME_MAX less the "_" and the UUID that follow the stem.
constexpr std::size_t kMaxFolderStemBytes = NAME_MAX - 37;
constexpr int kFolderAttempts = 32;
// How often a move looks for a free name again when another writer took the one it found.
constexpr int kFreeNameAttempts = 16;
constexpr std::string_view kOnlyInProductFolder = "仅支持将当前商品目录内的图片设置为基准图。";

const logging::Logger& products_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::api::product_library");
    return logger;
}

std::string trimmed(std::string_view text) { return std::string(platform::trim_white_space(text)); }

Error not_found() { return Error{std::string(kProductNotFound)}; }

bool exists_at(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool is_link(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool is_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The extension of the path's file name, when it has a non-empty one.
std::optional<std::string> extension_of(std::string_view path) {
    auto name = file_name_of(path);
    if (!name) return std::nullopt;
    auto extension = split_file_name(*name).extension;
    if (!extension || extension->empty()) return std::nullopt;
    return extension;
}

void remove_new_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// ---- Creating a product

// A file name holds at most NAME_MAX bytes here, not characters: 80 Chinese
// characters and the UUID would not fit, so the stem is cut to fewer
// characters where their bytes demand it.
std::string folder_stem(std::string_view product_name) {
    std::string stem = core::media::sanitize_file_name(product_name);
    if (stem.empty()) stem = kDefaultProductName;
    std::size_t characters = kMaxFolderStemCharacters;
    std::string_view cut = platform::first_characters(stem, characters);
    while (cut.size() > kMaxFolderStemBytes) cut = platform::first_characters(stem, --characters);
    return std::string(cut);
}

// mkdir of the last component is the claim: a folder that exists, or that
// another call makes meanwhile, is never shared; the next UUID is tried.
Result<fs::path> claim_product_folder(const fs::path& library, std::string_view stem) {
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        const fs::path folder = library / fmt::format("{}_{}", stem, TRY(platform::random_uuid_v4()));
        if (::mkdir(folder.c_str(), 0777) == 0) return folder;
        if (errno != EEXIST) return fail("创建商品目录失败: {}", platform::os_error_text(errno));
    }
    return Error{"无法分配唯一商品目录，请重试。"};
}

// A byte-for-byte copy under a name that must be new. The copy is staged
// beside the name, so nothing half-copied ever bears it.
Status copy_to_new_file(const fs::path& source, const fs::path& target) {
    // O_NONBLOCK: opening a FIFO must not hang the command.
    platform::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!input) return Error{platform::os_error_text(errno)};
    struct stat status {};
    if (::fstat(input.get(), &status) != 0) return Error{platform::os_error_text(errno)};
    if (S_ISDIR(status.st_mode)) return Error{platform::os_error_text(EISDIR)};
    if (!S_ISREG(status.st_mode)) return Error{"the source is not a regular file"};
    auto staged = TRY(platform::StagedFile::create_beside(target));
    TRY(staged.copy_from(input.get()));
    if (!TRY(staged.publish_new(target))) return Error{platform::os_error_text(EEXIST)};
    return ok();
}

// The steps after the folder exists; the caller removes the folder when one fails.
Result<ProductLibraryItem> fill_product_folder(const AppState& state, const fs::path& folder,
                                               std::string_view product_name,
                                               const CreateProductWithBaseImagePayload& payload) {
    const std::string locale = TRY(state.settings().get_app_locale());
    auto extension = extension_of(payload.image_path);
    if (!extension || !platform::is_valid_utf8(*extension)) extension = "png";
    const fs::path base_image = folder / products::base_image_file_name(locale, *extension);
    if (auto copied = copy_to_new_file(payload.image_path, base_image); !copied)
        return fail("复制基准图失败: {}", copied.message());
    auto inserted =
        state.product_library().insert(product_name, payload.selling_points, path_text(base_image), path_text(folder));
    if (!inserted) return fail("商品入库失败: {}", inserted.message());
    return std::move(inserted).value();
}

// ---- Changing the base image

bool is_supported_image_path(std::string_view path) {
    static constexpr std::array<std::string_view, 7> kImageExtensions{"png", "jpg",  "jpeg", "bmp",
                                                                      "gif", "webp", "avif"};
    auto extension = extension_of(path);
    if (!extension) return false;
    const std::string lowered = platform::to_lower_ascii(*extension);
    return std::find(kImageExtensions.begin(), kImageExtensions.end(), lowered) != kImageExtensions.end();
}

std::string to_slash_path(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// A path's components as the comparison sees them: "/" and "\" both
// separate, empty and "." components do not count, a leading separator is a
// component of its own (the root).
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) components.push_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") components.push_back(component);
        start = end + 1;
    }
    return components;
}

bool is_directly_in(std::string_view path, std::string_view folder) {
    auto components = path_components(path);
    if (components.empty()) return false;
    components.pop_back();
    return components == path_components(folder);
}

// A link in the folder may lead anywhere; it counts only when what it leads
// to lies directly in the folder too.
bool link_stays_in(const fs::path& link, const fs::path& folder) {
    std::error_code error;
    const fs::path target = fs::canonical(link, error);
    if (error) return false;
    const fs::path resolved_folder = fs::canonical(folder, error);
    if (error) return false;
    return target.parent_path() == resolved_folder;
}

std::string file_name_text(std::string_view path) {
    auto name = file_name_of(path);
    if (!name || !platform::is_valid_utf8(*name)) return {};
    return *name;
}

fs::path next_free_numbered_base_image(const fs::path& folder, std::string_view reference, std::string_view locale) {
    auto extension = extension_of(reference);
    if (extension) *extension = trimmed(*extension);
    if (extension && extension->empty()) extension.reset();
    for (std::uint64_t number = 1;; ++number) {
        fs::path candidate = folder / products::numbered_base_image_file_name(locale, number, extension);
        if (!exists_at(candidate)) return candidate;
    }
}

// The files moved so far, so that a later failure can move them back.
class Moves {
public:
    // Gives `from` the new name `to`; never replaces a file.
    Status move(const fs::path& from, const fs::path& to, std::string from_text) {
        if (!TRY(platform::publish_new_file(from, to))) return Error{platform::os_error_text(EEXIST)};
        done_.push_back({from, to});
        renames_.emplace_back(std::move(from_text), path_text(to));
        return ok();
    }

    // Gives `file` the lowest free numbered base image name in the folder,
    // looking again when another writer takes the name first.
    Status retire(const fs::path& file, std::string from_text, const fs::path& folder, std::string_view locale) {
        for (int attempt = 0; attempt < kFreeNameAttempts; ++attempt) {
            const fs::path retired = next_free_numbered_base_image(folder, path_text(file), locale);
            if (!TRY(platform::publish_new_file(file, retired))) continue;
            done_.push_back({file, retired});
            renames_.emplace_back(std::move(from_text), path_text(retired));
            return ok();
        }
        return Error{platform::os_error_text(EEXIST)};
    }

    // Every move undone, the last first, so each file gets its own name back.
    void undo() {
        for (auto move = done_.rbegin(); move != done_.rend(); ++move) {
            auto restored = platform::publish_new_file(move->second, move->first);
            if (!restored || !*restored)
                products_log()->error("failed to move {} back to {}: {}", move->second.string(), move->first.string(),
                             restored ? platform::os_error_text(EEXIST) : restored.message());
        }
        done_.clear();
        renames_.clear();
    }

    const RenameMap& renames() const { return renames_; }

private:
    std::vector<std::pair<fs::path, fs::path>> done_;
    RenameMap renames_;
};

// What the command answers when it changes nothing.
Result<ProductWithSnapshot> unchanged(const AppState& state, ProductLibraryItem product) {
    auto snapshot = TRY(state.product_workspace_snapshots().get(product.id));
    return ProductWithSnapshot{std::move(product), std::move(snapshot)};
}

// The checks on the chosen file, in the order the page's texts rank them.
Status check_selected_image(const fs::path& selected, std::string_view selected_text, std::string_view folder_text) {
    if (!exists_at(selected)) return Error{"选中的图片文件不存在。"};
    if (!is_directly_in(selected_text, folder_text)) return Error{std::string(kOnlyInProductFolder)};
    if (is_link(selected) && !link_stays_in(selected, fs::path(std::string(folder_text))))
        return Error{std::string(kOnlyInProductFolder)};
    if (!is_supported_image_path(selected_text)) return Error{"仅支持将图片设为基准图。"};
    return ok();
}

// Steps that move files; on failure the caller undoes the moves.
Status move_base_images(Moves& moves, const fs::path& folder, const std::string& current_text,
                        const std::string& selected_text, const fs::path& target, std::string_view locale) {
    if (!current_text.empty() && exists_at(current_text)) {
        if (auto retired = moves.retire(current_text, current_text, folder, locale); !retired)
            return fail("重命名原基准图失败: {}", retired.message());
    }
    if (exists_at(target)) {
        if (auto aside = moves.retire(target, path_text(target), folder, locale); !aside)
            return fail("处理已存在基准图文件失败: {}", aside.message());
    }
    if (auto renamed = moves.move(selected_text, target, selected_text); !renamed)
        return fail("重命名新基准图失败: {}", renamed.message());
    return ok();
}

}  // namespace

Result<std::vector<ProductLibraryItem>> list_library_products(const AppState& state) {
    return state.product_library().list();
}

Result<std::optional<ProductLibraryItem>> get_library_product(GetProductPayload payload, const AppState& state) {
    return state.product_library().get(payload.id);
}

Result<ProductLibraryItem> create_product_with_base_image(CreateProductWithBaseImagePayload payload,
                                                          const AppState& state) {
    TRY(file_operations::workspace_root(state.settings()));
    const fs::path library =
        TRY(products::ensure_workspace_library_dirs(state.settings(), products::LibraryKind::products));
    std::string product_name = trimmed(payload.name);
    if (product_name.empty()) product_name = kDefaultProductName;
    if (auto source = platform::path_from_text(payload.image_path); !source)
        return fail("复制基准图失败: {}", source.message());
    const fs::path folder = TRY(claim_product_folder(library, folder_stem(product_name)));
    auto created = fill_product_folder(state, folder, product_name, payload);
    if (!created) remove_new_folder(folder);
    return created;
}

Result<ProductLibraryItem> rename_library_product(RenameProductPayload payload, const AppState& state) {
    const std::string name = trimmed(payload.name);
    if (name.empty()) return Error{"商品名称不能为空。"};
    auto renamed = TRY(state.product_library().rename(payload.id, name));
    if (!renamed) return not_found();
    return std::move(*renamed);
}

Result<ProductLibraryItem> update_library_product_selling_points(UpdateProductSellingPointsPayload payload,
                                                                 const AppState& state) {
    auto updated = TRY(state.product_library().set_selling_points(payload.id, trimmed(payload.selling_points)));
    if (!updated) return not_found();
    return std::move(*updated);
}

Result<ProductWithSnapshot> set_library_product_base_image(SetBaseImagePayload payload, const AppState& state) {
    auto product = TRY(state.product_library().get(payload.id));
    if (!product) return not_found();
    const std::string selected_text = trimmed(payload.selected_image_path);
    if (selected_text.empty()) return Error{"请选择要设为基准图的图片。"};
    const fs::path selected = TRY(platform::path_from_text(selected_text, "选中的图片文件不存在。"));
    const std::string folder_text = trimmed(product->product_dir_path);
    const fs::path folder(folder_text);
    if (folder_text.empty() || !is_folder(folder)) return Error{"商品目录无效，无法设置基准图。"};
    TRY(check_selected_image(selected, selected_text, folder_text));
    const std::string locale = TRY(state.settings().get_app_locale());

    const std::string current_text = trimmed(product->base_image_path);
    if (to_slash_path(current_text) == to_slash_path(selected_text) ||
        file_name_text(current_text) == file_name_text(selected_text) || products::is_base_image_name(selected_text))
        return unchanged(state, std::move(*product));

    const std::string extension = trimmed(extension_of(selected_text).value_or(""));
    const fs::path target = folder / products::base_image_file_name(locale, extension.empty() ? "png" : extension);
    Moves moves;
    if (auto moved = move_base_images(moves, folder, current_text, selected_text, target, locale); !moved) {
        moves.undo();
        return std::move(moved).error();
    }
    // The row must never name a base image that is gone: when it cannot be
    // stored, the files go back where they were.
    auto stored = state.product_library().set_base_image_path(product->id, path_text(target));
    if (!stored || !*stored) {
        moves.undo();
        if (!stored) return std::move(stored).error();
        return not_found();
    }
    // Read, rewritten and written in one hold, so a snapshot that the cloud
    // synchronisation saves meanwhile is neither lost nor written over.
    const RenameMap& renames = moves.renames();
    auto snapshot = TRY(state.product_workspace_snapshots().update(
        product->id, [&renames](const std::optional<std::string>& stored_snapshot) -> std::optional<std::string> {
            if (!stored_snapshot) return std::nullopt;
            return update_snapshot_base_image(*stored_snapshot, renames);
        }));
    return ProductWithSnapshot{std::move(**stored), std::move(snapshot)};
}

Status delete_library_product(DeleteProductPayload payload, const AppState& state) {
    return app_state::delete_library_product(
        state, payload.id, payload.remove_product_dir ? app_state::RemoveFolder::Yes : app_state::RemoveFolder::No);
}

Result<std::optional<std::string>> get_product_workspace_snapshot(GetWorkspaceSnapshotPayload payload,
                                                                  const AppState& state) {
    return state.product_workspace_snapshots().get(payload.product_id);
}

Status save_product_workspace_snapshot(SaveWorkspaceSnapshotPayload payload, const AppState& state) {
    if (!payload.expected_snapshot_json) return state.save_workspace_snapshot(payload.product_id, payload.snapshot_json);
    // Compared while the database is held for the write, so nothing saved in
    // between is overwritten by a text built on an older read.
    bool unchanged = false;
    TRY(state.product_workspace_snapshots().update(
        payload.product_id, [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
            unchanged = stored.value_or(std::string()) == *payload.expected_snapshot_json;
            if (!unchanged) return std::nullopt;
            return payload.snapshot_json;
        }));
    if (!unchanged) return Error{std::string(kWorkspaceSnapshotChanged)};
    return ok();
}

std::optional<std::string> update_snapshot_base_image(std::string_view snapshot_json, const RenameMap& renames) {
    std::map<std::string, std::string, std::less<>> new_paths;
    for (const auto& [from, to] : renames) new_paths.emplace(to_slash_path(platform::trim_white_space(from)), to);

    auto parsed = infra::json::read_text<JsonValue>(snapshot_json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    JsonValue document = std::move(parsed).value();
    auto items = document.find("items");
    if (items == document.end() || !items->is_array()) return std::nullopt;

    bool changed = false;
    for (auto& item : *items) {
        if (!item.is_object()) continue;
        auto asset_path = item.find("assetPath");
        const std::string shown =
            asset_path != item.end() && asset_path->is_string()
                ? to_slash_path(platform::trim_white_space(asset_path->get_ref<const std::string&>()))
                : std::string();
        auto renamed = new_paths.find(shown);
        if (renamed == new_paths.end()) continue;
        item["assetPath"] = renamed->second;
        if (auto name = file_name_of(renamed->second); name && platform::is_valid_utf8(*name))
            item["assetName"] = *name;
        item.erase("cropDataUrl");
        item.erase("coverDataUrl");
        changed = true;
    }
    if (!changed) return std::nullopt;
    return infra::json::write_value(document);
}

}  // namespace vantro::api::product_library
