// The asset library's tags and their links to assets (tables
// asset_library_tags and asset_library_tag_assignments); the design is
// library_tag_repository.h. The sort order is 32 bits wide here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "infra/db/library_tag_repository.h"

namespace vantro::infra::db {

inline constexpr std::string_view kInvalidAssetTagMessage = "包含无效的素材标签。";

class AssetLibraryTagRepository : public LibraryTagRepository<AssetLibraryTag, AssetLibraryTagAssignment> {
public:
    explicit AssetLibraryTagRepository(Database database);

    // The asset's complete new tag set (see set_owner_tags); the asset's
    // existence is the caller's to check.
    Status set_asset_tags(std::string_view asset_id, std::span<const std::string> tag_ids) const {
        return set_owner_tags(asset_id, tag_ids);
    }

    // Every link of the asset, before the asset itself is deleted.
    Status delete_asset_assignments(std::string_view asset_id) const { return delete_owner_assignments(asset_id); }
};

}  // namespace vantro::infra::db
