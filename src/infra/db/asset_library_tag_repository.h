// The tags of the asset library and their links to assets.
#pragma once

#include <string_view>

#include "infra/db/database.h"
#include "platform/result.h"

namespace vantro::infra::db {

class AssetLibraryTagRepository {
public:
    explicit AssetLibraryTagRepository(Database database) : database_(std::move(database)) {}

    // Every link of the asset goes; the tags stay.
    Status delete_asset_assignments(std::string_view asset_id) const;

private:
    Database database_;
};

}  // namespace vantro::infra::db
