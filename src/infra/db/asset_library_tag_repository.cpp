/*
 * Deletes the rows linking one asset to its tags, under the database lock; having none still
 * succeeds.
 */
#include "infra/db/asset_library_tag_repository.h"

namespace vantro::infra::db {

Status AssetLibraryTagRepository::delete_asset_assignments(std::string_view asset_id) const {
    auto session = TRY(database_.lock());
    TRY(session.connection().execute("DELETE FROM asset_library_tag_assignments WHERE asset_id = ?1", asset_id));
    return ok();
}

}  // namespace vantro::infra::db
