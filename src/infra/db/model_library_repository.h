// The model library (table model_library): generated human models.
#pragma once

#include <string_view>

#include "infra/db/library_item_repository.h"

namespace vantro::infra::db {

template <>
struct LibraryTable<ModelLibraryItem> {
    static constexpr std::string_view kTable = "model_library";
    // As in "unknown model library status: {}".
    static constexpr std::string_view kWhat = "model library";
};

using ModelLibraryRepository = LibraryItemRepository<ModelLibraryItem>;
extern template class LibraryItemRepository<ModelLibraryItem>;

}  // namespace vantro::infra::db
