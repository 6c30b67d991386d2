/*
 * Binds the shared tag repository to the product tag tables and the message for an invalid tag;
 * the behaviour itself lives in the base template.
 */
#include "infra/db/product_tag_repository.h"

namespace vantro::infra::db {
namespace {

constexpr LibraryTagTables kProductTagTables{
    .tag_table = "product_tags",
    .link_table = "product_tag_assignments",
    .owner_column = "product_id",
    .invalid_tag_message = kInvalidProductTagMessage,
};

}  // namespace

ProductTagRepository::ProductTagRepository(Database database)
    : LibraryTagRepository(std::move(database), kProductTagTables) {}

}  // namespace vantro::infra::db
