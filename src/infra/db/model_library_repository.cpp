/*
 * Holds the one explicit instantiation that the header's extern template declaration refers to.
 */
#include "infra/db/model_library_repository.h"

namespace vantro::infra::db {

template class LibraryItemRepository<ModelLibraryItem>;

}  // namespace vantro::infra::db
