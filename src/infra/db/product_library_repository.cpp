#include "infra/db/product_library_repository.h"

namespace vantro::infra::db {

Result<ProductLibraryItem> ProductLibraryRepository::map_row(const Row& row) {
    ProductLibraryItem item;
    item.id = TRY(row.text(0));
    item.name = TRY(row.text(1));
    item.selling_points = TRY(row.text(2));
    item.base_image_path = TRY(row.text(3));
    item.product_dir_path = TRY(row.text(4));
    item.created_at = TRY(row.integer(5));
    item.updated_at = TRY(row.integer(6));
    return item;
}

Result<std::optional<ProductLibraryItem>> ProductLibraryRepository::get(std::string_view id) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare("SELECT id, name, selling_points, base_image_path, product_dir_path, "
                                         "created_at, updated_at FROM product_library WHERE id = ?1"));
    TRY(statement.bind_all(id));
    return statement.query_optional(&ProductLibraryRepository::map_row);
}

}  // namespace vantro::infra::db
