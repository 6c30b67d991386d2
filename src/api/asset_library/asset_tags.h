// The asset tag commands: the tag list, creating and deleting a tag, every
// link between assets and tags, and replacing one asset's tags.
#pragma once

#include <vector>

#include "api/binding.h"
#include "api/payloads/library_payloads.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::api::asset_library {

using infra::db::AssetLibraryTag;
using infra::db::AssetLibraryTagAssignment;

inline constexpr std::string_view kInvalidAssetIdMessage = "素材 ID 无效。";
inline constexpr std::string_view kAssetNotFoundMessage = "未找到该素材。";

Result<std::vector<AssetLibraryTag>> list_asset_library_tags(const app_state::AppState& state);
Result<AssetLibraryTag> create_asset_library_tag(CreateAssetLibraryTagPayload payload,
                                                 const app_state::AppState& state);
Status delete_asset_library_tag(DeleteAssetLibraryTagPayload payload, const app_state::AppState& state);
Result<std::vector<AssetLibraryTagAssignment>> list_asset_library_tag_assignments(const app_state::AppState& state);

// The asset id trimmed and looked up first: "素材 ID 无效。" when blank,
// "未找到该素材。" when no asset has it.
Status set_asset_library_tags(SetAssetLibraryTagsPayload payload, const app_state::AppState& state);

}  // namespace vantro::api::asset_library
