// The products the user keeps (table product_library): name, selling points,
// base image file and product folder. The folder and its files are the
// callers' to make and remove; this repository stores what it is given.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "infra/db/database.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::infra::db {

class ProductLibraryRepository {
public:
    explicit ProductLibraryRepository(Database database) : database_(std::move(database)) {}

    // Every product, newest `created_at` first (read along the index on it).
    Result<std::vector<ProductLibraryItem>> list() const;
    // The product with exactly this id, or absent.
    Result<std::optional<ProductLibraryItem>> get(std::string_view id) const;

    // A new product with the id "prod-{}" (Unix nanoseconds, never the same
    // twice in one process) and both times in Unix milliseconds of that one
    // reading. A failed insert leaves no row.
    Result<ProductLibraryItem> insert(std::string_view name, std::string_view selling_points,
                                      std::string_view base_image_path, std::string_view product_dir_path) const;

    // One field changed and `updated_at` set to now, in one statement; the
    // product as stored afterwards, or absent when no row has the id (also
    // when it vanished since the caller looked).
    Result<std::optional<ProductLibraryItem>> rename(std::string_view id, std::string_view name) const;
    Result<std::optional<ProductLibraryItem>> set_selling_points(std::string_view id,
                                                                 std::string_view selling_points) const;
    Result<std::optional<ProductLibraryItem>> set_base_image_path(std::string_view id,
                                                                  std::string_view base_image_path) const;

    // The rows of a deleted product: its workspace snapshot and its tag links
    // (a failure of either is ignored: they name a product that is going),
    // then the product row, whose failure is returned.
    Status delete_product(std::string_view id) const;

private:
    Result<std::optional<ProductLibraryItem>> update_field(std::string_view column, std::string_view id,
                                                           std::string_view value) const;

    Database database_;
};

}  // namespace vantro::infra::db
