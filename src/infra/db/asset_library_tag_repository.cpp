#include "infra/db/asset_library_tag_repository.h"

namespace vantro::infra::db {
namespace {

constexpr LibraryTagTables kAssetTagTables{
    .tag_table = "asset_library_tags",
    .link_table = "asset_library_tag_assignments",
    .owner_column = "asset_id",
    .invalid_tag_message = kInvalidAssetTagMessage,
};

}  // namespace

AssetLibraryTagRepository::AssetLibraryTagRepository(Database database)
    : LibraryTagRepository(std::move(database), kAssetTagTables) {}

}  // namespace vantro::infra::db
