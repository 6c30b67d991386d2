// The product library's tags and their links to products (tables
// product_tags and product_tag_assignments); the design is
// library_tag_repository.h. A product's links go with the product through the
// product library's deletion.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "infra/db/library_tag_repository.h"

namespace vantro::infra::db {

inline constexpr std::string_view kInvalidProductTagMessage = "包含无效的商品标签。";

class ProductTagRepository : public LibraryTagRepository<ProductTag, ProductTagAssignment> {
public:
    explicit ProductTagRepository(Database database);

    // The product's complete new tag set (see set_owner_tags); the product's
    // existence is the caller's to check.
    Status set_product_tags(std::string_view product_id, std::span<const std::string> tag_ids) const {
        return set_owner_tags(product_id, tag_ids);
    }
};

}  // namespace vantro::infra::db
