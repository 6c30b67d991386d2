/*
 * Binds the JSON keys of the product library requests, and of the product-with-snapshot reply, to
 * the members of their structs. Each descriptor() fills a function-local static table once and
 * returns a reference to it from then on. Rows without a Presence are required; the others say
 * whether a missing value falls back to a default or leaves an optional empty. The order of the
 * rows is the order of the elements when a record comes as an array, so moving a row changes what
 * such callers send.
 */
#include "api/payloads/product_library_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;

const RecordDescriptor<GetProductPayload>& GetProductPayload::descriptor() {
    static const RecordDescriptor<GetProductPayload> d{"GetProductPayload", {field("id", &GetProductPayload::id)}};
    return d;
}

// All three texts must be present, but an empty string still counts as present: this table lets ""
// through for any of them, and refusing it is up to the handler.
const RecordDescriptor<CreateProductWithBaseImagePayload>& CreateProductWithBaseImagePayload::descriptor() {
    using P = CreateProductWithBaseImagePayload;
    static const RecordDescriptor<P> d{"CreateProductWithBaseImagePayload",
                                       {
                                           field("name", &P::name),
                                           field("sellingPoints", &P::selling_points),
                                           field("imagePath", &P::image_path),
                                       }};
    return d;
}

// Same shape as the selling points record below apart from the second key. In array form both are
// a pair of texts, so only the command tells them apart.
const RecordDescriptor<RenameProductPayload>& RenameProductPayload::descriptor() {
    static const RecordDescriptor<RenameProductPayload> d{"RenameProductPayload",
                                                          {
                                                              field("id", &RenameProductPayload::id),
                                                              field("name", &RenameProductPayload::name),
                                                          }};
    return d;
}

const RecordDescriptor<UpdateProductSellingPointsPayload>& UpdateProductSellingPointsPayload::descriptor() {
    using P = UpdateProductSellingPointsPayload;
    static const RecordDescriptor<P> d{"UpdateProductSellingPointsPayload",
                                       {
                                           field("id", &P::id),
                                           field("sellingPoints", &P::selling_points),
                                       }};
    return d;
}

// The key selectedImagePath differs from the imagePath of the create record, so the two requests
// are not interchangeable in object form.
const RecordDescriptor<SetBaseImagePayload>& SetBaseImagePayload::descriptor() {
    static const RecordDescriptor<SetBaseImagePayload> d{
        "SetBaseImagePayload",
        {
            field("id", &SetBaseImagePayload::id),
            field("selectedImagePath", &SetBaseImagePayload::selected_image_path),
        }};
    return d;
}

// removeProductDir may be left out because it is Defaulted and last: ["p1"] and {"id":"p1"} both
// give remove_product_dir == false, so a folder is removed only on an explicit true. Making the
// row required would refuse these short requests.
const RecordDescriptor<DeleteProductPayload>& DeleteProductPayload::descriptor() {
    static const RecordDescriptor<DeleteProductPayload> d{
        "DeleteProductPayload",
        {
            field("id", &DeleteProductPayload::id),
            field("removeProductDir", &DeleteProductPayload::remove_product_dir, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<AllocateProductLibraryDirPayload>& AllocateProductLibraryDirPayload::descriptor() {
    static const RecordDescriptor<AllocateProductLibraryDirPayload> d{
        "AllocateProductLibraryDirPayload", {field("productTitle", &AllocateProductLibraryDirPayload::product_title)}};
    return d;
}

const RecordDescriptor<CreateProductTagPayload>& CreateProductTagPayload::descriptor() {
    static const RecordDescriptor<CreateProductTagPayload> d{"CreateProductTagPayload",
                                                             {field("name", &CreateProductTagPayload::name)}};
    return d;
}

const RecordDescriptor<DeleteProductTagPayload>& DeleteProductTagPayload::descriptor() {
    static const RecordDescriptor<DeleteProductTagPayload> d{"DeleteProductTagPayload",
                                                             {field("id", &DeleteProductTagPayload::id)}};
    return d;
}

// tagIds is required, so clearing a product's tags takes an explicit [], and a forgotten key is
// refused before it can wipe them.
const RecordDescriptor<SetProductTagsPayload>& SetProductTagsPayload::descriptor() {
    static const RecordDescriptor<SetProductTagsPayload> d{"SetProductTagsPayload",
                                                           {
                                                               field("productId", &SetProductTagsPayload::product_id),
                                                               field("tagIds", &SetProductTagsPayload::tag_ids),
                                                           }};
    return d;
}

const RecordDescriptor<GetWorkspaceSnapshotPayload>& GetWorkspaceSnapshotPayload::descriptor() {
    static const RecordDescriptor<GetWorkspaceSnapshotPayload> d{
        "GetWorkspaceSnapshotPayload", {field("productId", &GetWorkspaceSnapshotPayload::product_id)}};
    return d;
}

// expectedSnapshotJson counts in the object form alone, so the array form stays at two elements,
// product id and text, and can't ask for the comparison. In the object form a missing key leaves
// the optional empty, which means no comparison; that differs from "", which means a snapshot must
// not be stored yet.
const RecordDescriptor<SaveWorkspaceSnapshotPayload>& SaveWorkspaceSnapshotPayload::descriptor() {
    static const RecordDescriptor<SaveWorkspaceSnapshotPayload> d{
        "SaveWorkspaceSnapshotPayload",
        {
            field("productId", &SaveWorkspaceSnapshotPayload::product_id),
            field("snapshotJson", &SaveWorkspaceSnapshotPayload::snapshot_json),
            field("expectedSnapshotJson", &SaveWorkspaceSnapshotPayload::expected_snapshot_json, Presence::Optional)
                .only_in_object_form(),
        }};
    return d;
}

// snapshotJson is written as text, not as a nested object: a stored {"a":1} goes out as
// "{\"a\":1}", and the page has to parse it a second time. The product, by contrast, is a nested
// record.
const RecordDescriptor<ProductWithSnapshot>& ProductWithSnapshot::descriptor() {
    static const RecordDescriptor<ProductWithSnapshot> d{
        "ProductWithSnapshot",
        {
            field("product", &ProductWithSnapshot::product),
            field("snapshotJson", &ProductWithSnapshot::snapshot_json, Presence::Optional),
        }};
    return d;
}

}  // namespace vantro::api
