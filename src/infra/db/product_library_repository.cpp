#include "infra/db/product_library_repository.h"

#include <fmt/format.h>

#include "infra/db/product_workspace_snapshot_repository.h"
#include "platform/clock.h"

namespace vantro::infra::db {
namespace {

constexpr std::string_view kProductColumns =
    "id, name, selling_points, base_image_path, product_dir_path, created_at, updated_at";
constexpr std::int64_t kNanosPerMilli = 1'000'000;

Result<ProductLibraryItem> map_row(const Row& row) {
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

}  // namespace

Result<std::vector<ProductLibraryItem>> ProductLibraryRepository::list() const {
    auto session = TRY(database_.lock());
    // Counted first (SQLite counts a table without reading its rows) so the
    // list is made once at its size: growing it moved every product again
    // into fresh memory, which cost more than reading the rows.
    auto count = TRY(session.prepare("SELECT COUNT(*) FROM product_library"));
    const std::int64_t rows = TRY(count.query_one([](const Row& row) { return row.integer(0); }));
    auto statement =
        TRY(session.prepare(fmt::format("SELECT {} FROM product_library ORDER BY created_at DESC", kProductColumns)));
    std::vector<ProductLibraryItem> products;
    products.reserve(static_cast<std::size_t>(rows));
    while (TRY(statement.step())) products.push_back(TRY(map_row(statement.row())));
    return products;
}

Result<std::optional<ProductLibraryItem>> ProductLibraryRepository::get(std::string_view id) const {
    auto session = TRY(database_.lock());
    auto statement = TRY(session.prepare(fmt::format("SELECT {} FROM product_library WHERE id = ?1", kProductColumns)));
    TRY(statement.bind_all(id));
    return statement.query_optional(&map_row);
}

Result<ProductLibraryItem> ProductLibraryRepository::insert(std::string_view name, std::string_view selling_points,
                                                            std::string_view base_image_path,
                                                            std::string_view product_dir_path) const {
    // One reading gives the id and both times; the generator never repeats a
    // value, so two products made in one clock tick still get two ids.
    const std::int64_t nanos = platform::unique_unix_nanos();
    ProductLibraryItem item{fmt::format("prod-{}", nanos), std::string(name),
                            std::string(selling_points),   std::string(base_image_path),
                            std::string(product_dir_path), nanos / kNanosPerMilli,
                            nanos / kNanosPerMilli};
    auto session = TRY(database_.lock());
    TRY(session.connection().execute(
        "INSERT INTO product_library (id, name, selling_points, base_image_path, product_dir_path, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        item.id, item.name, item.selling_points, item.base_image_path, item.product_dir_path, item.created_at,
        item.updated_at));
    return item;
}

Result<std::optional<ProductLibraryItem>> ProductLibraryRepository::update_field(std::string_view column,
                                                                                 std::string_view id,
                                                                                 std::string_view value) const {
    const std::int64_t now = platform::unix_millis();
    auto session = TRY(database_.lock());
    // RETURNING yields the row only when the update changed it: a product
    // deleted since the caller looked gives no row instead of a success.
    auto statement = TRY(session.prepare(fmt::format(
        "UPDATE product_library SET {} = ?1, updated_at = ?2 WHERE id = ?3 RETURNING {}", column, kProductColumns)));
    TRY(statement.bind_all(value, now, id));
    auto updated = TRY(statement.query_optional(&map_row));
    // The statement is complete only when stepped past its last row.
    if (updated) TRY(statement.step());
    return updated;
}

Result<std::optional<ProductLibraryItem>> ProductLibraryRepository::rename(std::string_view id,
                                                                           std::string_view name) const {
    return update_field("name", id, name);
}

Result<std::optional<ProductLibraryItem>> ProductLibraryRepository::set_selling_points(
    std::string_view id, std::string_view selling_points) const {
    return update_field("selling_points", id, selling_points);
}

Result<std::optional<ProductLibraryItem>> ProductLibraryRepository::set_base_image_path(
    std::string_view id, std::string_view base_image_path) const {
    return update_field("base_image_path", id, base_image_path);
}

Status ProductLibraryRepository::delete_product(std::string_view id) const {
    (void)ProductWorkspaceSnapshotRepository(database_).delete_snapshot(id);
    auto session = TRY(database_.lock());
    (void)session.connection().execute("DELETE FROM product_tag_assignments WHERE product_id = ?1", id);
    TRY(session.connection().execute("DELETE FROM product_library WHERE id = ?1", id));
    return ok();
}

}  // namespace vantro::infra::db
