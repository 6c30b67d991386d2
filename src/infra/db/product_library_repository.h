// The products of the product library (table product_library).
#pragma once

#include <optional>
#include <string_view>

#include "infra/db/database.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::infra::db {

class ProductLibraryRepository {
public:
    explicit ProductLibraryRepository(Database database) : database_(std::move(database)) {}

    // The seven columns in table order.
    static Result<ProductLibraryItem> map_row(const Row& row);

    // The product with exactly this id; absent when there is none.
    Result<std::optional<ProductLibraryItem>> get(std::string_view id) const;

private:
    Database database_;
};

}  // namespace vantro::infra::db
