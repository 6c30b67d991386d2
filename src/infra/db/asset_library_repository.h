// The reference images and videos of the asset library (table asset_library).
#pragma once

#include <optional>
#include <string_view>

#include "infra/db/database.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::infra::db {

class AssetLibraryRepository {
public:
    explicit AssetLibraryRepository(Database database) : database_(std::move(database)) {}

    // The nine columns in table order. The two words are read leniently:
    // trimmed and lower-cased, "video" is a video and anything else an image;
    // an unknown prompt status reads as pending.
    static Result<AssetLibraryItem> map_row(const Row& row);

    // The asset with exactly this id; absent when there is none.
    Result<std::optional<AssetLibraryItem>> get(std::string_view id) const;

private:
    Database database_;
};

}  // namespace vantro::infra::db
