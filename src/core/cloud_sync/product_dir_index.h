// Which product a task's results belong to: a task names its output folder,
// and a product whose folder is that folder owns the canvas the results go on.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "infra/db/product_library_repository.h"
#include "platform/result.h"

namespace vantro::core::cloud_sync {

// Normalised product folder → product id.
using ProductDirIndex = std::map<std::string, std::string, std::less<>>;

// Backslashes turned into slashes, then trailing slashes removed; nothing
// else (no case folding, no trimming, no resolution of "." or "..").
std::string normalize_path_key(std::string_view path);

// Every product with a folder whose key is not empty; of several products
// sharing a folder, the oldest wins.
Result<ProductDirIndex> product_dir_index(const infra::db::ProductLibraryRepository& products);

}  // namespace vantro::core::cloud_sync
