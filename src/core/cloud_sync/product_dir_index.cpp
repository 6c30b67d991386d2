#include "core/cloud_sync/product_dir_index.h"

#include <algorithm>

namespace vantro::core::cloud_sync {

std::string normalize_path_key(std::string_view path) {
    std::string key(path);
    std::ranges::replace(key, '\\', '/');
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

Result<ProductDirIndex> product_dir_index(const infra::db::ProductLibraryRepository& products) {
    ProductDirIndex index;
    // Newest first: each older product replaces a newer one of the same folder.
    for (const auto& product : TRY(products.list())) {
        std::string key = normalize_path_key(product.product_dir_path);
        if (key.empty()) continue;
        index.insert_or_assign(std::move(key), product.id);
    }
    return index;
}

}  // namespace vantro::core::cloud_sync
