/*
 * Turns a local picture or video into a library asset: the checks run first, then the file is
 * copied into its day folder, the row is inserted, and the reuse prompt is started or marked
 * failed. The copy precedes the row because the row stores the path that was really published, and
 * a failed insert removes the copy again. The list and the delete go straight to the state.
 */
#include "api/asset_library/assets.h"

#include <fcntl.h>

#include <system_error>

#include "api/file_operations.h"
#include "app_state/app_state.h"
#include "app_state/asset_items.h"
#include "core/media/file_naming.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/random_id.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "products/workspace_library.h"

namespace vantro::api::asset_library {
namespace {

namespace fs = std::filesystem;
using core::media::file_name_of;
using core::media::path_text;
using core::media::split_file_name;
using platform::trim_white_space;

constexpr std::string_view kAssetDefaultStem = "素材";
constexpr std::string_view kUnnamedAsset = "未命名素材";
constexpr std::string_view kNotSignedIn = "未登录，无法生成复用提示词。";
// Tests the shape, not the calendar: "20240131" passes, "2024-01-31" fails on its length. Digits
// alone also leave no room for a separator or "..", so the day folder stays directly below the
// library.
bool is_date_folder(std::string_view text) {
    return text.size() == 8 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// With the error-code overload a path that can't be examined counts as no source instead of
// throwing. Links are followed, so a link to a regular file passes.
bool is_regular_source(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// The source's own name when it is UTF-8 and not blank, else the default of its kind.
std::string target_file_name(std::string_view source, LibraryMediaType media_type) {
    auto name = file_name_of(source);
    if (name && platform::is_valid_utf8(*name) && !trim_white_space(*name).empty()) return *name;
    return media_type == LibraryMediaType::Video ? "素材.mp4" : "素材.png";
}

// The source copied byte for byte into a staged file beside the name, then
// published: a failure leaves nothing under any final name.
Result<fs::path> copy_into(const fs::path& source, const fs::path& desired) {
    // The descriptor is closed on every return below, and O_CLOEXEC keeps it out of programs
    // started in the meantime.
    platform::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) return fail("复制素材文件失败: {}", platform::os_error_text(errno));
    auto staged = platform::StagedFile::create_beside(desired);
    if (!staged) return fail("复制素材文件失败: {}", staged.message());
    if (auto copied = staged->copy_from(input.get()); !copied) return fail("复制素材文件失败: {}", copied.message());
    // Never written over a file: when every numbered name is taken the copy fails.
    auto published = core::media::publish_under_free_name(*staged, desired, kAssetDefaultStem);
    if (!published) return fail("复制素材文件失败: {}", published.message());
    // The published path may differ from the desired one when that name was taken, so the caller
    // must record this one.
    return std::move(published).value();
}

// Takes the typed name first, then the stem of the copy, then a fixed text. The stem is the copy's
// and not the source's, so a number added to find a free name shows here too.
std::string display_name(std::string_view name, const fs::path& copied) {
    std::string_view trimmed = trim_white_space(name);
    if (!trimmed.empty()) return std::string(trimmed);
    std::string stem = split_file_name(copied.filename().native()).stem;
    if (!stem.empty() && platform::is_valid_utf8(stem)) return stem;
    return std::string(kUnnamedAsset);
}

}  // namespace

AssetMediaKind media_kind_from_extension(std::string_view path) {
    // Judges by the name alone and doesn't open the file: "a/Shot.PNG" gives "PNG", then "png", an
    // image; "notes.txt" matches neither list.
    auto name = file_name_of(path);
    if (!name) return AssetMediaKind::Unsupported;
    auto extension = split_file_name(*name).extension;
    if (!extension || !platform::is_valid_utf8(*extension)) return AssetMediaKind::Unsupported;
    // Every supported extension is ASCII: lower-casing other letters could not make one.
    const std::string lower = platform::to_lower_ascii(*extension);
    for (std::string_view image : {"png", "jpg", "jpeg", "webp", "gif", "avif", "bmp"})
        if (lower == image) return AssetMediaKind::Image;
    for (std::string_view video : {"mp4", "mov", "webm"})
        if (lower == video) return AssetMediaKind::Video;
    return AssetMediaKind::Unsupported;
}

Result<LibraryMediaType> unsupported_media_message(AssetMediaKind kind) {
    if (kind == AssetMediaKind::Image) return LibraryMediaType::Image;
    if (kind == AssetMediaKind::Video) return LibraryMediaType::Video;
    return Error{"仅支持上传图片（png/jpg/jpeg/webp/gif/avif/bmp）或视频（mp4/mov/webm）。"};
}

// The answer holds for the moment of the look and reserves nothing; copy_into leaves the choice of
// a free name to the publishing step instead.
fs::path next_free_asset_path(const fs::path& desired) { return core::media::next_free_path(desired, kAssetDefaultStem); }

Result<std::vector<AssetLibraryItem>> list_asset_library_items(const app_state::AppState& state) {
    return state.asset_library().list();
}

Status delete_asset_library_item(DeleteAssetLibraryItemPayload payload, const app_state::AppState& state) {
    return app_state::delete_asset_library_item(state, payload.id,
                                                payload.remove_file ? app_state::RemoveFile::Yes : app_state::RemoveFile::No);
}

Result<AssetLibraryItem> create_asset_library_item(CreateAssetLibraryItemPayload payload,
                                                   const app_state::AppState& state) {
    // Called for its error alone: a workspace failure is reported before anything wrong with the
    // payload.
    TRY(file_operations::workspace_root(state.settings()));
    const std::string date_folder(trim_white_space(payload.date_folder));
    if (!is_date_folder(date_folder)) return Error{"日期文件夹格式无效，应为 YYYYMMDD。"};
    // The extension is later read from this trimmed text; from "cat.png " it would be "png " and
    // match no supported type.
    const std::string source_text(trim_white_space(payload.source_path));
    const fs::path source = TRY(platform::path_from_text(source_text, "源文件不存在或不可读。"));
    if (!is_regular_source(source)) return Error{"源文件不存在或不可读。"};
    const LibraryMediaType media_type = TRY(unsupported_media_message(media_kind_from_extension(source_text)));

    const fs::path library = TRY(products::ensure_workspace_library_dirs(state.settings(), products::LibraryKind::assets));
    const fs::path day_folder = library / date_folder;
    std::error_code error;
    // A folder that already exists is no error, so later assets of the same day pass here too.
    fs::create_directories(day_folder, error);
    if (error) return fail("创建素材库目录失败: {}", platform::os_error_text(error));
    AssetLibraryItem item;
    // Drawn before the copy is made: a failure after it would return with a file in the library
    // that no row names.
    item.id = "asset-" + TRY(platform::random_uuid_v4());
    const fs::path copied = TRY(copy_into(source, day_folder / target_file_name(source_text, media_type)));
    item.name = display_name(payload.name, copied);
    item.media_type = media_type;
    item.file_path = path_text(copied);
    item.prompt_status = infra::db::PromptStatus::Pending;
    item.created_at = platform::unix_millis();
    item.updated_at = item.created_at;
    if (auto inserted = state.asset_library().insert(item); !inserted) {
        // Without a row the library could neither list nor delete the copy.
        platform::remove_regular_file(copied);
        return fail("素材入库失败: {}", inserted.message());
    }

    // The asset exists from here on, so a prompt that can't be made no longer fails the command.
    std::string token(trim_white_space(payload.access_token));
    if (token.empty()) {
        (void)app_state::mark_asset_prompt_failed(state, item.id, kNotSignedIn);
        // This item still reads pending, as it was filled before the mark; the stored state is
        // seen when the list is read again.
        return item;
    }
    // A blank language counts as none given, so the job gets no value rather than an empty text.
    std::optional<std::string> language;
    if (payload.prompt_language && !trim_white_space(*payload.prompt_language).empty())
        language = std::string(trim_white_space(*payload.prompt_language));
    app_state::start_asset_reuse_prompt(state, std::move(token), item.id, std::move(language));
    return item;
}

}  // namespace vantro::api::asset_library
