// Request records of the product library commands (products, their tags and
// their saved workspace snapshots), and the product-with-snapshot reply of
// set_library_product_base_image.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "infra/db/library_rows.h"
#include "infra/json/record.h"

namespace vantro::api {

using infra::json::RecordDescriptor;

// get_library_product
struct GetProductPayload {
    std::string id;

    static const RecordDescriptor<GetProductPayload>& descriptor();
};

// create_product_with_base_image
struct CreateProductWithBaseImagePayload {
    std::string name;
    std::string selling_points;
    std::string image_path;

    static const RecordDescriptor<CreateProductWithBaseImagePayload>& descriptor();
};

// rename_library_product
struct RenameProductPayload {
    std::string id;
    std::string name;

    static const RecordDescriptor<RenameProductPayload>& descriptor();
};

// update_library_product_selling_points
struct UpdateProductSellingPointsPayload {
    std::string id;
    std::string selling_points;

    static const RecordDescriptor<UpdateProductSellingPointsPayload>& descriptor();
};

// set_library_product_base_image
struct SetBaseImagePayload {
    std::string id;
    std::string selected_image_path;

    static const RecordDescriptor<SetBaseImagePayload>& descriptor();
};

// delete_library_product. The folder stays unless asked for.
struct DeleteProductPayload {
    std::string id;
    bool remove_product_dir = false;

    static const RecordDescriptor<DeleteProductPayload>& descriptor();
};

// allocate_product_library_directory
struct AllocateProductLibraryDirPayload {
    std::string product_title;

    static const RecordDescriptor<AllocateProductLibraryDirPayload>& descriptor();
};

// create_product_tag
struct CreateProductTagPayload {
    std::string name;

    static const RecordDescriptor<CreateProductTagPayload>& descriptor();
};

// delete_product_tag
struct DeleteProductTagPayload {
    std::string id;

    static const RecordDescriptor<DeleteProductTagPayload>& descriptor();
};

// set_product_tags: the product's complete new set of tags.
struct SetProductTagsPayload {
    std::string product_id;
    std::vector<std::string> tag_ids;

    static const RecordDescriptor<SetProductTagsPayload>& descriptor();
};

// get_product_workspace_snapshot
struct GetWorkspaceSnapshotPayload {
    std::string product_id;

    static const RecordDescriptor<GetWorkspaceSnapshotPayload>& descriptor();
};

// save_product_workspace_snapshot. The snapshot is a JSON document sent as
// text and stored as text; an object in its place is refused, never turned
// into text. With `expected_snapshot_json` the text is stored only while the
// stored one still equals it (no snapshot counts as ""), so a save built on
// an older read never overwrites a change made in between.
struct SaveWorkspaceSnapshotPayload {
    std::string product_id;
    std::string snapshot_json;
    std::optional<std::string> expected_snapshot_json;

    static const RecordDescriptor<SaveWorkspaceSnapshotPayload>& descriptor();
};

// The reply of set_library_product_base_image: the product as stored and its
// snapshot document as one JSON string (null when it has none).
struct ProductWithSnapshot {
    infra::db::ProductLibraryItem product;
    std::optional<std::string> snapshot_json;

    static const RecordDescriptor<ProductWithSnapshot>& descriptor();
};

}  // namespace vantro::api
