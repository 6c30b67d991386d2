// The scene library (table scene_library): generated scenes and scenes
// imported from an image file. Whether a scene was imported is not stored in
// a column of its own: it is read from the form input (`imported`).
#pragma once

#include <string_view>

#include "infra/db/library_item_repository.h"

namespace vantro::infra::db {

template <>
struct LibraryTable<SceneLibraryItem> {
    static constexpr std::string_view kTable = "scene_library";
    // As in "unknown scene library status: {}".
    static constexpr std::string_view kWhat = "scene library";
};

using SceneLibraryRepository = LibraryItemRepository<SceneLibraryItem>;
extern template class LibraryItemRepository<SceneLibraryItem>;

}  // namespace vantro::infra::db
