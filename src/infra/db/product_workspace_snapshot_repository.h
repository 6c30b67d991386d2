// The saved canvas of each product's workspace (table
// product_workspace_snapshots): one JSON document per product, stored and
// returned as the text it was given, never parsed here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "infra/db/database.h"
#include "platform/result.h"

namespace vantro::infra::db {

// A pure change of a stored snapshot: given the stored text (absent when the
// product has none), the text to store instead, or absent to leave it as it
// is. It runs while the database is held, so it calls no repository.
using SnapshotChange = std::function<std::optional<std::string>(const std::optional<std::string>& stored)>;

class ProductWorkspaceSnapshotRepository {
public:
    explicit ProductWorkspaceSnapshotRepository(Database database) : database_(std::move(database)) {}

    // The stored text, or absent when the product has no snapshot. Any id is
    // accepted; nothing looks the product up.
    Result<std::optional<std::string>> get(std::string_view product_id) const;

    // Inserts the snapshot or replaces the stored one, in one statement.
    Status save(std::string_view product_id, std::string_view snapshot_json, std::int64_t updated_at) const;

    // Reads the snapshot, applies `change` and stores its result (stamped
    // now), all in one hold of the database and one transaction, so no other
    // writer, in this process or another, saves between the read and the
    // write. The snapshot as it stands afterwards.
    Result<std::optional<std::string>> update(std::string_view product_id, const SnapshotChange& change) const;

    // Used only when the product itself is deleted.
    Status delete_snapshot(std::string_view product_id) const;

private:
    Database database_;
};

}  // namespace vantro::infra::db
