// The asset library's own commands: the list, the delete, and the creation
// of an asset from a local image or video, which copies the file into a day
// folder of the workspace's asset library and starts its reuse prompt.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "api/payloads/library_payloads.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::app_state {
class AppState;
}

namespace vantro::api::asset_library {

using infra::db::AssetLibraryItem;
using infra::db::LibraryMediaType;

enum class AssetMediaKind { Image, Video, Unsupported };

// By the extension of the last component (after its last "."; a name whose
// only "." opens it has none), lower-cased: png, jpg, jpeg, webp, gif, avif
// and bmp are images, mp4, mov and webm videos, anything else unsupported.
AssetMediaKind media_kind_from_extension(std::string_view path);

// The media type of an image or a video; for anything else
// "仅支持上传图片（png/jpg/jpeg/webp/gif/avif/bmp）或视频（mp4/mov/webm）。".
Result<LibraryMediaType> unsupported_media_message(AssetMediaKind kind);

// The desired path when nothing is there, else the first free "<stem><n>.<ext>"
// beside it for n = 2 .. 100000 (stem "素材" when it has none of its own),
// else the desired path again.
std::filesystem::path next_free_asset_path(const std::filesystem::path& desired);

Result<std::vector<AssetLibraryItem>> list_asset_library_items(const app_state::AppState& state);
Status delete_asset_library_item(DeleteAssetLibraryItemPayload payload, const app_state::AppState& state);

// The new asset as inserted (prompt pending). Without a token its prompt is
// marked failed at once; with one the reuse prompt job starts and is not
// waited for. Nothing is written before every check has passed, and the copy
// is never seen half written or over another file.
Result<AssetLibraryItem> create_asset_library_item(CreateAssetLibraryItemPayload payload,
                                                   const app_state::AppState& state);

}  // namespace vantro::api::asset_library
