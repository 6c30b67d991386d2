/*
 * Compiles the item repository for scenes once, answering the header's extern template.
 */
#include "infra/db/scene_library_repository.h"

namespace vantro::infra::db {

template class LibraryItemRepository<SceneLibraryItem>;

}  // namespace vantro::infra::db
