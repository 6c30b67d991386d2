// The product library commands: list and read products, create one from a
// picture, rename it, change its selling points and its base image, delete
// it, and read and save the workspace snapshot of its canvas.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/binding.h"
#include "api/payloads/product_library_payloads.h"
#include "infra/db/library_rows.h"
#include "platform/result.h"

namespace vantro::api::product_library {

using infra::db::ProductLibraryItem;

Result<std::vector<ProductLibraryItem>> list_library_products(const app_state::AppState& state);
// Null for an id that no product has; the id is used exactly as sent.
Result<std::optional<ProductLibraryItem>> get_library_product(GetProductPayload payload,
                                                              const app_state::AppState& state);

// A new folder <stem>_<uuid> in the product library folder of the workspace,
// the picture copied into it byte for byte under the language's base image
// name, and the row; a failure after the folder was made removes it again.
Result<ProductLibraryItem> create_product_with_base_image(CreateProductWithBaseImagePayload payload,
                                                          const app_state::AppState& state);

Result<ProductLibraryItem> rename_library_product(RenameProductPayload payload, const app_state::AppState& state);
Result<ProductLibraryItem> update_library_product_selling_points(UpdateProductSellingPointsPayload payload,
                                                                 const app_state::AppState& state);

// Makes a picture lying directly in the product folder the base image: the
// old base image (and a stray file bearing the new name) is retired to the
// lowest free numbered base image name, the chosen file takes the base image
// name, the row follows, and the snapshot's items that showed a moved file
// are rewritten to show it under its new name. No move replaces a file; a
// failure before the row is stored moves the files back.
Result<ProductWithSnapshot> set_library_product_base_image(SetBaseImagePayload payload,
                                                           const app_state::AppState& state);

Status delete_library_product(DeleteProductPayload payload, const app_state::AppState& state);

// The stored text as one JSON string, or null.
Result<std::optional<std::string>> get_product_workspace_snapshot(GetWorkspaceSnapshotPayload payload,
                                                                  const app_state::AppState& state);
// The answer of a save whose expected text no longer holds; nothing was written.
inline constexpr std::string_view kWorkspaceSnapshotChanged = "app_state_workspace_snapshot_changed";
Status save_product_workspace_snapshot(SaveWorkspaceSnapshotPayload payload, const app_state::AppState& state);

// ---- The pieces of the base image change

// Old path text -> new path text, one entry per file moved, in move order.
using RenameMap = std::vector<std::pair<std::string, std::string>>;

// The snapshot with every item (an object in the root's `items` array) whose
// `assetPath` names a moved file, compared trimmed and with "\" as "/", made
// to show the file under its new name: `assetPath` and `assetName` set,
// `cropDataUrl` and `coverDataUrl` dropped. The whole document is then
// written compact with its keys in ascending byte order. Absent when nothing
// changes, the text is not JSON, or it has no `items` array.
std::optional<std::string> update_snapshot_base_image(std::string_view snapshot_json, const RenameMap& renames);

}  // namespace vantro::api::product_library
