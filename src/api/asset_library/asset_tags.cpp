/*
 * Passes the tag commands to the state's tag store and hands its results and errors back
 * unchanged; replacing an asset's tags is the one command that checks something itself first.
 */
#include "api/asset_library/asset_tags.h"

#include <string>

#include "app_state/app_state.h"
#include "platform/utf8.h"

namespace vantro::api::asset_library {

Result<std::vector<AssetLibraryTag>> list_asset_library_tags(const app_state::AppState& state) {
    return state.asset_library_tags().list_tags();
}

Result<AssetLibraryTag> create_asset_library_tag(CreateAssetLibraryTagPayload payload,
                                                 const app_state::AppState& state) {
    return state.asset_library_tags().create_tag(payload.name);
}

Status delete_asset_library_tag(DeleteAssetLibraryTagPayload payload, const app_state::AppState& state) {
    return state.asset_library_tags().delete_tag(payload.id);
}

Result<std::vector<AssetLibraryTagAssignment>> list_asset_library_tag_assignments(const app_state::AppState& state) {
    return state.asset_library_tags().list_assignments();
}

Status set_asset_library_tags(SetAssetLibraryTagsPayload payload, const app_state::AppState& state) {
    // The trimmed id serves both the look-up and the write, so " a1 " tags the asset "a1"; the tag
    // ids go on as they came.
    const std::string asset_id(platform::trim_white_space(payload.asset_id));
    if (asset_id.empty()) return fail("{}", kInvalidAssetIdMessage);
    // A look-up that fails returns its own error through TRY; the not-found text is for one that
    // worked and found nothing.
    if (!TRY(state.asset_library().get(asset_id))) return fail("{}", kAssetNotFoundMessage);
    return state.asset_library_tags().set_asset_tags(asset_id, payload.tag_ids);
}

}  // namespace vantro::api::asset_library
